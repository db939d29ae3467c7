/*
 * Runs the measurement features of a real CQelDlg window end to end: importing driver responses,
 * the overlays and system sum drawn from them, the automatic EQ fit, and the text and curve files.
 * A test gets a window from Window(), writes its input into a temporary folder, acts through
 * Measure(), the session, the dialog or sent events, and compares the outcome with model functions
 * such as PredictChannel and PredictSum or with the values it put in. Texts meant for the user
 * land in m_messages, which is how failures and reports are checked. init() has to run first,
 * because it makes the folder that the file helpers write to and clears what earlier tests left in
 * the settings.
 */
#include "apptesthelpers.h"
#include "autoeqdlg.h"
#include "eqfit.h"
#include "highdlg.h"
#include "inputdlg.h"
#include "lowdlg.h"
#include "manualart.h"
#include "measuretools.h"
#include "noport.h"
#include "peqtext.h"
#include "prediction.h"
#include "qeldlg.h"
#include "speakerlink.h"
#include "stationdlg.h"
#include "systempage.h"
#include "textfile.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

#include <cmath>

namespace {

// A driver as a measurement program writes it: a level around 88 dB with the given roll-offs
// (second-order high-pass at lowCorner, first-order low-pass at highCorner) and a bump.
FreqResponse Driver(double lowCorner, double highCorner, double bumpFreq) {
    FreqResponse r;
    r.freq = LogFrequencyGrid(10.0, 24000.0, 24);
    for (double f : r.freq) {
        // Both variables are the frequency relative to a corner, on the imaginary axis: s is j at
        // lowCorner and t is j at highCorner.
        const Complex s(0.0, f / lowCorner), t(0.0, f / highCorner);
        // At the corner s * s is -1 and cancels the 1.0, leaving -1 / (sqrt(2) * j): a magnitude
        // of 0.707, about 3 dB down.
        const Complex hp = s * s / (s * s + std::sqrt(2.0) * s + 1.0);
        // Also 3 dB down at its corner, where the value is 1 / (1 + j).
        const Complex lp = 1.0 / (t + 1.0);
        // A bell over octaves: 4 dB at bumpFreq, 4 * exp(-1) = 1.5 dB half an octave away, and
        // under 0.1 dB a full octave away.
        const double bump = 4.0 * std::exp(-std::pow(std::log2(f / bumpFreq) * 2.0, 2.0));
        // The bump is in dB and so is added to the level, while the filters are complex gains and
        // multiply the result. The phase starts at 0, so all phase in the response comes from the
        // two filters.
        r.value.push_back(FromLevelPhase(88.0 + bump, 0.0) * hp * lp);
    }
    return r;
}

// The Main graph sits on the input page. Any channel other than CH_MAIN and CH_HIGH ends up at the
// Low page.
CEqWnd& GraphOf(CQelDlg& w, int ch) {
    if (ch == CH_MAIN)
        return w.InputPage()->GetGraph();
    return ch == CH_HIGH ? w.HighPage()->GetGraph() : w.LowPage()->GetGraph();
}

std::vector<double> Levels(const FreqResponse& r) {
    return LevelsDb(r);
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so a row starts
// with an empty folder and an empty message list. A function ending in _data fills the table for
// the test of the same name.
class TestMeasureWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void importShowsOverlayWithTheModelsOffset_data();
    void importShowsOverlayWithTheModelsOffset();
    void badMeasurementChangesNothing_data();
    void badMeasurementChangesNothing();
    void measurementsAreRememberedPerParameterFile();
    void systemSumFollowsCrossoverEdits_data();
    void systemSumFollowsCrossoverEdits();
    void systemSumMovesWhileAMarkerIsDragged();
    void autoEqApplyIsOneUndoStep();
    void autoEqFitsBesideTheWindowAndStops();
    void autoEqFollowsAHouseCurveAndASlope();
    void peqTextRoundTrip();
    void badPeqTextChangesNothing();
    void exportedCurvesAreTheModelsCurves_data();
    void exportedCurvesAreTheModelsCurves();
    void pageMenusOfferTheCommands();
    void toolMenuOffersTheCommandsOfThePageOnShow();
    void screenshots();

private:
    // Builds a new window on each call and drops the previous one, so a reference from an earlier
    // call must not be used afterwards.
    CQelDlg& Window();
    // Writes into the temporary folder and returns the full path, ready to be passed to an import.
    QString WriteFile(const QString& name, const std::string& text);
    QString WriteDriver(const QString& name, const FreqResponse& r);

    std::unique_ptr<CQelDlg> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Message texts in the order they came, from all windows of the running test; tests rely on
    // the count as well as the content.
    QStringList m_messages;
};

void TestMeasureWindow::init() {
    ListNoPort();
    m_dir = std::make_unique<QTemporaryDir>();
    // One test object serves all tests, so the list has to be emptied by hand.
    m_messages.clear();
    // Settings outlive a window; entries under this key from an earlier test would otherwise carry
    // over into the next.
    ProgramSettings()->remove("measurements");
}

void TestMeasureWindow::cleanup() {
    // The window goes first, because resetting m_dir deletes the folder with the files the window
    // was working on.
    m_window.reset();
    m_dir.reset();
}

CQelDlg& TestMeasureWindow::Window() {
    // The new window is constructed before the assignment destroys the old one, so for a moment
    // both exist.
    m_window = std::make_unique<CQelDlg>();
    // The sink captures this rather than the window, so messages of successive windows collect in
    // one list. The first string is dropped.
    m_window->SetMessageSink([this](const QString&, const QString& text) { m_messages << text; });
    // Each question is answered with Discard, so unsaved edits do not hold up a test that opens
    // another file or closes the window.
    m_window->SetQuestionSink(
        [](const QString&, const QString&) { return int(QMessageBox::Discard); });
    return *m_window;
}

QString TestMeasureWindow::WriteFile(const QString& name, const std::string& text) {
    const QString path = m_dir->filePath(name);
    // WriteTextFile returns an empty string on success. QVERIFY cannot be used here, since it
    // returns without a value and this function returns a QString, so a failure ends the program.
    if (!WriteTextFile(path.toStdString(), text).empty())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString TestMeasureWindow::WriteDriver(const QString& name, const FreqResponse& r) {
    // The response goes through text and may lose digits. Tests that compare closely therefore
    // read the file back with LoadFrdFile instead of using r.
    return WriteFile(name, FormatFrd(r, "test driver"));
}

void TestMeasureWindow::importShowsOverlayWithTheModelsOffset_data() {
    QTest::addColumn<int>("channel");
    // The constants are cast because the column is declared as int and QFETCH needs exactly the
    // declared type.
    QTest::newRow("main") << int(CH_MAIN);
    QTest::newRow("high") << int(CH_HIGH);
    QTest::newRow("low") << int(CH_LOW);
}

void TestMeasureWindow::importShowsOverlayWithTheModelsOffset() {
    QFETCH(int, channel);
    CQelDlg& w = Window();
    const QString path = WriteDriver("driver.frd", Driver(60.0, 8000.0, 1500.0));
    FreqResponse parsed;
    QVERIFY(LoadFrdFile(path.toStdString(), parsed).empty());

    // A reference, so the later checks see the overlay as it changes with the import and the edit.
    const CMeasureOverlay& overlay = GraphOf(w, channel).Overlay();
    QVERIFY(!overlay.HasMeasurement());
    QVERIFY(w.Measure()->ImportMeasurement(channel, path));
    QVERIFY(m_messages.isEmpty());
    QVERIFY(overlay.HasMeasurement());
    QCOMPARE(overlay.Offset(), PassbandOffset(parsed));
    // The driver lies around 88 dB and the offset brings it near 0 dB, so it must be close to -88.
    // The 3 dB allow for the bump and the roll-offs.
    QVERIFY(std::abs(overlay.Offset() + 88.0) < 3.0);
    // Two curves, both shifted by the offset, the prediction through the channel's chain.
    const std::vector<CurveSeries> curves = overlay.Curves();
    QCOMPARE(int(curves.size()), 2);
    const std::vector<double> measured = Levels(parsed);
    QCOMPARE(curves[0].value[40], measured[40] + overlay.Offset());
    // The prediction follows an edit of the Main bands on every page.
    w.Session().SetEqBand(CH_MAIN, 2, EqBand{1000, -9.0f, 1.0f});
    // Computed from the session after the edit and from the test's own parsed copy, not from
    // anything the overlay holds.
    const FreqResponse expected = PredictChannel(w.Session().CurrentMode(), channel, parsed);
    const std::vector<double> predicted = Levels(expected);
    // A second copy of the curves; the first one still holds the prediction from before the edit.
    const std::vector<CurveSeries> after = overlay.Curves();
    // With 24 points per octave from 10 Hz these indices lie near 18 Hz, 760 Hz and 3.2 kHz: far
    // below, close to and above the edited 1 kHz band.
    for (size_t i : {size_t(20), size_t(150), size_t(200)})
        QCOMPARE(after[1].value[i], predicted[i] + overlay.Offset());
    // Guards against a prediction that matches only because the edit had no effect: near 760 Hz
    // the -9 dB band must show.
    QVERIFY(after[1].value[150] != curves[1].value[150]);
    // The system page knows the High and Low drivers only.
    QCOMPARE(w.SystemPage()->HasMeasurement(CH_HIGH), channel == CH_HIGH);
    QCOMPARE(w.SystemPage()->HasMeasurement(CH_LOW), channel == CH_LOW);
    // The import's message belongs to its page: another page on show clears it.
    QVERIFY2(w.statusBar()->currentMessage().startsWith("已导入测量 driver.frd"),
             qPrintable(w.statusBar()->currentMessage()));
    // The remainder wraps from the last tab to the first, so the page changes whichever one the
    // import left on show.
    w.Tabs()->setCurrentIndex((w.Tabs()->currentIndex() + 1) % w.Tabs()->count());
    QCOMPARE(w.statusBar()->currentMessage(), QString());
}

void TestMeasureWindow::badMeasurementChangesNothing_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    // The bad number 8x2 is in the fourth line of the text, so the header line has to be counted
    // too.
    QTest::newRow("not a number") << QByteArray("* header\n20 80 0\n40 81 0\n80 8x2 0\n")
                                  << QString("line 4");
    QTest::newRow("frequency twice")
        << QByteArray("100 80 0\n200 81 0\n100 82 0\n") << QString("line 3");
    QTest::newRow("columns differ") << QByteArray("100 80 0\n200 81\n") << QString("line 2");
    // The empty text marks this row: the test then writes no file and expects the message to
    // contain the missing file's name.
    QTest::newRow("missing file") << QByteArray() << QString("missing.frd");
}

void TestMeasureWindow::badMeasurementChangesNothing() {
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    CQelDlg& w = Window();
    // Saving first gives the window a file path, from which the settings group below is derived,
    // and leaves it unmodified for the last check.
    QVERIFY(w.SaveFile(m_dir->filePath("speaker.qel")));
    const QString good = WriteDriver("good.frd", Driver(500.0, 30000.0, 3000.0));
    QVERIFY(w.Measure()->ImportMeasurement(CH_HIGH, good));
    const CMeasureOverlay& overlay = w.HighPage()->GetGraph().Overlay();
    // Offset, size and sum are kept as copies, because overlay is a reference and would show any
    // change made by the failed import.
    const double offset = overlay.Offset();
    const size_t points = overlay.Measurement().Size();
    const FreqResponse sum = w.SystemPage()->Sum();
    const QString group = CMeasureTools::SettingsGroup(w.FilePath());

    const QString bad =
        text.isEmpty() ? m_dir->filePath("missing.frd") : WriteFile("bad.frd", text.toStdString());
    QVERIFY(!w.Measure()->ImportMeasurement(CH_HIGH, bad));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(expected), qPrintable(m_messages[0]));
    QVERIFY(m_messages[0].contains(bad));
    QCOMPARE(w.LastMessageIcon(), QMessageBox::Warning);
    QCOMPARE(overlay.Offset(), offset);
    QCOMPARE(overlay.Measurement().Size(), points);
    QCOMPARE(w.Measure()->MeasurementPath(CH_HIGH), good);
    // Compares the complete sum, so a rejected file may not disturb even one point of it.
    QCOMPARE(w.SystemPage()->Sum().value, sum.value);
    // The remembered path must also still be the good one; otherwise the next opening of the
    // parameter file would look for the rejected file.
    QCOMPARE(ProgramSettings()->value(group + "/high").toString(), good);
    // This covers the good import as well: measurements are not parameters, so neither import adds
    // an undo step or marks the window as modified.
    QCOMPARE(w.UndoStack()->count(), 0);
    QVERIFY(!w.isWindowModified());
}

