/*
 * Builds the language menu and stores the user's choice in the program settings. The running
 * language is not changed here: a choice is only saved, and tell is called when it differs from
 * the running one.
 */
#include "languagemenu.h"

#include "language.h"
#include "stationdlg.h"

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

// External linkage comes from the extern declaration in the header; a const at namespace scope
// would otherwise be local to its file.
const char* const kLanguageKey = "ui/language";

namespace {

// Shown in both languages whatever the running one is.
const char* const kMenuTitle = "&Language / 语言";
const char* const kRestartNote =
    "语言将在下次启动时切换。\nThe language changes when qel starts next time.";

struct LanguageItem {
    const char* code;
    const char* name;
};
const LanguageItem kLanguages[] = {{"zh", "中文"}, {"en", "English"}};

} // namespace

QMenu* AddLanguageMenu(QMenuBar* bar, QAction* before,
                       const std::function<void(const QString& text)>& tell) {
    auto* menu = new QMenu(QString::fromUtf8(kMenuTitle), bar);
    menu->setObjectName("languageMenu");
    bar->insertMenu(before, menu);
    // An action group is exclusive by default, so checking one language unchecks the other.
    auto* group = new QActionGroup(menu);
    for (const LanguageItem& item : kLanguages) {
        const QString code = QString::fromLatin1(item.code);
        QAction* a = menu->addAction(QString::fromUtf8(item.name));
        a->setData(code);
        a->setCheckable(true);
        a->setChecked(code == CLanguage::Current());
        group->addAction(a);
        QObject::connect(a, &QAction::triggered, menu, [code, tell] {
            const auto settings = ProgramSettings();
            // Both must match before nothing is done. Running "zh" with "en" saved, choosing "zh"
            // again still has to overwrite the saved "en", though without the restart note.
            if (settings->value(kLanguageKey).toString() == code && code == CLanguage::Current())
                return;
            settings->setValue(kLanguageKey, code);
            if (code != CLanguage::Current() && tell)
                tell(QString::fromUtf8(kRestartNote));
        });
    }
    return menu;
}
