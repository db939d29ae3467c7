#pragma once

#include <QString>
#include <QStringList>

// The language of the program's texts. The default texts (Chinese and the mixed English of the
// menus) are built in; English comes from a translation compiled into the program.
//
// Codes: "zh" the default texts, "en" English. GUI or main thread; Apply before the first window
// or line of output.
class CLanguage {
public:
    static const char* const kDefault; // "zh"
    static const char* const kEnglish; // "en"

    // True for the codes above.
    static bool IsKnown(const QString& code);
    // The language to run in: the command line's choice when given, else the one saved from the
    // window's menu, else English when the system's locale is English, else the default texts.
    static QString Choose(const QString& option, const QString& saved);
    // Makes code the language of every text shown from now on: "en" loads the English
    // translation, "zh" removes it. False (and nothing changed) for an unknown code or when the
    // translation cannot be loaded.
    static bool Apply(const QString& code);
    // The language applied last ("zh" until Apply succeeds).
    static QString Current();
    static bool IsEnglish() { return Current() == QLatin1String(kEnglish); }

    // Takes "--lang CODE" (and "--lang=CODE") out of args. Returns the code, empty when not
    // given; *error (when given) names a missing or unknown code.
    static QString TakeOption(QStringList& args, QString* error);
};
