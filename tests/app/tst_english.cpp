#include "aboutdlg.h"
#include "apptesthelpers.h"
#include "autoeqdlg.h"
#include "downloaddlg.h"
#include "downloadrecord.h"
#include "language.h"
#include "measuretools.h"
#include "noport.h"
#include "oscdlg.h"
#include "qeldlg.h"
#include "speakerlink.h"
#include "stationdlg.h"
#include "systempage.h"
#include "unitsdlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

bool HasChinese(const QString& text) {
    static const QRegularExpression cjk(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(cjk);
}

// The menu that names the languages in both of them.
bool InLanguageMenu(const QObject* o) {
    for (; o != nullptr; o = o->parent())
        if (o->objectName() == QLatin1String("languageMenu"))
            return true;
    return false;
}

// Every text a user can read in top and its children, with where it was found.
QStringList VisibleTexts(QWidget* top) {
    QStringList texts;
    auto add = [&texts](const QObject* where, const QString& what, const QString& text) {
        if (!text.isEmpty())
            texts << QStringLiteral("%1 %2 (%3): %4")
                         .arg(QString::fromLatin1(where->metaObject()->className()), what,
                              where->objectName(), text);
    };
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        if (InLanguageMenu(w))
            continue;
        add(w, "window title", w->isWindow() ? w->windowTitle() : QString());
        add(w, "tooltip", w->toolTip());
        if (auto* l = qobject_cast<QLabel*>(w))
            add(w, "text", l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(w, "text", b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(w, "title", g->title());
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            add(w, "text", e->text());
            add(w, "placeholder", e->placeholderText());
        }
        if (auto* e = qobject_cast<QTextEdit*>(w))
            add(w, "text", e->toPlainText());
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                add(w, "item", c->itemText(i));
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i)
                add(w, "tab", t->tabText(i));
        if (auto* t = qobject_cast<QTableWidget*>(w))
            for (int i = 0; i < t->columnCount(); ++i)
                if (QTableWidgetItem* h = t->horizontalHeaderItem(i))
                    add(w, "column", h->text());
        if (auto* m = qobject_cast<QMenu*>(w))
            add(w, "title", m->title());
        for (QAction* a : w->actions()) {
            if (InLanguageMenu(a) || (a->menu() != nullptr && InLanguageMenu(a->menu())))
                continue;
            add(a, "action", a->text());
            add(a, "icon text", a->iconText());
            add(a, "tooltip", a->toolTip());
        }
    }
    return texts;
}

// The words of text in Latin letters that are neither names, units nor numbers: file paths, the
// speaker's parameter names and the names of programs and formats may stay as they are.
QStringList LatinWords(const QString& text) {
    static const QSet<QString> names = {"Mode",       "Main", "High",   "Low",  "EQ",  "Q",
                                        "Fc",         "Gain", "Preamp", "ON",   "OFF", "PK",
                                        "Hz",         "kHz",  "dB",     "ms",   "MB",  "FRD",
                                        "SQLite",     "Qt",   "SQL",    "URL",  "NUL", "PostgreSQL",
                                        "PGPASSWORD", "gain", "volume", "boost"};
    static const QRegularExpression path(QStringLiteral("\\S*[/\\\\]\\S*"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]+"));
    QString rest = text;
    rest.remove(path);
    QStringList found;
    for (auto it = word.globalMatch(rest); it.hasNext();) {
        const QString w = it.next().captured(0);
        if (!names.contains(w))
            found << w;
    }
    return found;
}

QStringList Chinese(const QStringList& texts) {
    QStringList found;
    for (const QString& t : texts)
        if (HasChinese(t))
            found << t;
    return found;
}

} // namespace

// The English translation reaches every window and dialog; without it the default texts stay.
class TestEnglish : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void mainWindowAndPagesAreEnglish();
    void dialogsAreEnglish();
    void defaultTextsReturnWithoutTranslation();
    void qtOwnTextsFollowTheLanguage();
    void messagesAreChineseInTheDefaultLanguage_data();
    void messagesAreChineseInTheDefaultLanguage();
};

void TestEnglish::initTestCase() {
    ListNoPort();
}

void TestEnglish::cleanup() {
    QVERIFY(CLanguage::Apply(CLanguage::kDefault));
}

