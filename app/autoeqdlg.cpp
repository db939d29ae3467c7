/*
 * Runs an equaliser fit on a worker thread with limits the user sets, and shows the outcome as a
 * report and curves. Fit copies the inputs into the thread, which posts progress and finally
 * FitEnded to the GUI thread; FitEnded stores m_result, the source of the report, the curves and
 * FittedMode. A stop flag shared with the worker ends a run early, and a generation number lets
 * FitEnded ignore a superseded run. The old thread must be stopped and joined before m_worker is
 * reassigned or destroyed, because std::thread terminates the program if it is still joinable.
 */
#include "autoeqdlg.h"

#include "measurement.h"
#include "prediction.h"
#include "text.h"
#include "textfile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const CText kTitle = QEL_TEXT("CAutoEqDlg", "自动均衡");
const CText kRangeLabel = QEL_TEXT("CAutoEqDlg", "范围 (Hz):");
const CText kLevelLabel = QEL_TEXT("CAutoEqDlg", "目标电平 (dB):");
const CText kFixedLevel = QEL_TEXT("CAutoEqDlg", "固定");
const CText kTargetLabel = QEL_TEXT("CAutoEqDlg", "目标曲线:");
const CText kFlatTarget = QEL_TEXT("CAutoEqDlg", "平直");
const CText kChooseTarget = QEL_TEXT("CAutoEqDlg", "选择目标曲线");
const CText kTargetFilter = QEL_TEXT("CAutoEqDlg", "目标曲线 (*.txt *.frd *.csv);;所有文件 (*)");
const CText kSlopeLabel = QEL_TEXT("CAutoEqDlg", "斜率 (dB/倍频程):");
const CText kBadTarget = QEL_TEXT("CAutoEqDlg", "目标曲线 %1: %2");
const CText kMaxBoostLabel = QEL_TEXT("CAutoEqDlg", "最大提升 (dB):");
const CText kMaxCutLabel = QEL_TEXT("CAutoEqDlg", "最大衰减 (dB):");
const CText kFitButton = QEL_TEXT("CAutoEqDlg", "拟合");
const CText kStopButton = QEL_TEXT("CAutoEqDlg", "停止");
const CText kFitting = QEL_TEXT("CAutoEqDlg", "正在拟合...");
const CText kApplyButton = QEL_TEXT("CAutoEqDlg", "应用");
const CText kBeforeName = QEL_TEXT("CAutoEqDlg", "均衡前");
const CText kAfterName = QEL_TEXT("CAutoEqDlg", "均衡后");
const CText kTargetName = QEL_TEXT("CAutoEqDlg", "目标");
const CText kCannotFit = QEL_TEXT("CAutoEqDlg", "无法拟合: %1");
const CText kReportHead = QEL_TEXT("CAutoEqDlg", "%1 个点, %2..%3 Hz, 目标 %4 dB");
const CText kBefore = QEL_TEXT("CAutoEqDlg", "均衡前: RMS %1 dB, 最大 %2 dB");
const CText kAfter = QEL_TEXT("CAutoEqDlg", "均衡后: RMS %1 dB, 最大 %2 dB");
// ReportText fills these placeholders by number, so its arguments must stay in the order band,
// frequency, gain, Q.
const CText kBand = QEL_TEXT("CAutoEqDlg", "第 %1 段: %2 Hz  %3 dB  Q %4");

// The parts of the chain the fit works on (see eqfit.h): no crossover, no polarity.
unsigned FitParts(int ch) {
    // The main channel counts its own bands alone; every other channel also counts PART_MAIN_EQ
    // and PART_GAIN, so its curves include those stages.
    return ch == CH_MAIN ? unsigned(PART_EQ) : unsigned(PART_MAIN_EQ | PART_EQ | PART_GAIN);
}

// Multiplies each measured value by the chain's response at the same frequency and converts the
// product to dB. The result has one level per entry of m.freq, which lets ShowCurves pair it with
// the measurement's frequencies.
std::vector<double> ChainLevels(const CData& mode, int ch, const FreqResponse& m) {
    const std::vector<Complex> chain = ChainResponse(mode, ch, m.freq, FitParts(ch));
    std::vector<double> db(m.Size());
    for (size_t i = 0; i < m.Size(); ++i)
        db[i] = LevelDb(m.value[i] * chain[i]);
    return db;
}

