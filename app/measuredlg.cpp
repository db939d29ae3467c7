/*
 * Measures a frequency response, either point by point with the speaker's oscillator or with a
 * sweep played through an audio output. Start checks the entries, first silences the other way if
 * a single driver is measured, and then StartMethod opens the input for a run or starts the sweep
 * thread. Silencing and oscillator steps share one waiting state, which StepAnswered ends when the
 * link has drained, dropped or timed out. A good result passes through TakeResult and accepts the
 * dialog; failures and cancelling end in Stop. GiveBack undoes the silencing on these paths and in
 * the destructor. Widgets are touched on the GUI thread only, so the sweep thread posts its calls
 * there.
 */
#include "measuredlg.h"

#include "audiodevices.h"
#include "modeframes.h"
#include "modesession.h"
#include "paramtable.h"
#include "prediction.h"
#include "speakerlink.h"
#include "stationdlg.h"
#include "text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const CText kTitle = QEL_TEXT("CMeasureDlg", "测量");
const CText kWayLabel = QEL_TEXT("CMeasureDlg", "测量对象:");
const CText kWayHigh = QEL_TEXT("CMeasureDlg", "高音单元 (低音静音)");
const CText kWayLow = QEL_TEXT("CMeasureDlg", "低音单元 (高音静音)");
const CText kWaySpeaker = QEL_TEXT("CMeasureDlg", "整个音箱");
const CText kSilencing = QEL_TEXT("CMeasureDlg", "正在静音%1 (增益最小, 分频关闭)...");
const CText kSilenceFailed = QEL_TEXT("CMeasureDlg", "音箱没有静音%1, 无法单独测量.");
const CText kGivenBack = QEL_TEXT("CMeasureDlg", "%1已恢复.");
const CText kHighWay = QEL_TEXT("CMeasureDlg", "高音");
const CText kLowWay = QEL_TEXT("CMeasureDlg", "低音");
const CText kDriverRange =
    QEL_TEXT("CMeasureDlg", "单元响应: %1 - %2 Hz (之外的处理衰减超过 %3 dB)");
const CText kTooLittle =
    QEL_TEXT("CMeasureDlg", "这一路的处理在测量范围内衰减太多, 无法得出单元响应");
const CText kHoldsAbove = QEL_TEXT(
    "CMeasureDlg", "时间窗 %1 ms 截断了 %2 Hz 以下的响应 (窗末仍在振荡): 曲线自 %2 Hz 起有效");
const CText kInputLabel = QEL_TEXT("CMeasureDlg", "音频输入:");
const CText kRangeLabel = QEL_TEXT("CMeasureDlg", "范围 (Hz):");
const CText kPerOctaveLabel = QEL_TEXT("CMeasureDlg", "每倍频程点数:");
const CText kLevelLabel = QEL_TEXT("CMeasureDlg", "振荡器电平 (dB):");
const CText kCalLabel = QEL_TEXT("CMeasureDlg", "校准文件:");
const CText kBrowse = QEL_TEXT("CMeasureDlg", "浏览...");
const CText kCalFilter = QEL_TEXT("CMeasureDlg", "校准文件 (*.txt *.cal *.frd);;所有文件 (*)");
const CText kOffsetLabel = QEL_TEXT("CMeasureDlg", "电平偏移 (dB):");
const CText kStart = QEL_TEXT("CMeasureDlg", "开始");
const CText kStop = QEL_TEXT("CMeasureDlg", "停止");
const CText kMethodLabel = QEL_TEXT("CMeasureDlg", "方法:");
const CText kOscillatorMethod = QEL_TEXT("CMeasureDlg", "振荡器");
const CText kSweepMethod = QEL_TEXT("CMeasureDlg", "扫频");
const CText kOscillatorText =
    QEL_TEXT("CMeasureDlg", "音箱的振荡器逐点发出正弦, 由麦克风测量电平. 音箱须已连接.");
const CText kSweepText =
    QEL_TEXT("CMeasureDlg", "扫频信号从音频输出送入音箱的输入, 由麦克风录音, 得到电平和相位.");