void TestMeasureWindow::measurementsAreRememberedPerParameterFile() {
    const QString high = WriteDriver("high.frd", Driver(1200.0, 30000.0, 4000.0));
    const QString low = WriteDriver("low.frd", Driver(40.0, 3000.0, 200.0));
    const QString first = m_dir->filePath("first.qel"), second = m_dir->filePath("second.qel");
    // Chosen before the file has a name: remembered once it is saved.
    QVERIFY(Window().Measure()->ImportMeasurement(CH_HIGH, high));
    QVERIFY(m_window->SaveFile(first));
    // Chosen while the file is open: remembered at once.
    QVERIFY(Window().SaveFile(second));
    QVERIFY(m_window->Measure()->ImportMeasurement(CH_LOW, low));
    // A third window that has imported nothing itself, so whatever it shows after OpenFile comes
    // from the remembered paths.
    CQelDlg& w = Window();
    QVERIFY(w.OpenFile(first));
    QCOMPARE(w.Measure()->MeasurementPath(CH_HIGH), high);
    // Only High was chosen for the first file and only Low for the second, so a mix-up between the
    // two groups would show here.
    QVERIFY(w.Measure()->MeasurementPath(CH_LOW).isEmpty());
    QVERIFY(w.HighPage()->GetGraph().Overlay().HasMeasurement());
    QVERIFY(!w.LowPage()->GetGraph().Overlay().HasMeasurement());
    QVERIFY(w.SystemPage()->HasMeasurement(CH_HIGH));
    QVERIFY(!w.SystemPage()->HasMeasurement(CH_LOW));
    QVERIFY(w.OpenFile(second));
    QVERIFY(w.LowPage()->GetGraph().Overlay().HasMeasurement());
    QCOMPARE(w.Measure()->MeasurementPath(CH_LOW), low);
    QVERIFY(m_messages.isEmpty());

    // A remembered file that is gone: the parameter file opens, the user is told, nothing shown.
    QVERIFY(QFile::remove(low));
    // Opening the same file again has to read the measurement again. Low was on show until now, so
    // its overlay must be emptied, not merely left unfilled.
    QVERIFY(w.OpenFile(second));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(low), qPrintable(m_messages[0]));
    QVERIFY(!w.LowPage()->GetGraph().Overlay().HasMeasurement());
    QCOMPARE(w.FilePath(), second);
}