// Range and decimals go before the value because setValue clamps and rounds to them: with Qt's
// default maximum of 99.99, a value of 20000 would be cut to 99.99. The box has no parent until a
// layout passes it to the dialog.
QDoubleSpinBox* NewSpin(double min, double max, int decimals, double value) {
    auto* s = new QDoubleSpinBox;
    s->setRange(min, max);
    s->setDecimals(decimals);
    s->setValue(value);
    return s;
}

QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

} // namespace

CAutoEqDlg::CAutoEqDlg(const CData& mode, int channel, const FreqResponse& measurement,
                       QWidget* parent)
    : QDialog(parent), m_mode(mode), m_channel(channel), m_measurement(measurement) {
    setWindowTitle(QString(kTitle));
    // The range offered is where the measurement is usable (within the way's crossover band);
    // without one, the measurement's span within 20 Hz..20 kHz.
    double lo = 20.0, hi = 20000.0;
    if (!UsableFitRange(mode, channel, measurement, lo, hi) && measurement.Size() > 1) {
        lo = measurement.freq.front();
        hi = measurement.freq.back();
    }
    // Each end is clamped to the limits of the spin boxes: a span of 5 Hz to 24 kHz becomes 20 Hz
    // to 20 kHz.
    lo = std::clamp(lo, 20.0, 20000.0);
    hi = std::clamp(hi, 20.0, 20000.0);
    m_low = NewSpin(20.0, 20000.0, 0, std::round(lo));
    m_high = NewSpin(20.0, 20000.0, 0, std::round(hi));
    m_useLevel = new QCheckBox(QString(kFixedLevel));
    m_level = NewSpin(-200.0, 200.0, 1, 0.0);
    // The box starts unticked and toggled fires only on a change, so the initial disabled state is
    // set by hand.
    m_level->setEnabled(false);
    m_targetFile = new QLineEdit;
    m_targetFile->setPlaceholderText(QString(kFlatTarget));
    m_targetFile->setClearButtonEnabled(true);
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setToolTip(QString(kChooseTarget));
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, QString(kChooseTarget), m_targetFile->text(), QString(kTargetFilter));
        // Cancelling the file dialog returns an empty string, and the path already entered is
        // kept.
        if (!file.isEmpty())
            m_targetFile->setText(file);
    });
    m_slope = NewSpin(-kMaxSlopeDbPerOctave, kMaxSlopeDbPerOctave, 1, 0.0);
    m_maxBoost = NewSpin(0.0, 20.0, 1, 6.0);
    m_maxCut = NewSpin(-20.0, 0.0, 1, -12.0);
    connect(m_useLevel, &QCheckBox::toggled, m_level, &QWidget::setEnabled);

    auto* range = new QHBoxLayout;
    range->addWidget(m_low);
    range->addWidget(new QLabel(QStringLiteral("–")));
    range->addWidget(m_high);
    auto* level = new QHBoxLayout;
    level->addWidget(m_useLevel);
    level->addWidget(m_level);
    auto* target = new QHBoxLayout;
    target->addWidget(m_targetFile, 1);
    target->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(QString(kRangeLabel), range);
    form->addRow(QString(kTargetLabel), target);
    form->addRow(QString(kSlopeLabel), m_slope);
    form->addRow(QString(kLevelLabel), level);
    form->addRow(QString(kMaxBoostLabel), m_maxBoost);
    form->addRow(QString(kMaxCutLabel), m_maxCut);

    m_report = new QLabel;
    m_report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_report->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* top = new QHBoxLayout;
    top->addLayout(form);
    top->addSpacing(16);
    top->addWidget(m_report, 1);

    auto* buttons = new QDialogButtonBox;
    // ActionRole does not emit accepted, so this button leaves the dialog open; the AcceptRole of
    // Apply closes it.
    m_fit = buttons->addButton(QString(kFitButton), QDialogButtonBox::ActionRole);
    m_apply = buttons->addButton(QString(kApplyButton), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    // The same button starts a fit and stops the one running.
    connect(m_fit, &QPushButton::clicked, this, [this] {
        if (m_running)
            StopFit();
        else
            Fit();
    });
    m_progress = new QProgressBar;
    m_progress->setRange(0, 100);
    m_progress->setFormat(QString(kFitting));
    m_progress->setVisible(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_graph.setMinimumSize(640, 300);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    // The graph is a member, not a heap object. It is destroyed before the QDialog base deletes
    // its children and takes itself off the child list, so it is not deleted twice.
    layout->addWidget(&m_graph, 1);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);
    // The size is fixed before the window exists: a platform window may refuse later changes.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // With SetNoConstraint the layout no longer imposes a minimum size on the dialog, so it is set
    // here.
    setMinimumSize(layout->minimumSize());
    // Takes the larger value per dimension: a hint of 700 x 600 opens at 760 x 600.
    resize(layout->sizeHint().expandedTo(QSize(760, 520)));
    // The first fit starts with the default settings. It comes last because Fit uses the buttons,
    // the progress bar, the report and the graph.
    Fit();
}