const CText kOutputLabel = QEL_TEXT("CMeasureDlg", "音频输出:");
const CText kSweepLevelLabel = QEL_TEXT("CMeasureDlg", "扫频电平 (dBFS):");
const CText kGateLabel = QEL_TEXT("CMeasureDlg", "时间窗 (ms):");
const CText kGateAuto = QEL_TEXT("CMeasureDlg", "自动");
const CText kNoOutput = QEL_TEXT("CMeasureDlg", "没有音频输出设备.");
const CText kSweeping = QEL_TEXT("CMeasureDlg", "正在扫频...");
const CText kSweepDone = QEL_TEXT("CMeasureDlg", "录音峰值 %1 dBFS, 脉冲响应峰值在 %2 ms 之后");
const CText kSweepGate = QEL_TEXT("CMeasureDlg", "%1 次扫频, 时间窗 %2 ms");
const CText kNoInput = QEL_TEXT("CMeasureDlg", "没有音频输入设备.");
const CText kNotConnected = QEL_TEXT("CMeasureDlg", "音箱未连接, 无法测量.");
const CText kBadRange = QEL_TEXT("CMeasureDlg", "范围的下限必须低于上限.");
const CText kCalFailed = QEL_TEXT("CMeasureDlg", "无法读取校准文件:\n%1\n\n%2");
const CText kOpening = QEL_TEXT("CMeasureDlg", "正在打开音频输入 %1...");
const CText kInputFailed = QEL_TEXT("CMeasureDlg", "音频输入无法打开: %1");
const CText kMeasuring = QEL_TEXT("CMeasureDlg", "正在测量 %1/%2");
const CText kPoint = QEL_TEXT("CMeasureDlg", "%1 Hz: %2 dB, THD %3 %");
const CText kBelowNoise = QEL_TEXT("CMeasureDlg", " (低于噪声)");
const CText kNotSteady = QEL_TEXT("CMeasureDlg", " (不稳定)");
const CText kTryAgain = QEL_TEXT("CMeasureDlg", ", 再测一次");
const CText kLeftOutPoint = QEL_TEXT("CMeasureDlg", ", 不计入结果");
const CText kPartial = QEL_TEXT("CMeasureDlg", "保留部分结果 (略去测不准的点)");
const CText kLeftOut = QEL_TEXT("CMeasureDlg", "部分结果, 略去: %1");
const CText kPathDelay = QEL_TEXT("CMeasureDlg", "声音路径延迟 %1 ms");
const CText kCancelled = QEL_TEXT("CMeasureDlg", "测量已取消.");
const CText kFailed = QEL_TEXT("CMeasureDlg", "测量失败: %1");
const CText kNoAnswer = QEL_TEXT("CMeasureDlg", "音箱没有应答");
const CText kDescription = QEL_TEXT("CMeasureDlg", "振荡器 %1 dB, 音频输入 %2");
const CText kSweepDescription =
    QEL_TEXT("CMeasureDlg", "扫频 %1 dBFS, 音频输出 %2, 音频输入 %3, 时间窗 %4 ms");

// A step the speaker has not acknowledged after this long has failed (three tries of every
// frame take at most about a second).
constexpr int kStepTimeoutMs = 5000;

// The devices of one direction, the one named (or else the default) chosen; each item's data is
// the device's id.
QComboBox* DeviceBox(CAudioDevices::Direction direction, const QString& wanted) {
    auto* box = new QComboBox;
    const std::vector<AudioDeviceEntry> devices = CAudioDevices::List(direction);
    // Match gives an index into devices, which is also the index in the box because the items are
    // added in the same order.
    const int chosen = CAudioDevices::Match(direction, devices, wanted);
    const int fallback = CAudioDevices::Match(direction, devices, QString());
    for (const AudioDeviceEntry& e : devices)
        box->addItem(e.description.isEmpty() ? e.id : e.description, e.id);
    // A remembered device that is gone gives way to the default. If there is no default either,
    // the negative index leaves nothing selected.
    box->setCurrentIndex(chosen >= 0 ? chosen : fallback);
    return box;
}

QSpinBox* NewSpin(int min, int max, int value) {
    auto* s = new QSpinBox;
    // The range must come first: a new spin box allows 0 to 99, so a value of 20000 set before it
    // would be cut to 99.
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

} // namespace

