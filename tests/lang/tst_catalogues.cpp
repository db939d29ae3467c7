/*
 * Scans the program's own sources for marked texts and checks that both translation catalogues
 * cover them, then checks how messages are composed. The scan pulls context and source text out of
 * the marking macros with regular expressions, and each pair is looked up as the program would do
 * it. A text passes when its translation differs from the source, is in the wanted language and
 * keeps the same placeholders. The language is state of the whole process, so tests apply the one
 * they need before looking anything up, and it is reset after each of them.
 */
#include "language.h"
#include "message.h"
#include "text.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

// Context and source together are the lookup key; the file serves only to show in a report where
// the text stands.
struct MarkedText {
    QString file;
    QString context;
    QString source;
};

bool HasChinese(const QString& text) {
    // Looks for ideographs only, so Chinese punctuation or full-width signs alone do not make a
    // text Chinese.
    static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    return text.contains(cjk);
}

// The text of a run of C string literals ("a" "b"), with the escapes the sources use.
QString LiteralText(const QString& literals) {
    // A backslash is matched together with the character after it, so an escaped quote does not
    // end the literal.
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    QByteArray bytes;
    for (auto it = literal.globalMatch(literals); it.hasNext();) {
        const QByteArray raw = it.next().captured(1).toUtf8();
        for (int i = 0; i < raw.size(); ++i) {
            // An ordinary byte is copied. Working on UTF-8 bytes is sound here because no byte of
            // a multi-byte character equals a backslash.
            if (raw[i] != '\\' || i + 1 >= raw.size()) {
                bytes += raw[i];
                continue;
            }
            // Steps past the escaped character, so a doubled backslash followed by n becomes one
            // backslash and an n, not a line break.
            const char c = raw[++i];
            bytes += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
    }
    return QString::fromUtf8(bytes);
}

// Every text marked with one of macros in the program's sources (tests left out).
QList<MarkedText> MarkedTexts(const QStringList& macros) {
    // Matches a macro name, a context literal, then one or more adjacent literals, which the
    // compiler would join. The word boundary keeps a longer identifier that merely ends in a
    // macro's name from matching. Calls with anything but literals are not found.
    const QRegularExpression mark(
        QStringLiteral(
            "\\b(?:%1)\\(\\s*\"([^\"]*)\"\\s*,\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)")
            .arg(macros.join('|')));
    const QDir root(QStringLiteral(QEL_SOURCE_DIR));
    QList<MarkedText> found;
    // Only subfolders of the source folder are walked; files lying directly in it are not read.
    for (const QString& dir : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (dir.startsWith(QLatin1String("build")) || dir == QLatin1String("tests"))
            continue;
        QDirIterator it(root.filePath(dir), {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // An unreadable file is passed over silently. The minimum counts in the two catalogue
            // tests notice when much goes missing.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // Examples in comments are not texts of the program.
            static const QRegularExpression comment(QStringLiteral("^\\s*//.*$"),
                                                    QRegularExpression::MultilineOption);
            // Removes only lines that consist of a comment. A marked text in a comment behind code
            // on the same line still counts.
            const QString text = QString::fromUtf8(f.readAll()).remove(comment);
            for (auto m = mark.globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch hit = m.next();
                found.append({root.relativeFilePath(f.fileName()), hit.captured(1),
                              LiteralText(hit.captured(2))});
            }
        }
    }
    return found;
}

// A set, so a translation may reorder or repeat placeholders, but may not lose one or add a new
// one.
QSet<QString> Placeholders(const QString& text) {
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    QSet<QString> set;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        set.insert(it.next().captured(0));
    return set;
}

QString Translated(const MarkedText& t) {
    // Qt returns the source text itself when it has no translation, which is what Problem tests
    // for first. The temporary byte arrays live until the call has returned.
    return QCoreApplication::translate(t.context.toUtf8().constData(),
                                       t.source.toUtf8().constData());
}

// What is wrong with the translation of t: empty when it is in the other language and keeps the
// placeholders.
QString Problem(const MarkedText& t, bool wantChinese) {
    const QString text = Translated(t);
    const QString where = QStringLiteral("%1 [%2] \"%3\"").arg(t.file, t.context, t.source);
    if (text == t.source)
        return where + QStringLiteral(": no translation");
    // Any Chinese character makes a text Chinese, so an English translation must contain none,
    // while a Chinese one may keep Latin words and units.
    if (HasChinese(text) != wantChinese)
        return where + QStringLiteral(": translated as \"%1\"").arg(text);
    if (Placeholders(text) != Placeholders(t.source))
        return where + QStringLiteral(": placeholders differ in \"%1\"").arg(text);
    return QString();
}

} // namespace

// Both catalogues are complete and keep their placeholders, and messages are put together in the
// language of the run.
class TestCatalogues : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void englishTextsHaveChinese();
    void chineseTextsHaveEnglish();
    void messagesFollowTheLanguage();
    void argumentsAreTakenOnce_data();
    void argumentsAreTakenOnce();
    void systemErrorsHaveWords_data();
    void systemErrorsHaveWords();
};

void TestCatalogues::cleanup() {
    // Qt Test calls this after every test function and every data row, also when one has failed,
    // so a test that switched to English does not affect the next.
    QVERIFY(CLanguage::Apply(CLanguage::kDefault));
}