// The worker uses this to post its calls, so the members must outlive it. The join lasts until the
// fit notices the stop flag.
CAutoEqDlg::~CAutoEqDlg() {
    StopFit();
    if (m_worker.joinable())
        m_worker.join();
}

// Takes a snapshot of the fields on the GUI thread, so the worker does not touch widgets. A path
// of blanks counts as no target; targetCurve itself is not filled here but by LoadTarget.
EqFitOptions CAutoEqDlg::Options() const {
    EqFitOptions o;
    o.rangeLow = m_low->value();
    o.rangeHigh = m_high->value();
    o.maxBoost = m_maxBoost->value();
    o.maxCut = m_maxCut->value();
    o.useLevel = m_useLevel->isChecked();
    o.level = m_level->value();
    o.slopeDbPerOctave = m_slope->value();
    o.useTargetCurve = !m_targetFile->text().trimmed().isEmpty();
    return o;
}

// Returns an empty string on success, otherwise a message with the file name and the reason.
// Parsing is tried only after a successful read.
QString CAutoEqDlg::LoadTarget(FreqResponse& curve) const {
    const QString path = m_targetFile->text().trimmed();
    std::string text;
    std::string error = ReadTextFile(path.toStdString(), text);
    if (error.empty())
        error = ParseFrd(text, curve);
    return error.empty()
               ? QString()
               : QString(kBadTarget).arg(QFileInfo(path).fileName(), QString::fromStdString(error));
}

void CAutoEqDlg::Fit() {
    StopFit();
    if (m_worker.joinable())
        m_worker.join(); // stopped: ends within one step of the fit
    EqFitOptions options = Options();
    if (options.useTargetCurve) {
        const QString error = LoadTarget(options.targetCurve);
        if (!error.isEmpty()) {
            // A target that can't be loaded also discards the previous result, so the report and
            // the result agree on the error.
            m_result = EqFitResult();
            m_result.error = error.toStdString();
            m_fitted = false;
            m_apply->setEnabled(false);
            m_report->setText(QString(kCannotFit).arg(error));
            ShowCurves();
            return;
        }
    }
    // If the end of run 1 is still queued when run 2 starts, it arrives with generation 1 against
    // 2 and FitEnded drops it.
    const int generation = ++m_generation;
    // Each run gets its own flag, so a stop meant for an earlier run can't end this one. Shared
    // ownership keeps it alive for the worker after m_stop is reset.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stop = stop;
    ShowFitting(true);
    // The worker owns copies of everything it reads; it reaches the dialog only through queued
    // calls, which Qt drops if the dialog is gone (the destructor joins the worker first).
    m_worker = std::thread([this, generation, stop, mode = m_mode, channel = m_channel,
                            measurement = m_measurement, options] {
        int shown = -1;
        const EqFitResult result =
            FitChannelEq(mode, channel, measurement, options, [&](double fraction) {
                // Only a change of whole percent is posted: 0.421 and 0.428 both give 42 and cause
                // one call. Starting shown at -1 lets 0 through.
                const int percent = int(fraction * 100.0);
                if (percent != shown) {
                    shown = percent;
                    QMetaObject::invokeMethod(
                        this, [this, percent] { m_progress->setValue(percent); },
                        Qt::QueuedConnection);
                }
                return !stop->load();
            });
        // Posted after all progress calls from the same thread, so Qt delivers it after them and
        // no late percentage follows the end.
        QMetaObject::invokeMethod(
            this, [this, result, generation] { FitEnded(result, generation); },
            Qt::QueuedConnection);
    });
}