CMeasureDlg::CMeasureDlg(CModeSession& session, CSpeakerLink& link, MeasuredWay way,
                         QWidget* parent)
    : QDialog(parent), m_session(session), m_link(link) {
    setWindowTitle(QString(kTitle));
    const auto settings = ProgramSettings();
    settings->beginGroup("measure");

    m_method = new QComboBox;
    m_method->addItem(QString(kOscillatorMethod));
    m_method->addItem(QString(kSweepMethod));
    // The box index is compared with METHOD_SWEEP elsewhere and is what SaveOptions stores, so the
    // order of the two items must match the method values. Any other stored number selects the
    // oscillator.
    m_method->setCurrentIndex(settings->value("method", 0).toInt() == METHOD_SWEEP ? 1 : 0);
    m_way = new QComboBox;
    m_way->addItem(QString(kWayHigh), int(WAY_HIGH));
    m_way->addItem(QString(kWayLow), int(WAY_LOW));
    m_way->addItem(QString(kWaySpeaker), int(WAY_SPEAKER));
    // findData gives -1 for a way that is not in the list; max turns that into the first item.
    m_way->setCurrentIndex(std::max(0, m_way->findData(int(way))));
    m_input = DeviceBox(CAudioDevices::INPUT, settings->value("input").toString());
    m_output = DeviceBox(CAudioDevices::OUTPUT, settings->value("output").toString());
    m_sweepLevel = NewSpin(-60, 0, settings->value("sweepLevel", -12).toInt());
    // 0: the gate follows the response.
    m_gate = NewSpin(0, 2000, settings->value("gate", 0).toInt());
    // Shown in place of the number at the minimum, which is 0.
    m_gate->setSpecialValueText(QString(kGateAuto));

    // The oscillator's own limits bound the boxes, so a stored value outside them is clamped on
    // loading. The frequency limits hold for the sweep as well.
    const ParamRange& freq = RangeOf(ParamKind::OSC_FREQ);
    const ParamRange& level = RangeOf(ParamKind::OSC_LEVEL);
    m_low = NewSpin(int(freq.min), int(freq.max), settings->value("low", 20).toInt());
    m_high = NewSpin(int(freq.min), int(freq.max), settings->value("high", 20000).toInt());
    m_perOctave = NewSpin(1, 48, settings->value("perOctave", 6).toInt());
    m_level = NewSpin(int(level.min), int(level.max), settings->value("level", -20).toInt());
    m_calFile = new QLineEdit(settings->value("calibration").toString());
    m_offset = new QDoubleSpinBox;
    m_offset->setRange(-100.0, 100.0);
    m_offset->setDecimals(1);
    m_offset->setValue(settings->value("offset", 0.0).toDouble());
    m_partial = new QCheckBox(QString(kPartial));
    m_partial->setChecked(settings->value("partial", false).toBool());
    m_browse = new QPushButton(QString(kBrowse));
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, QString(), m_calFile->text(), QString(kCalFilter));
        // An empty path means the file dialog was cancelled; the file entered before stays.
        if (!path.isEmpty())
            m_calFile->setText(path);
    });

    auto* range = new QHBoxLayout;
    range->addWidget(m_low);
    range->addWidget(new QLabel(QStringLiteral("–")));
    range->addWidget(m_high);
    auto* cal = new QHBoxLayout;
    cal->addWidget(m_calFile, 1);
    cal->addWidget(m_browse);
    auto* form = new QFormLayout;
    // Kept because ShowMethod hides and shows whole rows, label included.
    m_form = form;
    form->addRow(QString(kWayLabel), m_way);
    form->addRow(QString(kMethodLabel), m_method);
    form->addRow(QString(kOutputLabel), m_output);
    form->addRow(QString(kInputLabel), m_input);
    form->addRow(QString(kRangeLabel), range);
    form->addRow(QString(kPerOctaveLabel), m_perOctave);
    form->addRow(QString(kLevelLabel), m_level);
    form->addRow(QString(), m_partial);
    form->addRow(QString(kSweepLevelLabel), m_sweepLevel);
    form->addRow(QString(kGateLabel), m_gate);
    form->addRow(QString(kCalLabel), cal);
    form->addRow(QString(kOffsetLabel), m_offset);

    m_log = new QPlainTextEdit;
    m_log->setReadOnly(true);
    m_log->setMinimumWidth(260);
    auto* top = new QHBoxLayout;
    top->addLayout(form);
    top->addSpacing(12);
    top->addWidget(m_log, 1);

    m_state = new QLabel;
    m_state->setWordWrap(true);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    auto* buttons = new QDialogButtonBox;
    m_start = buttons->addButton(QString(kStart), QDialogButtonBox::ActionRole);
    m_close = buttons->addButton(QDialogButtonBox::Cancel);
    // One button starts and stops; Measuring() tells which of the two it stands for.
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (Measuring())
            Cancel();
        else
            Start();
    });
    // Goes to the dialog's own reject, which puts off closing until a running measurement has
    // ended.
    connect(buttons, &QDialogButtonBox::rejected, this, &CMeasureDlg::reject);

    m_graph.setMinimumSize(560, 240);
    m_graph.SetValueAxis(-60.0, 0.0, 6, QStringLiteral("dB"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    // The graph is a member, not a heap object. It is destroyed before the QWidget base class
    // deletes the children, and takes itself off the parent's list then, so it is not deleted
    // twice.
    layout->addWidget(&m_graph, 1);
    layout->addWidget(m_state);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);
    // The layout no longer sets the dialog's size limits, so the minimum is set by hand here,
    // before ShowMethod hides rows for the first time.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(layout->minimumSize());
    resize(layout->sizeHint().expandedTo(QSize(760, 560)));

    m_stepTimer.setSingleShot(true);
    m_stepTimer.setInterval(kStepTimeoutMs);
    // A timeout counts as a refused step.
    connect(&m_stepTimer, &QTimer::timeout, this, [this] {
        if (m_waitingStep)
            StepAnswered(false);
    });
    connect(&m_link, &CSpeakerLink::SyncChanged, this, &CMeasureDlg::OnSync);
    // A lost link fails the waiting step at once instead of after the timeout.
    connect(&m_link, &CSpeakerLink::ConnectionChanged, this, [this](bool connected) {
        if (!connected && m_waitingStep)
            StepAnswered(false);
        // The speaker gets the whole mode on show when it comes back.
        if (!connected)
            m_silenced = false;
    });
    // Opening the input ends in Started or Failed. Both are heeded only while measuring and before
    // a run exists, so a signal after cancelling starts nothing and a repeated one does not
    // replace the run.
    connect(&m_capture, &CAudioCapture::Started, this, [this] {
        if (Measuring() && !m_run)
            StartRun();
    });
    connect(&m_capture, &CAudioCapture::Failed, this, [this](int, const QString& text) {
        if (Measuring() && !m_run)
            Stop(QString(kInputFailed).arg(text));
    });
    connect(m_method, &QComboBox::currentIndexChanged, this, [this] { ShowMethod(); });
    // The box was set before the connection was made, so the first update is called by hand.
    ShowMethod();
}