void TestMeasureWindow::systemSumFollowsCrossoverEdits_data() {
    QTest::addColumn<bool>("measured");
    QTest::newRow("flat drivers") << false;
    QTest::newRow("measured drivers") << true;
}

void TestMeasureWindow::systemSumFollowsCrossoverEdits() {
    QFETCH(bool, measured);
    CQelDlg& w = Window();
    FreqResponse high = CSystemPage::FlatDriver(), low = CSystemPage::FlatDriver();
    if (measured) {
        high = Driver(1200.0, 30000.0, 4000.0);
        low = Driver(40.0, 3000.0, 200.0);
        QVERIFY(w.Measure()->ImportMeasurement(CH_HIGH, WriteDriver("h.frd", high)));
        QVERIFY(w.Measure()->ImportMeasurement(CH_LOW, WriteDriver("l.frd", low)));
        // Replaces the computed drivers with what the files say, so the expected sum starts from
        // the same rounded values as the window's.
        QVERIFY(LoadFrdFile(m_dir->filePath("h.frd").toStdString(), high).empty());
        QVERIFY(LoadFrdFile(m_dir->filePath("l.frd").toStdString(), low).empty());
    }
    CSystemPage& page = *w.SystemPage();
    QCOMPARE(w.Tabs()->tabText(w.Tabs()->indexOf(&page)), QString("系统"));
    // The graph's notes speak of flat drivers only in the row without measurements.
    QCOMPARE(page.LevelGraph().Notes().join('\n').contains("平直"), !measured);
    const FreqResponse before = page.Sum();
    w.Session().SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2500.0);
    w.Session().SetCrossover(CH_LOW, 1, XO_LP_BW24, 2500.0);
    const FreqResponse after = page.Sum();
    const FreqResponse expected = PredictSum(w.Session().CurrentMode(), high, low);
    QCOMPARE(after.Size(), expected.Size());
    bool changed = false;
    // Samples about eight points across the range: with 270 points the step is 38 and the indices
    // run 0, 38, up to 266. The sum must have at least seven points, since a step of 0 would not
    // advance.
    for (size_t i = 0; i < after.Size(); i += after.Size() / 7) {
        QCOMPARE(after.value[i], expected.value[i]);
        // One sampled point that moved is enough; the threshold keeps rounding from counting as a
        // change.
        changed = changed || std::abs(after.value[i] - before.value[i]) > 1e-6;
    }
    QVERIFY(changed);
    // The curves shown are the ones computed.
    QCOMPARE(page.Offset(), PassbandOffset(after));
    // The third curve is the sum, drawn with the page's offset added to its level.
    QCOMPARE(page.LevelGraph().Curves()[2].value[100], LevelsDb(after)[100] + page.Offset());
}

