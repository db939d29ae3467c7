/*
 * Switches the program's texts between Chinese and English by installing and removing Qt
 * translators. Choose picks a code from the command line, the saved setting or the system locale;
 * Apply loads the matching catalogues and records the code that Current returns. The translators
 * are owned by globals here, because Qt keeps only a pointer to an installed one.
 */
#include "language.h"

#include "message.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

const char* const CLanguage::kDefault = "zh";
const char* const CLanguage::kEnglish = "en";

namespace {

// The compiled translations, among the resources of this library: English for the default texts,
// Chinese for the texts written in English (the model's messages, the unit log's reasons).
const char* const kEnglishCatalogue = ":/i18n/qel_en.qm";
const char* const kChineseCatalogue = ":/i18n/qel_zh.qm";

std::unique_ptr<QTranslator> g_translator;
std::unique_ptr<QTranslator> g_chineseTranslator;

// Looks the text up at each call, so messages built after a switch come out in the new language.
std::string TranslateMessage(const char* context, const char* source) {
    return QCoreApplication::translate(context, source).toStdString();
}

// Installs or removes the Chinese catalogue; true when the state asked for holds.
bool UseChinese(bool on) {
    if (!on) {
        if (g_chineseTranslator)
            QCoreApplication::removeTranslator(g_chineseTranslator.get());
        g_chineseTranslator.reset();
        return true;
    }
    if (g_chineseTranslator)
        return true;
    // Kept local until the load succeeds, so a failed load leaves g_chineseTranslator null and a
    // later call tries again.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QString::fromLatin1(kChineseCatalogue)))
        return false;
    g_chineseTranslator = std::move(translator);
    QCoreApplication::installTranslator(g_chineseTranslator.get());
    return true;
}
// Qt's own texts (dialog buttons, file dialogs) in Chinese, for the default language.
std::unique_ptr<QTranslator> g_qtTranslator;

// Drops the old translator first, then tries Qt's own translations folder and after it the one
// beside the executable. A failure is not reported: Qt's texts then stay untranslated.
void UseQtChinese(bool on) {
    if (g_qtTranslator)
        QCoreApplication::removeTranslator(g_qtTranslator.get());
    g_qtTranslator.reset();
    if (!on)
        return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        translator->load(QStringLiteral("qtbase_zh_CN"), QCoreApplication::applicationDirPath() +
                                                             QStringLiteral("/translations"))) {
        g_qtTranslator = std::move(translator);
        QCoreApplication::installTranslator(g_qtTranslator.get());
    }
}
QString g_current = QString::fromLatin1(CLanguage::kDefault);

} // namespace

bool CLanguage::IsKnown(const QString& code) {
    return code == QLatin1String(kDefault) || code == QLatin1String(kEnglish);
}

// Unknown codes are passed over, not reported: option "fr" with saved "en" gives "en".
QString CLanguage::Choose(const QString& option, const QString& saved) {
    if (IsKnown(option))
        return option;
    if (IsKnown(saved))
        return saved;
    return QLocale::system().language() == QLocale::English ? QString::fromLatin1(kEnglish)
                                                            : QString::fromLatin1(kDefault);
}

bool CLanguage::Apply(const QString& code) {
    if (!IsKnown(code))
        return false;
    SetMessageTranslator(&TranslateMessage);
    if (code == QLatin1String(kDefault)) {
        // The one step here whose failure is reported comes first, so the English translator and
        // g_current are then still as they were.
        if (!UseChinese(true))
            return false;
        if (g_translator)
            QCoreApplication::removeTranslator(g_translator.get());
        g_translator.reset();
        UseQtChinese(true);
        g_current = code;
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    // Loaded before the installed one is removed, so a failed load leaves the present translators
    // in place.
    if (!translator->load(QString::fromLatin1(kEnglishCatalogue)))
        return false;
    if (g_translator)
        QCoreApplication::removeTranslator(g_translator.get());
    g_translator = std::move(translator);
    QCoreApplication::installTranslator(g_translator.get());
    UseChinese(false);
    UseQtChinese(false);
    g_current = code;
    return true;
}

QString CLanguage::Current() {
    return g_current;
}

// Removes what it takes; when the option is repeated, the last code wins. Arguments from "--" on
// are left alone.
QString CLanguage::TakeOption(QStringList& args, QString* error) {
    QString code;
    for (int i = 0; i < args.size();) {
        const QString& a = args[i];
        if (a == QLatin1String("--")) {
            break;
        } else if (a == QLatin1String("--lang")) {
            if (i + 1 >= args.size()) {
                if (error != nullptr)
                    *error = QStringLiteral("--lang needs a language (en or zh)");
                return QString();
            }
            code = args[i + 1];
            // i stays put, because the next argument has moved into its place.
            args.remove(i, 2);
        } else if (a.startsWith(QLatin1String("--lang="))) {
            // Seven is the length of "--lang="; with nothing after it the code is empty and counts
            // as not given.
            code = a.mid(7);
            args.remove(i);
        } else {
            ++i;
        }
    }
    if (!code.isEmpty() && !IsKnown(code)) {
        if (error != nullptr)
            *error = QStringLiteral("unknown language '%1' (en or zh)").arg(code);
        return QString();
    }
    return code;
}