void TestEnglish::mainWindowAndPagesAreEnglish() {
    QVERIFY(CLanguage::Apply(CLanguage::kEnglish));
    CQelDlg w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QStringList texts = VisibleTexts(&w);
    QVERIFY(texts.size() > 100);
    QVERIFY2(Chinese(texts).isEmpty(), qPrintable(Chinese(texts).join('\n')));
    QCOMPARE(w.Action(CQelDlg::ID_CONNECT)->text(), QString("&Connect"));
    QCOMPARE(w.SyncText(), QString("Not in step"));
    // The context menu is not a child of a shown window until it pops up.
    QVERIFY(Chinese(VisibleTexts(w.ContextMenu())).isEmpty());
    // Nor are the pages' own menus, with the measurement commands.
    for (int ch : {int(CH_MAIN), int(CH_HIGH), int(CH_LOW), -1}) {
        std::unique_ptr<QMenu> menu(w.Measure()->BuildPageMenu(ch, &w));
        const QStringList items = VisibleTexts(menu.get());
        QVERIFY2(Chinese(items).isEmpty(), qPrintable(Chinese(items).join('\n')));
    }
    // The system page's legends are painted, not widgets.
    QVERIFY2(Chinese(w.SystemPage()->LevelGraph().Notes()).isEmpty(),
             qPrintable(w.SystemPage()->LevelGraph().Notes().join('\n')));
    // The language menu names both languages, the running one checked.
    auto* languages = w.menuBar()->findChild<QMenu*>("languageMenu");
    QVERIFY(languages != nullptr);
    QCOMPARE(languages->actions().size(), 2);
    QCOMPARE(languages->actions().at(1)->text(), QString("English"));
    QVERIFY(languages->actions().at(1)->isChecked());
    for (int i = 0; i < w.Tabs()->count(); ++i) {
        w.Tabs()->setCurrentIndex(i);
        SaveScreenshot(&w, QStringLiteral("english_page%1").arg(i));
    }
}

void TestEnglish::dialogsAreEnglish() {
    QVERIFY(CLanguage::Apply(CLanguage::kEnglish));
    CQelDlg w;
    CSpeakerLink device;
    CData modes[MODE_COUNT];
    CDownloadDlg download(&w, &device, modes);
    COscDlg osc(&w.Session(), &w);
    CAboutDlg about(&w);
    CStationDlg station(&w);
    QTemporaryDir dir;
    {
        // A unit written from the window's modes: the log keeps "窗口", the records show it in
        // English.
        CUnitLog log(dir.filePath("units.sqlite"));
        UnitRecord r;
        r.station = "line1";
        r.source = QString::fromUtf8(kWindowSource);
        r.ok = true;
        QCOMPARE(log.Append(r), QString());
    }
    CUnitsDlg units(&w, dir.filePath("units.sqlite"));
    QTRY_VERIFY(!units.IsReading());
    QCOMPARE(units.RecordTable()->rowCount(), 1);
    QCOMPARE(units.RecordTable()->item(0, 3)->text(), QString("Window"));
    CAutoEqDlg autoEq(w.Session().CurrentMode(), CH_HIGH, CSystemPage::FlatDriver(), &w);
    const QList<QPair<QWidget*, QString>> dialogs = {{&download, "download"}, {&autoEq, "autoeq"},
                                                     {&osc, "oscillator"},    {&about, "about"},
                                                     {&station, "station"},   {&units, "units"}};
    for (const auto& [dialog, name] : dialogs) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QStringList texts = VisibleTexts(dialog);
        QVERIFY2(texts.size() > 2, qPrintable(name));
        QVERIFY2(Chinese(texts).isEmpty(), qPrintable(name + ":\n" + Chinese(texts).join('\n')));
        SaveScreenshot(dialog, "english_" + name);
        dialog->hide();
    }
    // The log of the download dialog speaks English too.
    const QString log = download.findChild<QTextEdit*>()->toPlainText();
    QVERIFY2(log.startsWith("Download from the current modes or from a file?"), qPrintable(log));
}