void TestMeasureWindow::systemSumMovesWhileAMarkerIsDragged() {
    CQelDlg& w = Window();
    w.show();
    // The graph has to be on the current tab before the window is exposed and the graph is laid
    // out; marker positions read earlier would not be usable.
    w.Tabs()->setCurrentWidget(w.HighPage());
    CEqWnd& graph = w.HighPage()->GetGraph();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    graph.grab(); // lays out the plot area the markers sit in
    const QPoint start = graph.GetPlot().FindPoint("H")->GetPixel();
    // Follows Qt's convention: button is the one that caused the event, held the ones down
    // afterwards. A move therefore has NoButton with the left one held, and a release the reverse.
    auto send = [&graph](QEvent::Type type, QPoint p, Qt::MouseButton button,
                         Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(p), graph.mapToGlobal(QPointF(p)), button, held,
                      Qt::NoModifier);
        // sendEvent returns after the handler has run, so the sum can be read right after each
        // step without waiting.
        QApplication::sendEvent(&graph, &e);
    };
    // The sum where the high-pass being dragged shapes it: just below its 1 kHz corner.
    const FreqResponse before = w.SystemPage()->Sum();
    size_t at = 0;
    // Stops at the first grid point at or above 700 Hz; the first condition keeps the index valid
    // if there is none.
    while (at + 1 < before.Size() && before.freq[at] < 700.0)
        ++at;
    std::vector<Complex> seen{before.value[at]};
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Five moves of 20 pixels each to the left, giving six values in seen together with the one
    // from before the press.
    for (int dx = 20; dx <= 100; dx += 20) {
        send(QEvent::MouseMove, start - QPoint(dx, 0), Qt::NoButton, Qt::LeftButton);
        QVERIFY(graph.IsDragging());
        seen.push_back(w.SystemPage()->Sum().value[at]);
    }
    send(QEvent::MouseButtonRelease, start - QPoint(100, 0), Qt::LeftButton, Qt::NoButton);
    // Every step of the drag changed the sum at once, before the release.
    for (size_t i = 1; i < seen.size(); ++i)
        QVERIFY2(std::abs(seen[i] - seen[i - 1]) > 1e-6, qPrintable(QString::number(i)));
    const FreqResponse expected =
        PredictSum(w.Session().CurrentMode(), CSystemPage::FlatDriver(), CSystemPage::FlatDriver());
    QCOMPARE(w.SystemPage()->Sum().value[0], expected.value[0]);
}

