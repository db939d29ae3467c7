#include "data.h"
#include "framespy.h"
#include "highdlg.h"
#include "inputdlg.h"
#include "lowdlg.h"
#include "panelhelpers.h"
#include "typebox.h"

#include <QCheckBox>
#include <QDialog>
#include <QtTest>

using namespace PanelTest;

class TestPages : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void initialisationSendsNothing();
    void highPageShowsStartValues();
    void mainPageShowsStartValues();
    void lowPageReadsTheCurrentMode();
    void outputPageLayout_data();
    void outputPageLayout();
    void mainPageLayout();
    void viewsFollowTheSession();
    void showModeDisplaysOnly();
    void enterAndEscapeCloseNothing();
    void backgroundsAreWhite();

private:
    CFrameSpy* m_spy = nullptr;
};

void TestPages::init() {
    m_spy = new CFrameSpy;
}

void TestPages::cleanup() {
    delete m_spy;
    m_spy = nullptr;
}

void TestPages::initialisationSendsNothing() {
    m_spy->Clear();
    CFrameSpy& spy = *m_spy;
    QWidget host;
    host.resize(1000, 600);
    auto* input = new CInputDlg;
    auto* high = new CHighDlg;
    auto* low = new CLowDlg;
    input->Create(&host, &m_spy->Session());
    high->Create(&host, &m_spy->Session());
    low->Create(&host, &m_spy->Session());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCoreApplication::processEvents();
    QCOMPARE(spy.Frames().size(), 0);
}

