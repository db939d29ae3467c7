#include "noport.h"
#include "aboutdlg.h"
#include "autoeqdlg.h"
#include "apptesthelpers.h"
#include "downloaddlg.h"
#include "downloadrecord.h"
#include "speakerlink.h"
#include "language.h"
#include "measuretools.h"
#include "oscdlg.h"
#include "qeldlg.h"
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
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QAbstractButton>
#include <QMessageBox>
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
    const QList<QPair<QWidget*, QString>> dialogs = {{&download, "download"},
                                                     {&autoEq, "autoeq"},
                                                     {&osc, "oscillator"},
                                                     {&about, "about"},
                                                     {&station, "station"},
                                                     {&units, "units"}};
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

QTEST_MAIN(TestEnglish)
#include "tst_english.moc"