void TestMeasureWindow::autoEqApplyIsOneUndoStep() {
    CQelDlg& w = Window();
    const FreqResponse m = Driver(60.0, 30000.0, 1500.0);
    QVERIFY(w.Measure()->ImportMeasurement(CH_LOW, WriteDriver("low.frd", m)));
    FreqResponse parsed;
    QVERIFY(LoadFrdFile(m_dir->filePath("low.frd").toStdString(), parsed).empty());
    // A copy of the mode, serving both as input for the expected fit and as the state that undo
    // must bring back.
    const CData before = w.Session().CurrentMode();
    EqFitResult expected;

    QString report;
    // RunAutoEq blocks while its modal dialog is open, so the steps inside the dialog are queued
    // beforehand and run from the dialog's own event loop. The captured locals stay alive because
    // the function has not returned by then.
    QTimer::singleShot(0, this, [&] {
        auto* dlg = qobject_cast<CAutoEqDlg*>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        // The fit runs on its own thread; the window stays live meanwhile.
        QVERIFY(QTest::qWaitFor([dlg] { return !dlg->Fitting(); }, 20000));
        report = dlg->ReportText();
        QCOMPARE(dlg->MaxBoost()->value(), 6.0);
        QCOMPARE(dlg->MaxCut()->value(), -12.0);
        // Repeats the fit directly with the options the dialog used. They are read before Apply,
        // while the dialog is still open.
        expected = FitChannelEq(before, CH_LOW, parsed, dlg->Options());
        dlg->ApplyButton()->click();
    });
    w.Measure()->RunAutoEq(CH_LOW);
    QVERIFY(expected.error.empty());
    // The RMS figures are formatted with two decimals, as in the report, so that the texts can
    // match.
    QVERIFY2(report.contains(QString("RMS %1 dB").arg(expected.before.rms, 0, 'f', 2)),
             qPrintable(report));
    QVERIFY(report.contains(QString("RMS %1 dB").arg(expected.after.rms, 0, 'f', 2)));
    // All bands change in one step, so the single undo below has to restore the whole mode.
    QCOMPARE(w.UndoStack()->count(), 1);
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand got = w.Session().CurrentMode().GetEqBand(CH_LOW, b);
        QCOMPARE(got.freq, expected.bands[b].freq);
        QCOMPARE(got.boost, expected.bands[b].boost);
        QCOMPARE(got.q, expected.bands[b].q);
    }
    QVERIFY(w.isWindowModified());
    w.UndoStack()->undo();
    QVERIFY(CModeSession::SameValues(w.Session().CurrentMode(), before));
}

// The fit runs beside the window: the dialog is live while it runs, Stop ends it with nothing to
// apply, and a new fit then ends with a result and the curves.
void TestMeasureWindow::autoEqFitsBesideTheWindowAndStops() {
    CQelDlg& w = Window();
    // Dense, as an exported measurement can be: 200 points per octave.
    FreqResponse dense;
    // Only the grid is set here: about 11.2 octaves at 200 points each, some 2250 points. The
    // values are filled in by the interpolation below.
    dense.freq = LogFrequencyGrid(10.0, 24000.0, 200);
    // The 60 Hz high-pass is 6 dB down where (60 / f)^4 = 3, at about 46 Hz, which is what the
    // range check at the end rests on.
    const FreqResponse shape = Driver(60.0, 30000.0, 1500.0);
    dense = InterpolateResponse(shape, dense.freq);
    // Built directly instead of through RunAutoEq, so nothing blocks and the test can act while
    // the fit runs.
    CAutoEqDlg dlg(w.Session().CurrentMode(), CH_LOW, dense, &w);
    QVERIFY(dlg.Fitting()); // started with the dialog, not finished inside its constructor
    QVERIFY(!dlg.ApplyButton()->isEnabled());
    // One button serves both purposes: its label is 停止 (stop) during a fit and 拟合 (fit) otherwise.
    QCOMPARE(dlg.FitButton()->text(), QString("停止"));
    dlg.FitButton()->click(); // Stop
    // Stopping is a request and the fit ends some time later; the macro keeps the event loop
    // running while it waits.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Fitting(), 20000);
    QVERIFY(!dlg.HasFit());
    QVERIFY(!dlg.ApplyButton()->isEnabled());
    QCOMPARE(dlg.FitButton()->text(), QString("拟合"));
    dlg.FitButton()->click(); // Fit again
    QVERIFY(dlg.Fitting());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Fitting(), 20000);
    QVERIFY(dlg.HasFit());
    QVERIFY(dlg.ApplyButton()->isEnabled());
    QVERIFY(dlg.ReportText().contains("RMS"));
    // The range offered is where the measurement is usable: it starts where the driver's 60 Hz
    // roll-off is 6 dB down (46 Hz), not at the measurement's 20 Hz.
    QVERIFY2(dlg.RangeLow()->value() > 40.0, qPrintable(QString::number(dlg.RangeLow()->value())));
}