void TestPages::highPageShowsStartValues() {
    QWidget host;
    auto* page = new CHighDlg;
    page->Create(&host, &m_spy->Session());
    page->resize(1000, 600);
    host.show();
    CPtDlg& eq = page->GetEqPanel();
    const char* freqs[5] = {"1500", "3000", "6000", "12000", "15000"};
    for (int b = 0; b < 5; ++b) {
        QCOMPARE(eq.Item<CNumEdit>(CPtDlg::EditId(b, EQ_FREQUENCY))->text(), QString(freqs[b]));
        QCOMPARE(page->GetGraph().GetPlot().GetPoint(b)->GetX(), QString(freqs[b]).toDouble());
    }
    CXvDlg& xv = page->GetCrossoverPanel();
    QCOMPARE(xv.Item<CTypeBox>(CXvDlg::IDC_HP_TYPE)->currentText(), QString("Butterworth 48"));
    QCOMPARE(xv.Item<CTypeBox>(CXvDlg::IDC_LP_TYPE)->currentText(), QString("Butterworth 48"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("1000"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_LP_FREQ)->text(), QString("20000"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("0.0"));
    QVERIFY(!xv.Item<QCheckBox>(CXvDlg::IDC_INVERT)->isChecked());
    CLmtDlg& lmt = page->GetLimiterPanel();
    QVERIFY(lmt.Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->isChecked());
    QCOMPARE(lmt.Item<CNumEdit>(CLmtDlg::IDC_LEVEL)->text(), QString("0.0"));
    QCOMPARE(lmt.Item<CNumEdit>(CLmtDlg::IDC_RMSTC)->text(), QString("120"));
    QCOMPARE(lmt.Item<CNumEdit>(CLmtDlg::IDC_HOLD)->text(), QString("0"));
    QCOMPARE(lmt.Item<CNumEdit>(CLmtDlg::IDC_DECAY)->text(), QString("10"));
    QCOMPARE(page->GetGraph().GetPlot().FindPoint("H")->GetX(), 1000.0);
    QCOMPARE(page->GetGraph().GetPlot().FindPoint("L")->GetX(), 20000.0);
    QCOMPARE(page->GetChannel(), int(CH_HIGH));
}

void TestPages::mainPageShowsStartValues() {
    QWidget host;
    auto* page = new CInputDlg;
    page->Create(&host, &m_spy->Session());
    host.show();
    CVolDlg& vol = page->GetVolumePanel();
    QCOMPARE(vol.Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("60"));
    QCOMPARE(vol.Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("0.0"));
    QCOMPARE(vol.Item<QSlider>(CVolDlg::IDC_VOLUME_SLIDER)->value(), 60);
    const char* freqs[5] = {"100", "800", "2000", "5000", "10000"};
    for (int b = 0; b < 5; ++b)
        QCOMPARE(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(b, EQ_FREQUENCY))->text(),
                 QString(freqs[b]));
    QVERIFY(page->GetGraph().GetPlot().FindPoint("H") == nullptr);
}

void TestPages::lowPageReadsTheCurrentMode() {
    CData m;
    m.SetCrossover(CH_LOW, 0, XO_HP_BW12, 45);
    m.SetGain(CH_LOW, -6.5f);
    m.SetFlag(FLAG_INVERT_LOW, 1);
    m.SetEqBand(CH_LOW, 3, 640, -3.0f, 2.0f);
    m.SetLimiterOff(CH_LOW, 1);
    m_spy->Session().ReplaceMode(4, m);
    m_spy->Session().SelectMode(4);
    m_spy->Clear();
    CFrameSpy& spy = *m_spy;
    QWidget host;
    auto* page = new CLowDlg;
    page->Create(&host, &m_spy->Session());
    host.show();
    CXvDlg& xv = page->GetCrossoverPanel();
    QCOMPARE(xv.Item<CTypeBox>(CXvDlg::IDC_HP_TYPE)->currentText(), QString("Butterworth 12"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("45"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("-6.5"));
    QCOMPARE(xv.Item<QSlider>(CXvDlg::IDC_GAIN_SLIDER)->value(), 6);
    QVERIFY(xv.Item<QCheckBox>(CXvDlg::IDC_INVERT)->isChecked());
    QVERIFY(!page->GetLimiterPanel().Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->isChecked());
    QCOMPARE(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(3, EQ_FREQUENCY))->text(),
             QString("640"));
    QCOMPARE(page->GetGraph().GetPlot().GetPoint(3)->GetY(), -3.0);
    QCOMPARE(page->GetGraph().GetPlot().FindPoint("H")->GetY(), -6.5);
    QCOMPARE(page->GetGraph().GetPlot().GetChannelGain(), -6.5);
    QCOMPARE(spy.Frames().size(), 0);
}

void TestPages::outputPageLayout_data() {
    QTest::addColumn<bool>("high");
    QTest::newRow("high") << true;
    QTest::newRow("low") << false;
}

void TestPages::outputPageLayout() {
    QFETCH(bool, high);
    QWidget host;
    COutputPage* page = high ? static_cast<COutputPage*>(new CHighDlg) : new CLowDlg;
    page->Create(&host, &m_spy->Session());
    page->setGeometry(0, 0, 1000, 600);
    host.show();
    QCOMPARE(page->GetGraph().geometry(), QRect(0, 0, 1000, 395));
    QCOMPARE(page->GetEqPanel().geometry(), QRect(0, 395, 350, 205));
    QCOMPARE(page->GetCrossoverPanel().geometry(), QRect(351, 395, 362, 205));
    QCOMPARE(page->GetLimiterPanel().geometry(), QRect(714, 395, 285, 205));
    page->resize(1200, 700);
    QCOMPARE(page->GetGraph().geometry(), QRect(0, 0, 1200, 495));
    QCOMPARE(page->GetCrossoverPanel().geometry(), QRect(351, 495, 362, 205));
    QCOMPARE(page->GetLimiterPanel().geometry(), QRect(714, 495, 485, 205));
}

void TestPages::mainPageLayout() {
    QWidget host;
    auto* page = new CInputDlg;
    page->Create(&host, &m_spy->Session());
    page->setGeometry(0, 0, 1000, 600);
    host.show();
    QCOMPARE(page->GetGraph().geometry(), QRect(0, 0, 1000, 395));
    QCOMPARE(page->GetEqPanel().geometry(), QRect(0, 395, 400, 205));
    QCOMPARE(page->GetVolumePanel().geometry(), QRect(401, 395, 598, 205));
}

void TestPages::viewsFollowTheSession() {
    QWidget host;
    auto* page = new CLowDlg;
    page->Create(&host, &m_spy->Session());
    page->resize(1000, 600);
    host.show();
    CEqWnd& graph = page->GetGraph();
    m_spy->Clear();
    CFrameSpy& spy = *m_spy;
    TypeAndEnter(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(1, EQ_BOOST)), "-4");
    QCOMPARE(graph.GetPlot().GetPoint(1)->GetY(), -4.0);
    TypeAndEnter(page->GetCrossoverPanel().Item<CNumEdit>(CXvDlg::IDC_LP_FREQ), "1200");
    QCOMPARE(graph.GetPlot().FindPoint("L")->GetX(), 1200.0);
    QCOMPARE(spy.Frames().size(), 2);
    // What the session stores, from anywhere, reaches every view of the channel.
    m_spy->Session().SetCrossover(CH_LOW, 0, XO_HP_BW24, 300);
    QCOMPARE(page->GetCrossoverPanel().Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("300"));
    QCOMPARE(graph.GetPlot().FindPoint("H")->GetX(), 300.0);
    m_spy->Session().SetEqBand(CH_LOW, 4, EqBand{700, 1.5f, 3.0f});
    QCOMPARE(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(4, EQ_BOOST))->text(),
             QString("1.5"));
    QCOMPARE(graph.GetPlot().GetPoint(4)->GetX(), 700.0);
    // Another channel's edit leaves this page alone.
    m_spy->Session().SetEqBand(CH_HIGH, 4, EqBand{900, 2.5f, 3.0f});
    QCOMPARE(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(4, EQ_BOOST))->text(),
             QString("1.5"));
    QCOMPARE(spy.Frames().size(), 5);
}