void TestCatalogues::englishTextsHaveChinese() {
    // The count checked next keeps the test honest: a wrong folder or a pattern that matches
    // nothing would otherwise find no problems and pass.
    const QList<MarkedText> texts = MarkedTexts({"QEL_MESSAGE", "QEL_EN_TEXT"});
    // The model's file, measurement, EQ-text and fit messages and the unit log's reasons.
    QVERIFY2(texts.size() > 80, qPrintable(QString::number(texts.size())));
    QVERIFY(CLanguage::Apply(CLanguage::kDefault));
    // Problems are collected and reported together, so one run lists all texts that need work and
    // does not stop at the first.
    QStringList problems;
    for (const MarkedText& t : texts)
        if (const QString p = Problem(t, true); !p.isEmpty())
            problems << p;
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

void TestCatalogues::chineseTextsHaveEnglish() {
    QList<MarkedText> texts;
    // These macros can also mark texts without Chinese, which have no place in the English
    // catalogue check and are filtered out.
    for (const MarkedText& t : MarkedTexts({"QEL_TEXT", "QT_TRANSLATE_NOOP"}))
        if (HasChinese(t.source))
            texts << t;
    QVERIFY2(texts.size() > 50, qPrintable(QString::number(texts.size())));
    QVERIFY(CLanguage::Apply(CLanguage::kEnglish));
    QStringList problems;
    for (const MarkedText& t : texts)
        if (const QString p = Problem(t, false); !p.isEmpty())
            problems << p;
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
}

void TestCatalogues::messagesFollowTheLanguage() {
    // The message holds context and source text, not a translation, so it can be made before a
    // language is applied and still read correctly in either.
    const ModelMessage line = QEL_MESSAGE("Measurement", "line %1: %2");
    const ModelMessage level = QEL_MESSAGE("Measurement", "level %1 dB is outside %2..%3 dB");
    // Composes afresh at each call, in the language applied at that moment. The inner message is
    // formatted first and goes into the outer one as plain text.
    const auto compose = [&] {
        return FormatMessage(line, {"4", FormatMessage(level, {"8570", "-200", "200"})});
    };
    QVERIFY(CLanguage::Apply(CLanguage::kDefault));
    QCOMPARE(QString::fromStdString(compose()), QString("第 4 行: 电平 8570 dB 超出 -200..200 dB"));
    QVERIFY(CLanguage::Apply(CLanguage::kEnglish));
    QCOMPARE(compose(), std::string("line 4: level 8570 dB is outside -200..200 dB"));
}

void TestCatalogues::argumentsAreTakenOnce_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("in order") << "%1 and %2" << QStringList{"a", "b"} << "a and b";
    QTest::newRow("reordered") << "%2 before %1" << QStringList{"a", "b"} << "b before a";
    // The first argument contains "%2" itself. Replacing placeholders one after another would put
    // "gone" into the file name; only a single pass over the format leaves it alone.
    QTest::newRow("argument holds a placeholder")
        << "file %1: %2" << QStringList{"50%2.frd", "gone"} << "file 50%2.frd: gone";
    QTest::newRow("argument holds a percent") << "%1 dB" << QStringList{"100%"} << "100% dB";
    // A placeholder without an argument stays as written, and the unused second argument is
    // ignored.
    QTest::newRow("no argument for it") << "%1 of %3" << QStringList{"a", "b"} << "a of %3";
    QTest::newRow("percent sign alone") << "50% of %1" << QStringList{"x"} << "50% of x";
    QTest::newRow("percent at the end") << "%1 %" << QStringList{"x"} << "x %";
    QTest::newRow("used twice") << "%1-%1" << QStringList{"a"} << "a-a";
}

void TestCatalogues::argumentsAreTakenOnce() {
    QFETCH(QString, format);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    // Not in any catalogue: the format reads as written in both languages.
    const QByteArray source = format.toUtf8();
    std::vector<std::string> values;
    for (const QString& a : args)
        values.push_back(a.toStdString());
    const ModelMessage m{"Test", source.constData()};
    // A braced argument list has its length fixed when compiled, so the row's count picks a
    // branch. Rows may have one or two arguments; any other count formats without arguments.
    const std::string got = values.size() == 1   ? FormatMessage(m, {values[0]})
                            : values.size() == 2 ? FormatMessage(m, {values[0], values[1]})
                                                 : FormatMessage(m);
    QCOMPARE(QString::fromStdString(got), expected);
}

void TestCatalogues::systemErrorsHaveWords_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("english");
    QTest::newRow("ENOSPC") << ENOSPC << "no space left on the disk";
    QTest::newRow("EACCES") << EACCES << "permission denied";
    QTest::newRow("EROFS") << EROFS << "the disk is read-only";
    QTest::newRow("ENOENT") << ENOENT << "no such file or folder";
    QTest::newRow("EFBIG") << EFBIG << "the file is too large";
    // One without words of its own reads as the C library says it.
    QTest::newRow("EXDEV") << EXDEV << QString::fromLocal8Bit(std::strerror(EXDEV));
}

void TestCatalogues::systemErrorsHaveWords() {
    QFETCH(int, err);
    QFETCH(QString, english);
    QVERIFY(CLanguage::Apply(CLanguage::kEnglish));
    QCOMPARE(QString::fromStdString(SystemErrorMessage(err)), english);
    QVERIFY(CLanguage::Apply(CLanguage::kDefault));
    // The message is asked for again after the switch, since the text returned earlier stays in
    // the language it was made in.
    const QString chinese = QString::fromStdString(SystemErrorMessage(err));
    // A code without words in the catalogues has nothing to translate and must read the same in
    // both languages.
    if (err == EXDEV)
        QCOMPARE(chinese, english);
    else
        QVERIFY2(HasChinese(chinese), qPrintable(chinese));
}

// Translation lookups go through a core application object, but no window system is needed.
QTEST_GUILESS_MAIN(TestCatalogues)
#include "tst_catalogues.moc"