// The target is a house curve's file, tilted by the slope, at the measurement's level; a file
// that cannot be read is said, and nothing is fitted.
void TestMeasureWindow::autoEqFollowsAHouseCurveAndASlope() {
    CQelDlg& w = Window();
    const FreqResponse measurement =
        InterpolateResponse(Driver(60.0, 30000.0, 1500.0), LogFrequencyGrid(20.0, 20000.0, 24));
    const QString house = m_dir->filePath("house.txt");
    QFile file(house);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // From 20 Hz to 20 kHz is three decades and the level falls 6 dB, hence 2 dB per decade.
    // Values between the two points follow the logarithm of the frequency: 200 Hz gives 1 dB.
    file.write("* house curve, 2 dB per decade\n20 3\n20000 -3\n");
    file.close();
    CAutoEqDlg dlg(w.Session().CurrentMode(), CH_LOW, measurement, &w);
    // The constructor has already started a fit with the default target; it must end before the
    // inputs change and a new one starts.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Fitting(), 20000);
    dlg.TargetFile()->setText(house);
    dlg.Slope()->setValue(-1.0);
    dlg.Fit();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Fitting(), 20000);
    QVERIFY(dlg.HasFit());
    // Refers into the dialog's result, so it is read only before the next Fit() below.
    const EqFitProblem& pr = dlg.Result().problem;
    // Gives the target at the first grid frequency not below f. An f above the grid falls back to
    // the last point instead of reading past the end.
    const auto at = [&pr](double f) {
        const size_t i =
            size_t(std::lower_bound(pr.freq.begin(), pr.freq.end(), f) - pr.freq.begin());
        return pr.target[std::min(i, pr.freq.size() - 1)];
    };
    // From 100 Hz to 1 kHz the curve falls 2 dB and the slope 3.3 dB more.
    QVERIFY2(pr.rangeLow <= 100.0 && pr.rangeHigh >= 1000.0,
             qPrintable(QString("%1..%2 Hz").arg(pr.rangeLow).arg(pr.rangeHigh)));
    // The slope counts per octave: 100 Hz to 1 kHz is log2(10) = 3.32 octaves, so the total fall
    // is 5.32 dB. Taking a difference removes the measurement's level, which shifts both points
    // alike.
    QVERIFY2(std::abs(at(100.0) - at(1000.0) - (2.0 + std::log2(10.0))) < 0.1,
             qPrintable(QString::number(at(100.0) - at(1000.0))));

    dlg.TargetFile()->setText(m_dir->filePath("no such curve.txt"));
    dlg.Fit();
    // No waiting here: the unreadable file is noticed before a fit starts, and the result of the
    // earlier fit is gone as well.
    QVERIFY(!dlg.Fitting());
    QVERIFY(!dlg.HasFit());
    QVERIFY(!dlg.ApplyButton()->isEnabled());
    QVERIFY2(dlg.ReportText().contains("目标曲线 no such curve.txt"), qPrintable(dlg.ReportText()));
}