void CMeasureDlg::ShowMethod() {
    const bool sweep = m_method->currentIndex() == METHOD_SWEEP;
    m_form->setRowVisible(m_output, sweep);
    m_form->setRowVisible(m_level, !sweep);
    m_form->setRowVisible(m_partial, !sweep);
    m_form->setRowVisible(m_sweepLevel, sweep);
    m_form->setRowVisible(m_gate, sweep);
    // A missing input is reported first because both methods need it; a missing output matters
    // only for the sweep.
    m_state->setText(m_input->count() == 0             ? QString(kNoInput)
                     : sweep && m_output->count() == 0 ? QString(kNoOutput)
                     : sweep                           ? QString(kSweepText)
                                                       : QString(kOscillatorText));
}

// The sweep thread uses this object, so it is told to stop and joined before anything else goes;
// this waits until the sweep has noticed the flag. Calls it has already posted are dropped by Qt
// together with the dialog. The run holds a reference to the capture and is therefore destroyed
// before the capture is stopped.
CMeasureDlg::~CMeasureDlg() {
    m_cancelSweep = true;
    if (m_sweep.joinable())
        m_sweep.join();
    GiveBack();
    // Closed while measuring (the window goes): the oscillator does not stay on.
    if (Measuring() && m_run)
        m_session.SetOscillatorOn(false);
    m_run.reset();
    m_capture.Stop();
}

QString CMeasureDlg::StateText() const {
    return m_state->text();
}

QString CMeasureDlg::LogText() const {
    return m_log->toPlainText();
}

// The button's text is the state itself, and SetBusy alone changes it. The translations of the two
// texts must therefore differ in every language.
bool CMeasureDlg::Measuring() const {
    return m_start->text() == QString(kStop);
}

// Locking the controls is more than cosmetic: StartMethod, OnSweepDone and OnFinished read some of
// them again later and rely on finding the values the measurement began with.
void CMeasureDlg::SetBusy(bool busy) {
    m_start->setText(busy ? QString(kStop) : QString(kStart));
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_way, m_method, m_input, m_output, m_low, m_high, m_perOctave, m_level, m_partial,
             m_sweepLevel, m_gate, m_calFile, m_offset, m_browse})
        w->setEnabled(!busy);
}

void CMeasureDlg::Log(const QString& line) {
    m_log->appendPlainText(line);
}

