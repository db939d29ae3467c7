#pragma once

#include <QString>

#include <string>

// One of the program's own user-visible texts: the default text (UTF-8, exactly as the program
// shows it without a translation) and the context it is translated in. It turns into the text of
// the current language wherever a QString is wanted; without a translation loaded that is the
// default text, unchanged.
//
// Write constants with QEL_TEXT so that the translation catalogue finds them:
//   const CText kOpenFailed = QEL_TEXT("CQelDlg", "打开文件失败.");
struct CText {
    const char* context;
    const char* source;

    QString Text() const;
    // The text in UTF-8, for the layers that build their lines as std::string (printf formats
    // keep their conversions in every language).
    std::string Utf8() const;
    operator QString() const { return Text(); }
    operator std::string() const { return Utf8(); }
};

#define QEL_TEXT(context, source) (CText{context, source})

// A text whose default is English: the reasons and warnings of the layers that speak to the
// system (the unit log's database, the measuring commands). The Chinese catalogue translates them
// for the default language; in English they read as written.
//   f.why = QEL_EN_TEXT("UnitLog", "the disk is full");
#define QEL_EN_TEXT(context, source) (CText{context, source})