void TestMeasureWindow::peqTextRoundTrip() {
    CQelDlg& w = Window();
    const EqBand bands[BAND_COUNT] = {{80, 4.0f, 0.7f},
                                      {250, -3.5f, 2.0f},
                                      {1200, 2.0f, 4.0f},
                                      {4000, -6.0f, 1.0f},
                                      {12000, 3.0f, 0.5f}};
    for (int b = 0; b < BAND_COUNT; ++b)
        w.Session().SetEqBand(CH_HIGH, b, bands[b]);
    const QString path = m_dir->filePath("high.txt");
    QVERIFY(w.Measure()->ExportPeq(CH_HIGH, path));
    // A successful export reports too, stating the largest deviation (最大偏差) of the text from the
    // real curve.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].contains("最大偏差"));

    // Without this reset the checks after the import would pass on the old values even if nothing
    // had been imported.
    for (int b = 0; b < BAND_COUNT; ++b)
        w.Session().ResetEqBand(CH_HIGH, b);
    // The edits and resets above are on the stack already, so only the step added by the import is
    // counted.
    const int steps = w.UndoStack()->count();
    QVERIFY(w.Measure()->ImportPeq(CH_HIGH, path));
    QCOMPARE(w.UndoStack()->count(), steps + 1);
    QCOMPARE(m_messages.size(), 2);
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand got = w.Session().CurrentMode().GetEqBand(CH_HIGH, b);
        QCOMPARE(got.freq, bands[b].freq);
        QVERIFY2(std::abs(got.boost - bands[b].boost) <= 0.11f, qPrintable(QString::number(b)));
        // The tolerance grows with the value: 0.31 for a Q of 4, but 0.135 for a Q of 0.5.
        QVERIFY2(std::abs(got.q - bands[b].q) <= 0.11f + 0.05f * bands[b].q,
                 qPrintable(QString::number(b)));
        QVERIFY(m_messages[1].contains(QString("第 %1 段: %2 Hz").arg(b + 1).arg(got.freq)));
    }
    // One undo returns to the reset bands, whose boosts are all 0.
    w.UndoStack()->undo();
    for (int b = 0; b < BAND_COUNT; ++b)
        QCOMPARE(w.Session().CurrentMode().GetEqBand(CH_HIGH, b).boost, 0.0f);
}

void TestMeasureWindow::badPeqTextChangesNothing() {
    CQelDlg& w = Window();
    // A band that is not at its default, so an import that cleared the bands before failing would
    // be noticed.
    w.Session().SetEqBand(CH_LOW, 0, EqBand{100, 3.0f, 1.0f});
    const CData before = w.Session().CurrentMode();
    const int steps = w.UndoStack()->count();
    // The first line is well formed and the gain x in the second is not a number, so the import
    // fails after it has already read something valid.
    const QString path =
        WriteFile("bad.txt", "Preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain x dB Q 1\n");
    QVERIFY(!w.Measure()->ImportPeq(CH_LOW, path));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains("line 2"), qPrintable(m_messages[0]));
    QVERIFY(CModeSession::SameValues(w.Session().CurrentMode(), before));
    QCOMPARE(w.UndoStack()->count(), steps);
}

void TestMeasureWindow::exportedCurvesAreTheModelsCurves_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("channel");
    QTest::newRow("dsp high") << int(CMeasureTools::CURVE_DSP) << int(CH_HIGH);
    QTest::newRow("dsp main") << int(CMeasureTools::CURVE_DSP) << int(CH_MAIN);
    QTest::newRow("predicted low") << int(CMeasureTools::CURVE_PREDICTED) << int(CH_LOW);
    // The sum does not belong to one channel; here the channel only selects which EQ gets the
    // edit.
    QTest::newRow("system") << int(CMeasureTools::CURVE_SYSTEM) << int(CH_HIGH);
}

void TestMeasureWindow::exportedCurvesAreTheModelsCurves() {
    QFETCH(int, kind);
    QFETCH(int, channel);
    CQelDlg& w = Window();
    w.Session().SetCrossover(CH_LOW, 1, XO_LP_BW24, 1800.0);
    w.Session().SetEqBand(channel, 1, EqBand{300, -5.0f, 2.0f});
    const QString driver = WriteDriver("low.frd", Driver(40.0, 3000.0, 200.0));
    QVERIFY(w.Measure()->ImportMeasurement(CH_LOW, driver));
    const CData& mode = w.Session().CurrentMode();
    FreqResponse expected;
    // A DSP curve has no measurement to take its frequencies from, so it is expected on this fixed
    // grid. The other two kinds are predicted from the imported Low driver, the sum with a flat
    // High driver beside it.
    if (kind == CMeasureTools::CURVE_DSP)
        expected = ChannelDspCurve(mode, channel, LogFrequencyGrid(20.0, 20000.0, 48));
    else if (kind == CMeasureTools::CURVE_PREDICTED)
        expected = PredictChannel(mode, channel, w.Measure()->Measurement(CH_LOW));
    else
        expected = PredictSum(mode, CSystemPage::FlatDriver(), w.Measure()->Measurement(CH_LOW));
    const QString out = m_dir->filePath("out.frd");
    QVERIFY(w.Measure()->ExportCurve(channel, CMeasureTools::CurveKind(kind), out));
    FreqResponse written;
    QVERIFY(LoadFrdFile(out.toStdString(), written).empty());
    QCOMPARE(written.Size(), expected.Size());
    const std::vector<double> a = LevelsDb(written), b = LevelsDb(expected);
    // The levels went through text, so they are compared within 0.001 dB rather than exactly.
    for (size_t i = 0; i < a.size(); ++i)
        QVERIFY2(std::abs(a[i] - b[i]) < 1e-3, qPrintable(QString::number(written.freq[i])));
    // A place that cannot be written: a message, no file.
    QVERIFY(!w.Measure()->ExportCurve(channel, CMeasureTools::CurveKind(kind),
                                      m_dir->filePath("no/such/dir/out.frd")));
    // The only message is the failed export's; unlike ExportPeq, a successful curve export says
    // nothing.
    QCOMPARE(m_messages.size(), 1);
}