// Only sets the flag and returns at once; without a run it does nothing. The button keeps its stop
// role until FitEnded arrives.
void CAutoEqDlg::StopFit() {
    if (m_stop)
        m_stop->store(true);
}

void CAutoEqDlg::FitEnded(const EqFitResult& result, int generation) {
    if (generation != m_generation)
        return; // a later fit has started meanwhile
    // The worker has posted its last call by now, so this join hardly waits.
    if (m_worker.joinable())
        m_worker.join();
    // A fit stopped by the user shows nothing new, also when it ended before it saw the request.
    const bool stopped = result.cancelled || (m_stop && m_stop->load());
    m_stop.reset();
    // Done before the check for a stop, so that a cancelled run also restores the button and hides
    // the bar.
    ShowFitting(false);
    if (stopped)
        return; // the last result stays
    m_result = result;
    m_fitted = true;
    // Without a fixed level the field shows the mean level the fit aimed at.
    if (m_result.error.empty() && !m_useLevel->isChecked())
        m_level->setValue(m_result.problem.level);
    // ShowFitting set this button from the previous result, so it is evaluated again for the new
    // one.
    m_apply->setEnabled(HasFit());
    m_report->setText(ReportText());
    ShowCurves();
}

void CAutoEqDlg::ShowFitting(bool running) {
    m_running = running;
    m_fit->setText(QString(running ? kStopButton : kFitButton));
    m_progress->setValue(0);
    m_progress->setVisible(running);
    // Nothing half-fitted can be applied.
    m_apply->setEnabled(!running && HasFit());
}

// Writes the fitted bands into a copy. m_mode keeps the original bands, which the "before" curve
// needs; without a fit the copy is unchanged.
CData CAutoEqDlg::FittedMode() const {
    CData m(m_mode);
    if (HasFit())
        for (int b = 0; b < BAND_COUNT; ++b)
            m.SetEqBand(m_channel, b, m_result.bands[b].freq, m_result.bands[b].boost,
                        m_result.bands[b].q);
    return m;
}

QString CAutoEqDlg::ReportText() const {
    if (!m_result.error.empty())
        return QString(kCannotFit).arg(QString::fromStdString(m_result.error));
    const EqFitProblem& pr = m_result.problem;
    QStringList lines;
    // Each arg call fills the lowest placeholders left: first the point count, then low end, high
    // end and level.
    lines << QString(kReportHead)
                 .arg(pr.freq.size())
                 .arg(Fixed(pr.rangeLow, 0), Fixed(pr.rangeHigh, 0), Fixed(pr.level, 1));
    lines << QString(kBefore).arg(Fixed(m_result.before.rms, 2), Fixed(m_result.before.max, 2));
    lines << QString(kAfter).arg(Fixed(m_result.after.rms, 2), Fixed(m_result.after.max, 2));
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand& e = m_result.bands[b];
        lines << QString(kBand).arg(b + 1).arg(e.freq).arg(Fixed(e.boost, 1), Fixed(e.q, 1));
    }
    return lines.join('\n');
}

void CAutoEqDlg::ShowCurves() {
    std::vector<CurveSeries> curves;
    curves.push_back({QString(kBeforeName), QColor(120, 120, 120), m_measurement.freq,
                      ChainLevels(m_mode, m_channel, m_measurement), Qt::DashLine});
    if (HasFit()) {
        curves.push_back({QString(kAfterName), QColor(214, 96, 0), m_measurement.freq,
                          ChainLevels(FittedMode(), m_channel, m_measurement)});
        // The target is drawn on the fit's own frequencies, as its levels belong to those and not
        // to the measurement's points.
        const EqFitProblem& pr = m_result.problem;
        curves.push_back(
            {QString(kTargetName), QColor(0, 140, 60), pr.freq, pr.target, Qt::DotLine});
    }
    // The value axis is centred on the target, 60 dB tall.
    const double centre = HasFit() ? std::round(m_result.problem.level / 10.0) * 10.0 : 0.0;
    // A level of 87.4 dB rounds to a centre of 90, so the axis runs from 60 to 120; without a fit
    // it runs from -30 to 30.
    m_graph.SetValueAxis(centre - 30.0, centre + 30.0, 6, QStringLiteral("dB"));
    m_graph.SetCurves(std::move(curves));
}