void TestPages::showModeDisplaysOnly() {
    QWidget host;
    auto* input = new CInputDlg;
    auto* high = new CHighDlg;
    input->Create(&host, &m_spy->Session());
    high->Create(&host, &m_spy->Session());
    host.show();
    CData m;
    m.SetVolume(33);
    m.SetDelay(4.5f);
    m.SetEqBand(CH_MAIN, 0, 250, 2.5f, 0.7f);
    m.SetEqBand(CH_HIGH, 2, 5000, -6.0f, 4.0f);
    m.SetCrossover(CH_HIGH, 1, XO_LP_BW36, 16000);
    m.SetGain(CH_HIGH, -2.0f);
    m.SetFlag(FLAG_INVERT_HIGH, 1);
    LimiterParams l{1, -10.0f, 300, 50, 20};
    m.SetLimiter(CH_HIGH, l);
    m_spy->Clear();
    CFrameSpy& spy = *m_spy;
    input->ShowMode(m);
    high->ShowMode(m);
    QCOMPARE(input->GetVolumePanel().Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("33"));
    QCOMPARE(input->GetVolumePanel().Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("4.5"));
    QCOMPARE(input->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(0, EQ_Q))->text(), QString("0.7"));
    QCOMPARE(input->GetGraph().GetPlot().GetPoint(0)->GetX(), 250.0);
    QCOMPARE(high->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(2, EQ_BOOST))->text(),
             QString("-6.0"));
    QCOMPARE(high->GetGraph().GetPlot().GetPoint(2)->GetY(), -6.0);
    QCOMPARE(high->GetCrossoverPanel().Item<CTypeBox>(CXvDlg::IDC_LP_TYPE)->currentText(),
             QString("Butterworth 36"));
    QCOMPARE(high->GetGraph().GetPlot().FindPoint("L")->GetX(), 16000.0);
    QCOMPARE(high->GetGraph().GetPlot().GetChannelGain(), -2.0);
    QCOMPARE(high->GetCrossoverPanel().Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("-2.0"));
    QVERIFY(high->GetCrossoverPanel().Item<QCheckBox>(CXvDlg::IDC_INVERT)->isChecked());
    QVERIFY(!high->GetLimiterPanel().Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->isChecked());
    QCOMPARE(high->GetLimiterPanel().Item<CNumEdit>(CLmtDlg::IDC_RMSTC)->text(), QString("300"));
    QCOMPARE(spy.Frames().size(), 0);
    QCOMPARE(m_spy->Mode().GetVolume(), 60);
}

void TestPages::enterAndEscapeCloseNothing() {
    // The pages live in the main window, which is a dialog.
    QDialog dlg;
    auto* page = new CHighDlg;
    page->Create(&dlg, &m_spy->Session());
    page->setGeometry(0, 0, 1000, 600);
    dlg.resize(1000, 600);
    QSignalSpy rejected(&dlg, &QDialog::rejected);
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QList<QWidget*> targets{page->GetEqPanel().GetDlgItem(CPtDlg::EditId(0, EQ_BOOST)),
                            page->GetEqPanel().GetDlgItem(CPtDlg::IDC_RESET1),
                            page->GetCrossoverPanel().GetDlgItem(CXvDlg::IDC_INVERT),
                            page->GetLimiterPanel().GetDlgItem(CLmtDlg::IDC_HOLD_SLIDER), page};
    for (QWidget* w : targets) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter);
    }
    QCoreApplication::processEvents();
    QVERIFY(dlg.isVisible());
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(accepted.count(), 0);
}

void TestPages::backgroundsAreWhite() {
    QWidget host;
    auto* page = new CHighDlg;
    page->Create(&host, &m_spy->Session());
    page->setGeometry(0, 0, 1000, 600);
    host.show();
    for (QWidget* w : QList<QWidget*>{page, &page->GetEqPanel(), &page->GetCrossoverPanel(),
                                      &page->GetLimiterPanel()}) {
        QVERIFY(w->autoFillBackground());
        QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));
    }
    // A spot of the row outside any group frame is painted white.
    const QImage img = page->grab().toImage();
    QCOMPARE(img.pixelColor(350, 500), QColor(Qt::white));
    QCOMPARE(img.pixelColor(1, 598), QColor(Qt::white));
}

QTEST_MAIN(TestPages)
#include "tst_pages.moc"