// A refusal leaves the previous result and the stored options untouched, since they are changed
// only after the last check. True means the measurement was begun; a later failure shows up
// through Stop.
bool CMeasureDlg::Start() {
    if (Measuring())
        return false;
    const auto refuse = [this](const QString& why) {
        m_state->setText(why);
        return false;
    };
    if (m_input->count() == 0)
        return refuse(QString(kNoInput));
    const bool sweep = m_method->currentIndex() == METHOD_SWEEP;
    if (sweep && m_output->count() == 0)
        return refuse(QString(kNoOutput));
    if (m_low->value() >= m_high->value())
        return refuse(QString(kBadRange));
    const MeasuredWay way = MeasuredWay(m_way->currentData().toInt());
    const bool alone = way == WAY_HIGH || way == WAY_LOW;
    // The oscillator sits in the speaker, so it needs the link. A sweep of the whole speaker works
    // without it, but a sweep of one way does not, because the other has to be silenced.
    if ((!sweep || alone) && !m_link.IsConnected())
        return refuse(QString(kNotConnected));
    OscillatorMeasureSettings s;
    s.f1 = m_low->value();
    s.f2 = m_high->value();
    s.perOctave = m_perOctave->value();
    s.levelDb = m_level->value();
    s.offsetDb = m_offset->value();
    s.partial = m_partial->isChecked();
    const QString calPath = m_calFile->text().trimmed();
    if (!calPath.isEmpty()) {
        // The loader returns an error text, empty on success.
        const std::string err = LoadCalibrationFile(calPath.toStdString(), s.cal);
        if (!err.empty())
            return refuse(QString(kCalFailed).arg(calPath, QString::fromStdString(err)));
        s.calibrated = true;
    }
    m_settings = s;
    SaveOptions();
    // The previous run has to go here: the Started handler creates a new one only while m_run is
    // null.
    m_run.reset();
    m_result = FreqResponse();
    m_heard = FreqResponse();
    m_description.clear();
    m_log->clear();
    m_progress->setValue(0);
    // What the speaker plays while it is measured: the mode on show, when the link holds it.
    m_knowsMode = m_link.IsConnected();
    // A copy, so that the driver response is later worked out from the processing at the start and
    // not from edits made meanwhile.
    m_mode = m_session.CurrentMode();
    m_modeIndex = m_session.CurrentIndex();
    m_info = MeasurementInfo();
    m_info.way = way;
    m_info.hasProcessing = m_knowsMode;
    m_info.processing = m_mode;
    // Counted from 1, with 0 for unknown: index 0 is stored as mode 1.
    m_info.mode = m_knowsMode ? m_modeIndex + 1 : 0;
    m_info.calibration = calPath.toStdString();
    m_info.offsetDb = s.offsetDb;
    m_info.input = m_input->currentData().toString().toStdString();
    ShowCurve();
    // Must precede StartMethod and the push: the handlers act only while Measuring() holds, and a
    // failure there calls Stop, which releases the controls again.
    SetBusy(true);
    if (!alone) {
        StartMethod();
        return true;
    }
    m_other = way == WAY_HIGH ? CH_LOW : CH_HIGH;
    const QString other = QString(m_other == CH_HIGH ? kHighWay : kLowWay);
    m_state->setText(QString(kSilencing).arg(other));
    Log(m_state->text());
    // Set before the push, so that GiveBack also restores the way when only part of the frames got
    // through.
    m_silenced = true;
    PushAndWait(WaySilenceFrames(m_other), [this, other](bool taken) {
        if (!Measuring())
            return;
        if (!taken) {
            Stop(QString(kSilenceFailed).arg(other));
            return;
        }
        StartMethod();
    });
    return true;
}

// Reached directly from Start, or from the push callback once the other way is silent. For the
// oscillator it only opens the input; the run begins when the capture reports Started.
void CMeasureDlg::StartMethod() {
    if (m_method->currentIndex() == METHOD_SWEEP) {
        StartSweep();
        return;
    }
    const QString input = m_input->currentData().toString();
    m_state->setText(QString(kOpening).arg(input));
    if (!m_capture.Start(input))
        Stop(QString(kInputFailed).arg(m_capture.ErrorText()));
}

// Pushes frames and calls done once with whether the speaker took them; Stop drops the callback
// uncalled. The waiting state is set up before the first Push so that a sync report sent during
// the pushes is not missed.
void CMeasureDlg::PushAndWait(const std::vector<CPack>& frames, std::function<void(bool)> done) {
    m_waitingStep = true;
    m_sawPending = false;
    m_afterPush = std::move(done);
    if (!m_link.IsConnected()) {
        // Queued, so that done does not run inside this call: Start returns to its caller before
        // the failure is handled.
        QMetaObject::invokeMethod(
            this, [this] { StepAnswered(false); }, Qt::QueuedConnection);
        return;
    }
    m_stepTimer.start();
    for (const CPack& frame : frames)
        m_link.Push(frame);
}

// Several endings call this, some one after another; the flag lets only the first one push. It
// does not wait for an answer, so it can also be used in the destructor.
void CMeasureDlg::GiveBack() {
    if (!m_silenced)
        return;
    m_silenced = false;
    // The mode on show now: an edit made meanwhile is what the speaker is to play.
    for (const CPack& frame : WayRestoreFrames(m_session.CurrentMode(), m_other))
        m_link.Push(frame);
    Log(QString(kGivenBack).arg(QString(m_other == CH_HIGH ? kHighWay : kLowWay)));
}