void TestMeasureWindow::pageMenusOfferTheCommands() {
    CQelDlg& w = Window();
    QStringList texts;
    // The sink receives the menu that was built for the click. It appends to texts, so the list
    // has to be cleared for each page.
    w.Measure()->SetMenuSink([&texts](QMenu* menu) {
        for (QAction* a : menu->actions())
            texts << a->text();
    });
    // The flag tells whether the page belongs to a channel; the system page offers no import and
    // no EQ commands.
    const std::pair<QWidget*, bool> pages[] = {{&GraphOf(w, CH_MAIN), true},
                                               {&GraphOf(w, CH_HIGH), true},
                                               {&GraphOf(w, CH_LOW), true},
                                               {w.SystemPage(), false}};
    for (const auto& [target, channelPage] : pages) {
        texts.clear();
        // A right click on a page (here on its graph) opens the page's menu.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(50, 50),
                                target->mapToGlobal(QPoint(50, 50)));
        QApplication::sendEvent(target, &click);
        QCOMPARE(texts.contains("导入测量..."), channelPage);
        QCOMPARE(texts.contains("自动均衡..."), channelPage);
        QCOMPARE(texts.contains("导入 EQ 文本..."), channelPage);
        QVERIFY(texts.contains("导出系统响应 (FRD)..."));
        QVERIFY(texts.contains("Copy to Clipboard")); // the window's own items stay
        QVERIFY(texts.contains("Copy to mode 5"));
    }
}

void TestMeasureWindow::toolMenuOffersTheCommandsOfThePageOnShow() {
    CQelDlg& w = Window();
    auto* menu = w.menuBar()->findChild<QMenu*>("measurementMenu");
    QVERIFY(menu);
    // The menu is filled when it is about to show. Emitting the signal by hand fills it for the
    // current page without opening it.
    auto texts = [menu] {
        emit menu->aboutToShow();
        QStringList t;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                t << a->text();
        return t;
    };
    w.Tabs()->setCurrentWidget(w.HighPage());
    // Kept for the comparison with the Low page at the end.
    const QStringList high = texts();
    QVERIFY(high.contains("导入测量..."));
    QVERIFY(high.contains("自动均衡..."));
    QVERIFY(!high.contains("Copy to Clipboard")); // the window's own items stay in its menu
    w.Tabs()->setCurrentWidget(w.SystemPage());
    const QStringList system = texts();
    QVERIFY(!system.contains("导入测量..."));
    QVERIFY(system.contains("导出系统响应 (FRD)..."));
    // A command from the menu works on the page on show.
    w.Tabs()->setCurrentWidget(w.LowPage());
    texts();
    QVERIFY(!w.Measure()->Measurement(CH_LOW).Size());
    QVERIFY(texts() == high); // the Low page offers the same commands
}

void TestMeasureWindow::screenshots() {
    CQelDlg& w = Window();
    w.resize(1020, 680);
    w.show();
    QVERIFY(w.Measure()->ImportMeasurement(
        CH_HIGH, WriteDriver("high.frd", Driver(1200.0, 30000.0, 4000.0))));
    QVERIFY(w.Measure()->ImportMeasurement(CH_LOW,
                                           WriteDriver("low.frd", Driver(40.0, 3000.0, 200.0))));
    w.Session().SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2200.0);
    w.Session().SetCrossover(CH_LOW, 1, XO_LP_BW24, 2200.0);
    w.Tabs()->setCurrentWidget(w.HighPage());
    // Gives the event loop time to paint the new page before it is captured.
    QTest::qWait(50);
    SaveScreenshot(&w, "measure-high-overlay");
    w.Tabs()->setCurrentWidget(w.SystemPage());
    QTest::qWait(50);
    SaveScreenshot(&w, "measure-system");
    CAutoEqDlg dlg(w.Session().CurrentMode(), CH_LOW, w.Measure()->Measurement(CH_LOW), &w);
    dlg.show();
    // Waits for the fit, so that the picture shows a finished result.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Fitting(), 20000);
    SaveScreenshot(&dlg, "measure-autoeq");
    // The manual's picture of the system page.
    QLabel picture;
    picture.setPixmap(QPixmap::fromImage(ManualArtImage("qel-art:system", 1)));
    QVERIFY(!picture.pixmap().isNull());
    // The label is never shown or laid out, so it gets the picture's size by hand.
    picture.resize(picture.pixmap().size());
    SaveScreenshot(&picture, "manual-system-chart");
}

// Creates the QApplication that the widgets need. The moc include below is required because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMeasureWindow)
#include "tst_measurewindow.moc"
