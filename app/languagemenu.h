#pragma once

#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

// The settings key of the language chosen in the window ("en" or "zh"; absent: not chosen).
extern const char* const kLanguageKey;

// The menu "Language / 语言" (named in both languages, so that either reader finds it) with one
// checkable item per language, the running one checked. It goes into bar before the menu of
// before. Choosing a language saves it in ProgramSettings(); the window takes it at its next
// start, which tell(text) announces in both languages.
QMenu* AddLanguageMenu(QMenuBar* bar, QAction* before,
                       const std::function<void(const QString& text)>& tell);