void TestEnglish::defaultTextsReturnWithoutTranslation() {
    QVERIFY(CLanguage::Apply(CLanguage::kEnglish));
    QVERIFY(CLanguage::Apply(CLanguage::kDefault));
    QCOMPARE(CLanguage::Current(), QString("zh"));
    CQelDlg w;
    QCOMPARE(w.Action(CQelDlg::ID_CONNECT)->text(), QString("&Conenct"));
    QCOMPARE(w.SyncText(), QString("未同步"));
    CSpeakerLink device;
    CData modes[MODE_COUNT];
    CDownloadDlg download(&w, &device, modes);
    QVERIFY(download.findChild<QTextEdit*>()->toPlainText().startsWith("请选择从当前或文件下载?"));
    CStationDlg station(&w);
    QCOMPARE(station.windowTitle(), QString("设置"));
}

// Qt's own texts (the question's buttons, file dialogs) follow the language too.
void TestEnglish::qtOwnTextsFollowTheLanguage() {
    QVERIFY(CLanguage::Apply(CLanguage::kDefault));
    QMessageBox question(QMessageBox::Question, "提示", "参数已修改,是否保存?",
                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    const QString zh = question.button(QMessageBox::Cancel)->text();
    QVERIFY2(HasChinese(zh), qPrintable(zh));
    QVERIFY(HasChinese(question.button(QMessageBox::Save)->text()));
    QVERIFY(CLanguage::Apply(CLanguage::kEnglish));
    QMessageBox english(QMessageBox::Question, "Prompt", "Save?",
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QCOMPARE(english.button(QMessageBox::Cancel)->text(), QString("Cancel"));
}

// What the window reports in the default language is Chinese through and through: the details
// from the files' readers, the range check and the file writer too.
void TestEnglish::messagesAreChineseInTheDefaultLanguage_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fragment"); // a piece of the Chinese detail
    QTest::newRow("measurement with a decimal comma")
        << "frd" << QByteArray("100 80,5\n200 81\n") << "小数逗号";
    QTest::newRow("measurement level out of range")
        << "frd" << QByteArray("100 8570\n200 81\n") << "超出";
    QTest::newRow("measurement without data") << "frd" << QByteArray("* nothing\n") << "没有数据行";
    QTest::newRow("missing measurement") << "frd" << QByteArray() << "没有那个文件";
    QTest::newRow("EQ text with a bad gain")
        << "peq" << QByteArray("Filter 1: ON PK Fc 100 Hz Gain x dB Q 1\n") << "后面应为数字";
    QTest::newRow("EQ text without bandwidth")
        << "peq" << QByteArray("Filter 1: ON PK Fc 100 Hz Gain 3 dB BW Oct 0\n") << "带宽必须为正数";
    QTest::newRow("save over a folder") << "save" << QByteArray() << "文件夹";
}

void TestEnglish::messagesAreChineseInTheDefaultLanguage() {
    QFETCH(QString, action);
    QFETCH(QByteArray, content);
    QFETCH(QString, fragment);
    QVERIFY(CLanguage::Apply(CLanguage::kDefault));
    QTemporaryDir dir;
    CQelDlg w;
    QStringList messages;
    w.SetMessageSink([&messages](const QString&, const QString& text) { messages << text; });
    QString path = dir.filePath(action == "peq" ? "eq.txt" : "m.frd");
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    if (action == "frd") {
        QVERIFY(!w.Measure()->ImportMeasurement(CH_HIGH, path));
    } else if (action == "peq") {
        QVERIFY(!w.Measure()->ImportPeq(CH_HIGH, path));
    } else {
        QVERIFY(QDir(dir.path()).mkdir("taken.qel"));
        QVERIFY(!w.SaveFile(dir.filePath("taken.qel")));
    }
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(fragment), qPrintable(messages[0]));
    QVERIFY2(LatinWords(messages[0]).isEmpty(),
             qPrintable(messages[0] + "\n" + LatinWords(messages[0]).join(' ')));

    // The station's notice about a password in the log's address.
    CStationDlg station(&w);
    station.LogEdit()->setText("postgresql://line:s3cret@10.0.0.5/production");
    QVERIFY(!station.Apply());
    QVERIFY2(HasChinese(station.Message()), qPrintable(station.Message()));
    QVERIFY2(LatinWords(station.Message()).isEmpty(), qPrintable(station.Message()));
}

QTEST_MAIN(TestEnglish)
#include "tst_english.moc"