// For the whole speaker the result is the curve as heard. For a single way DriverResponse takes
// the processing of that way in m_mode out of it. That can leave few points or none, so the
// callers check the size afterwards. m_heard keeps the heard curve in either case.
void CMeasureDlg::TakeResult(const FreqResponse& heard) {
    m_heard = heard;
    m_info.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    m_info.curve = CURVE_HEARD;
    m_result = heard;
    if (m_info.way != WAY_HIGH && m_info.way != WAY_LOW)
        return;
    const int ch = m_info.way == WAY_HIGH ? CH_HIGH : CH_LOW;
    std::vector<double> leftOut;
    m_result = DriverResponse(m_mode, ch, heard, &leftOut);
    m_info.curve = CURVE_DRIVER;
    // Two points are needed for a range; front and back would be undefined on an empty curve.
    if (m_result.Size() >= 2 && !leftOut.empty())
        Log(QString(kDriverRange)
                .arg(m_result.freq.front(), 0, 'f', 0)
                .arg(m_result.freq.back(), 0, 'f', 0)
                .arg(kDriverFloorDb, 0, 'f', 0));
}

void CMeasureDlg::StartSweep() {
    SweepMeasureSettings s;
    s.output = m_output->currentData().toString();
    s.input = m_input->currentData().toString();
    // Copies only the MeasureRange part of the settings made in Start. The sweep has a level box
    // of its own, read after this.
    static_cast<MeasureRange&>(s) = m_settings;
    s.levelDb = m_sweepLevel->value();
    s.gateMs = m_gate->value();
    m_info.method = "sweep";
    m_info.levelDb = s.levelDb;
    m_info.levelUnit = "dBFS";
    m_info.output = s.output.toStdString();
    m_state->setText(QString(kSweeping));
    m_cancelSweep = false;
    // Assigning to a std::thread that is still joinable ends the program.
    if (m_sweep.joinable())
        m_sweep.join();
    // The settings are captured by value because the thread outlives this function.
    m_sweep = std::thread([this, s] {
        const SweepMeasureResult result = MeasureWithSweep(s, &m_cancelSweep, [this](int percent) {
            // Called from the sweep thread with the dialog as context, so Qt queues the lambda to
            // the GUI thread; widgets must not be touched from here directly.
            QMetaObject::invokeMethod(this, [this, percent] { m_progress->setValue(percent); });
        });
        QMetaObject::invokeMethod(this, [this, result] { OnSweepDone(result); });
    });
}

// Runs on the GUI thread as the last call the sweep thread posts, so the join is short. It also
// makes m_sweep no longer joinable, which is how Cancel tells a running sweep from none.
void CMeasureDlg::OnSweepDone(const SweepMeasureResult& result) {
    if (m_sweep.joinable())
        m_sweep.join();
    GiveBack();
    if (result.cancelled) {
        Stop(QString(kCancelled));
        // The user asked to close during the sweep; reject() put it off until now.
        if (m_closeWhenDone)
            QDialog::reject();
        return;
    }
    // An empty response is the sign of failure, with the reason in error.
    if (result.response.Size() == 0) {
        Stop(QString(kFailed).arg(result.error));
        return;
    }
    Log(QString(kSweepDone).arg(result.recordedPeakDb, 0, 'f', 1).arg(result.delayMs, 0, 'f', 1));
    Log(QString(kSweepGate).arg(result.sweeps).arg(result.gateMs, 0, 'f', 0));
    // 0 means the time window set no lower limit worth reporting.
    if (result.holdsAboveHz > 0.0)
        Log(QString(kHoldsAbove).arg(result.gateMs, 0, 'f', 0).arg(result.holdsAboveHz, 0, 'f', 0));
    m_info.gateMs = result.gateMs;
    m_info.pathDelayMs = result.delayMs;
    m_info.holdsAboveHz = result.holdsAboveHz;
    TakeResult(result.response);
    // One point or none makes no curve; m_result is emptied so that no remnant is taken for a
    // result.
    if (m_result.Size() < 2) {
        m_result = FreqResponse();
        Stop(QString(kFailed).arg(QString(kTooLittle)));
        return;
    }
    m_description = QString(kSweepDescription)
                        .arg(m_sweepLevel->value())
                        .arg(m_output->currentData().toString(), m_input->currentData().toString())
                        .arg(result.gateMs, 0, 'f', 0);
    SetBusy(false);
    accept();
}

// Called when the input has opened. The signals are connected before Start so that an early one is
// not lost.
void CMeasureDlg::StartRun() {
    m_run = std::make_unique<COscillatorMeasure>(
        m_capture, m_settings, [this](const COscillatorMeasure::Step& step) { Step(step); });
    connect(m_run.get(), &COscillatorMeasure::PointMeasured, this, &CMeasureDlg::OnPoint);
    connect(m_run.get(), &COscillatorMeasure::PointRetried, this,
            [this](int, int, const MeasuredPoint& point) { OnRetry(point); });
    connect(m_run.get(), &COscillatorMeasure::Finished, this, &CMeasureDlg::OnFinished);
    m_pointsDone = 0;
    m_state->setText(QString(kMeasuring).arg(0).arg(m_run->PointCount()));
    m_run->Start();
}

// Each step goes out as the oscillator's edits through the session, so the oscillator panel
// shows what the speaker plays; it is done when the link's queue has drained.
void CMeasureDlg::Step(const COscillatorMeasure::Step& step) {
    // No m_afterPush is set at this stage, so the answer goes to the run's StepDone.
    m_waitingStep = true;
    m_sawPending = false;
    if (!m_link.IsConnected()) {
        // Queued, so that StepDone does not re-enter the run while it is still inside this
        // callback.
        QMetaObject::invokeMethod(
            this, [this] { StepAnswered(false); }, Qt::QueuedConnection);
        return;
    }
    m_stepTimer.start();
    if (step.off) {
        m_session.SetOscillatorOn(false);
        return;
    }
    // Wave and level are sent once, on the first step, and the oscillator is switched on last, so
    // it does not sound with old settings. Later steps change only the frequency.
    if (step.first) {
        m_session.SetOscillatorWave(0);
        // Nothing is lost by the conversion: the level comes from a whole-number spin box.
        m_session.SetOscillatorLevel(int(step.levelDb));
    }
    m_session.SetOscillatorFrequency(step.hz);
    if (step.first)
        m_session.SetOscillatorOn(true);
}

// A report of 0 pending counts only after a higher one was seen for this step. With reports of 0,
// 2, 1, 0 the first 0 is from before the frames were queued and is ignored, and the last one
// answers the step.
void CMeasureDlg::OnSync(int state, int pending) {
    if (!m_waitingStep)
        return;
    if (pending > 0) {
        m_sawPending = true;
        return;
    }
    if (m_sawPending)
        StepAnswered(state != CSpeakerLink::OUT_OF_STEP);
}

// Sync reports, the timer, a lost link and the queued failure all end here. The first one clears
// the flag, so a later one for the same step does nothing.
void CMeasureDlg::StepAnswered(bool acknowledged) {
    if (!m_waitingStep)
        return;
    m_waitingStep = false;
    m_stepTimer.stop();
    if (m_afterPush) {
        // Moved out and cleared before the call, because done may call Stop or start something
        // that waits again; both change m_afterPush, which must not be the function then running.
        const std::function<void(bool)> done = std::move(m_afterPush);
        m_afterPush = nullptr;
        done(acknowledged);
        return;
    }
    if (m_run)
        m_run->StepDone(acknowledged);
}

namespace {

QString PointLine(const MeasuredPoint& point) {
    QString line = QString(kPoint)
                       .arg(point.freq, 0, 'f', 0)
                       .arg(point.tone.levelDb, 0, 'f', 2)
                       .arg(point.tone.thdPercent, 0, 'f', 2);
    // A point below the noise is named as such even if it was also unsteady.
    if (!point.tone.signalPresent)
        line += QString(kBelowNoise);
    else if (!point.settled)
        line += QString(kNotSteady);
    return line;
}

} // namespace

// Only logged: the point will be measured again, so it does not count as progress yet.
void CMeasureDlg::OnRetry(const MeasuredPoint& point) {
    Log(PointLine(point) + QString(kTryAgain));
}

void CMeasureDlg::OnPoint(int, int count, const MeasuredPoint& point) {
    // PointProblem gives null for a good point. Without the partial option a bad point gets no
    // such note in the log.
    const bool leftOut = PointProblem(point) != nullptr && m_settings.partial;
    Log(PointLine(point) + (leftOut ? QString(kLeftOutPoint) : QString()));
    // A point tried again is done after the others.
    const int done = ++m_pointsDone;
    // max guards against dividing by 0. 3 of 8 points give 37.5, shown as 38.
    m_progress->setValue(int(std::lround(100.0 * done / std::max(1, count))));
    m_state->setText(QString(kMeasuring).arg(done).arg(count));
    ShowCurve();
}

// Draws the good points of the current run. With no run, as at the start and during a sweep, it
// clears the graph and leaves the axis alone.
void CMeasureDlg::ShowCurve() {
    std::vector<CurveSeries> curves;
    if (m_run && !m_run->Points().empty()) {
        CurveSeries s{QString(kTitle), QColor(0, 90, 200), {}, {}};
        for (const MeasuredPoint& p : m_run->Points()) {
            if (PointProblem(p) != nullptr)
                continue;
            s.freq.push_back(p.freq);
            s.value.push_back(p.tone.levelDb);
        }
        if (!s.value.empty()) {
            // The top is the highest level rounded up to a multiple of 10, with 60 dB below it: a
            // maximum of 83.2 gives ceil(8.32) = 9 and an axis from 30 to 90.
            const double top = std::ceil(*std::max_element(s.value.begin(), s.value.end()) / 10.0);
            m_graph.SetValueAxis(top * 10.0 - 60.0, top * 10.0, 6, QStringLiteral("dB"));
            curves.push_back(std::move(s));
        }
    }
    m_graph.SetCurves(std::move(curves));
}

// Runs inside a signal of m_run, so the run must not be destroyed here; the next Start or the
// destructor does that. The waiting state is cleared directly, without StepAnswered, so that a
// late sync report does not call into the finished run.
void CMeasureDlg::OnFinished(int outcome) {
    m_capture.Stop();
    m_waitingStep = false;
    m_stepTimer.stop();
    GiveBack();
    // A negative delay means that none was found.
    if (m_run->PathDelayMs() >= 0.0) {
        Log(QString(kPathDelay).arg(m_run->PathDelayMs(), 0, 'f', 0));
        m_info.pathDelayMs = m_run->PathDelayMs();
    }
    if (outcome == COscillatorMeasure::MEASURE_OK) {
        m_info.method = "oscillator";
        m_info.levelDb = m_settings.levelDb;
        m_info.levelUnit = "dB";
        TakeResult(m_run->Result());
        if (m_result.Size() < 2) {
            m_result = FreqResponse();
            Stop(QString(kFailed).arg(QString(kTooLittle)));
            return;
        }
        m_description = QString(kDescription)
                            .arg(m_settings.levelDb, 0, 'f', 0)
                            .arg(m_input->currentData().toString());
        // The omitted points go into the log, the description and the measurement data, so a
        // partial curve can be told from a full one.
        if (!m_run->LeftOut().empty()) {
            const QString leftOut = QString(kLeftOut).arg(PointNames(m_run->LeftOut()));
            Log(leftOut);
            m_description += QStringLiteral("; ") + leftOut;
            for (const MeasuredPoint& p : m_run->LeftOut())
                m_info.leftOut.push_back(p.freq);
        }
        SetBusy(false);
        accept();
        return;
    }
    if (outcome == COscillatorMeasure::MEASURE_CANCELLED) {
        Stop(QString(kCancelled));
        if (m_closeWhenDone)
            QDialog::reject();
        return;
    }
    QString why = m_run->ErrorText();
    // The run gave no reason of its own; the text then says that the speaker did not answer.
    if (why.isEmpty())
        why = QString(kNoAnswer);
    Stop(QString(kFailed).arg(why));
}

// The common end of a measurement without a result; the dialog stays open and can start again. It
// may be called at any stage, also before the input was opened. Dropping m_afterPush keeps a
// pending silencing step from starting the measurement after all.
void CMeasureDlg::Stop(const QString& why) {
    m_capture.Stop();
    m_afterPush = nullptr;
    m_waitingStep = false;
    m_stepTimer.stop();
    GiveBack();
    SetBusy(false);
    m_state->setText(why);
    Log(why);
}

// A sweep or a running oscillator measurement is only asked to stop, and the end comes through
// OnSweepDone or OnFinished. Until then Measuring() may stay true. In the earlier stages nothing
// would report back, so Stop is called directly.
void CMeasureDlg::Cancel() {
    if (!Measuring())
        return;
    if (m_sweep.joinable()) {
        m_cancelSweep = true;
        return;
    }
    if (m_run && m_run->Running()) {
        m_run->Cancel();
        return;
    }
    // Still opening the input, or silencing the other way.
    Stop(QString(kCancelled));
}

void CMeasureDlg::reject() {
    if (Measuring()) {
        m_closeWhenDone = true;
        Cancel();
        // Cancel may have ended the measurement at once, in which case the dialog closes now.
        // Otherwise the handler that reports the end closes it.
        if (Measuring())
            return;
    }
    QDialog::reject();
}

// Called by Start after its checks, so refused entries are not stored. The keys must match those
// the constructor reads. The measured way is left out because the caller of the dialog chooses it.
void CMeasureDlg::SaveOptions() const {
    const auto settings = ProgramSettings();
    settings->beginGroup("measure");
    settings->setValue("method", m_method->currentIndex());
    settings->setValue("input", m_input->currentData().toString());
    settings->setValue("output", m_output->currentData().toString());
    settings->setValue("sweepLevel", m_sweepLevel->value());
    settings->setValue("gate", m_gate->value());
    settings->setValue("low", m_low->value());
    settings->setValue("high", m_high->value());
    settings->setValue("perOctave", m_perOctave->value());
    settings->setValue("level", m_level->value());
    settings->setValue("calibration", m_calFile->text().trimmed());
    settings->setValue("offset", m_offset->value());
    settings->setValue("partial", m_partial->isChecked());
}
