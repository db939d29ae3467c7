/*
 * Keeps a measured curve for High, Low and Main with its file path and description, and moves
 * curves and EQ bands between text files, the graphs and the mode being edited. A right click on a
 * page reaches eventFilter, which builds a menu whose actions ask for a path and then call the
 * import, export, measure or fit method. Curves enter a slot through SetMeasurement, which updates
 * memory and the pages but not the settings; Remember stores the path afterwards, so the two are
 * called in that order. FileOpened fills the slots again from the stored paths, and FileSaved
 * stores them under the path the file now has. EQ changes are made on a copy of the mode and
 * handed to the session with ApplyMode.
 */
#include "measuretools.h"

#include "autoeqdlg.h"
#include "data.h"
#include "highdlg.h"
#include "inputdlg.h"
#include "lowdlg.h"
#ifdef QEL_HAS_AUDIO
#include "measuredlg.h"
#endif
#include "paramtable.h"
#include "peqtext.h"
#include "prediction.h"
#include "qeldlg.h"
#include "stationdlg.h"
#include "systempage.h"
#include "text.h"
#include "textfile.h"

#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>

#include <optional>

namespace {

const CText kImportMeasurement = QEL_TEXT("CMeasureTools", "导入测量...");
const CText kClearMeasurement = QEL_TEXT("CMeasureTools", "清除测量");
const CText kAutoEq = QEL_TEXT("CMeasureTools", "自动均衡...");
const CText kExportMeasured = QEL_TEXT("CMeasureTools", "导出测量 (FRD)...");
#ifdef QEL_HAS_AUDIO
const CText kMeasure = QEL_TEXT("CMeasureTools", "测量...");
const CText kMeasured = QEL_TEXT("CMeasureTools", "已测量 %1 点 (%2)");
#endif
const CText kExportDsp = QEL_TEXT("CMeasureTools", "导出 DSP 曲线 (FRD)...");
const CText kExportPredicted = QEL_TEXT("CMeasureTools", "导出预测曲线 (FRD)...");
const CText kExportSystem = QEL_TEXT("CMeasureTools", "导出系统响应 (FRD)...");
const CText kImportPeq = QEL_TEXT("CMeasureTools", "导入 EQ 文本...");
const CText kExportPeq = QEL_TEXT("CMeasureTools", "导出 EQ 文本...");

// QFileDialog splits this at the double semicolon into separate filters and takes the patterns
// from the parentheses, so the last entry lets the user pick any file.
const char* const kFrdFilter = "FRD (*.frd *.txt);;(*)";
const char* const kPeqFilter = "EQ (*.txt);;(*)";
const CText kMeasureFailed = QEL_TEXT("CMeasureTools", "导入测量失败:\n%1\n\n%2");
const CText kReloadFailed = QEL_TEXT("CMeasureTools", "以下测量文件无法重新载入:\n\n%1");
const CText kNoMeasurement = QEL_TEXT("CMeasureTools", "请先导入该通道的测量.");
const CText kWriteFailed = QEL_TEXT("CMeasureTools", "写入文件失败:\n%1\n\n%2");
const CText kReadFailed = QEL_TEXT("CMeasureTools", "读取 EQ 文本失败:\n%1\n\n%2");
const CText kNoFilters = QEL_TEXT("CMeasureTools", "没有滤波器行");
const CText kImported = QEL_TEXT("CMeasureTools", "已导入测量 %1 (%2 点%3)");
const CText kPhaseComputed = QEL_TEXT("CMeasureTools", ", 相位按最小相位计算");
const CText kWritten = QEL_TEXT("CMeasureTools", "已写入 %1");
const CText kPeqBand = QEL_TEXT("CMeasureTools", "第 %1 段: %2 Hz  %3 dB  Q %4, 最大偏差 %5 dB");
const CText kPeqImported = QEL_TEXT("CMeasureTools", "已导入 EQ 文本 %1:\n\n%2");
const CText kPeqExported = QEL_TEXT("CMeasureTools", "已写入 %1 (换算后各段的最大偏差):\n\n%2");
const CText kPreamp = QEL_TEXT("CMeasureTools", "前级增益 %1 dB");
const CText kPreampApplied = QEL_TEXT("CMeasureTools", "前级增益 %1 dB -> %2 增益 %3 dB");
const CText kPreampClamped =
    QEL_TEXT("CMeasureTools", "前级增益 %1 dB -> %2 增益 %3 dB (限制在 %4)");
const CText kOtherWay = QEL_TEXT("CMeasureTools", "该文件是%1的测量, 不是这一页所需的%2.");
const CText kWayHighText = QEL_TEXT("CMeasureTools", "高音单元");
const CText kWayLowText = QEL_TEXT("CMeasureTools", "低音单元");
const CText kWaySpeakerText = QEL_TEXT("CMeasureTools", "整个音箱");
const CText kDivided = QEL_TEXT("CMeasureTools", ", 已除去测量时的处理");
const CText kNothingLeft =
    QEL_TEXT("CMeasureTools", "测量时的处理在整个范围内衰减太多, 无法得出单元响应");
const CText kPreampNotApplied =
    QEL_TEXT("CMeasureTools", "前级增益 %1 dB 未应用: Main 通道只有音量, 没有增益");

// Settings keys, indexed by channel from CH_HIGH to CH_MAIN. The order must match those constants,
// and renaming a key would make paths stored earlier unreachable.
const char* const kChannelKeys[3] = {"high", "low", "main"};

QString ChannelName(int ch) {
    return ch == CH_HIGH ? "High" : ch == CH_LOW ? "Low" : "Main";
}

// The mode index counts from 0 but is written from 1, so index 0 appears as "mode 1". The second
// line names the columns of the data that follows.
std::string FrdComment(const QString& what, int mode) {
    return QString("%1, mode %2\nFrequency (Hz)  Level (dB)  Phase (degrees)")
        .arg(what)
        .arg(mode + 1)
        .toStdString();
}

// Anything that is neither High nor Low reads as the whole speaker, WAY_UNKNOWN included, so
// ForChannel rules that value out before it builds its message.
QString WayText(MeasuredWay way) {
    return QString(way == WAY_HIGH ? kWayHighText : way == WAY_LOW ? kWayLowText : kWaySpeakerText);
}

MeasuredWay SlotWay(int ch) {
    return ch == CH_HIGH ? WAY_HIGH : ch == CH_LOW ? WAY_LOW : WAY_SPEAKER;
}

// The curve channel ch keeps of a measurement: a way's driver, or for Main the speaker before
// the Main bands. A curve heard through a processing it names is divided by that processing
// (*divided set); a measurement of something else is refused with why.
bool ForChannel(int ch, FreqResponse& curve, MeasurementInfo& info, QString& why, bool* divided) {
    // A file that doesn't say what was measured is accepted for whichever channel the user chose;
    // only a stated way that differs is refused. A low driver's measurement offered to the High
    // page fails here.
    if (info.way != WAY_UNKNOWN && info.way != SlotWay(ch)) {
        why = QString(kOtherWay).arg(WayText(info.way), WayText(SlotWay(ch)));
        return false;
    }
    // Only a curve marked as heard, with its processing known, can be divided. Others are kept as
    // they are, which also stops a curve already marked as a driver's from being divided a second
    // time.
    if (info.curve != CURVE_HEARD || !info.hasProcessing)
        return true;
    // The result goes into a separate curve, so the caller's curve and info are still unchanged
    // when fewer than two points remain and the measurement is refused.
    FreqResponse driver = DriverResponse(info.processing, ch, curve);
    if (driver.Size() < 2) {
        why = QString(kNothingLeft);
        return false;
    }
    curve = std::move(driver);
    // The new mark must go with the new data: a later pass through this function then returns at
    // the test above. hasProcessing stays set, and ImportMeasurement uses it to word its status
    // text.
    info.curve = CURVE_DRIVER;
    *divided = true;
    return true;
}

// Bands count from 0 in the code and from 1 in the text, so b = 0 is shown as band 1. The
// deviation gets two decimals, where boost and Q get one.
QString BandLine(int b, const EqBand& e, double deviation) {
    return QString(kPeqBand).arg(b + 1).arg(e.freq).arg(QString::number(double(e.boost), 'f', 1),
                                                        QString::number(double(e.q), 'f', 1),
                                                        QString::number(deviation, 'f', 2));
}

} // namespace

// Filters the events of the four pages so that their context menus are built here. The window is
// the QObject parent and so deletes this object, and the pages need no code of their own for these
// menus.
CMeasureTools::CMeasureTools(CQelDlg* window) : QObject(window), m_window(window) {
    for (QWidget* page :
         {static_cast<QWidget*>(window->InputPage()), static_cast<QWidget*>(window->HighPage()),
          static_cast<QWidget*>(window->LowPage()), static_cast<QWidget*>(window->SystemPage())})
        page->installEventFilter(this);
    // What was done with a file belongs to the page it was done on.
    connect(window->Tabs(), &QTabWidget::currentChanged, this, [this] {
        // Clears the bar only while it still shows the text set by ShowStatus; a message put there
        // since by other code stays.
        if (!m_status.isEmpty() && m_window->statusBar()->currentMessage() == m_status)
            m_window->statusBar()->clearMessage();
        m_status.clear();
    });
}

// The text is kept as well as shown, because the tab change handler compares it with the bar to
// tell whether the message is still this object's own.
void CMeasureTools::ShowStatus(const QString& text) {
    m_status = text;
    m_window->statusBar()->showMessage(text);
}

// The path is hashed because QSettings treats slashes in a key as group separators. Making it
// absolute first gives a relative and a full spelling of the same file one group. Changing the
// hash or the prefix would lose the paths already stored.
QString CMeasureTools::SettingsGroup(const QString& qelPath) {
    const QByteArray path = QFileInfo(qelPath).absoluteFilePath().toUtf8();
    return "measurements/" +
           QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex());
}

const FreqResponse& CMeasureTools::Measurement(int ch) const {
    Q_ASSERT(ch >= CH_HIGH && ch <= CH_MAIN);
    return m_measured[ch];
}

// Replaces the whole slot and clears its description, so a caller with a description must set it
// after this call. An empty curve clears the slot. The system page receives only High and Low, the
// two ways it sums. Nothing is stored in the settings here.
void CMeasureTools::SetMeasurement(int ch, const FreqResponse& m, const QString& path,
                                   const MeasurementInfo& info) {
    m_measured[ch] = m;
    m_paths[ch] = path;
    m_info[ch] = info;
    m_descriptions[ch].clear();
    m_window->ChannelGraph(ch)->SetMeasurement(m);
    if (ch != CH_MAIN)
        m_window->SystemPage()->SetMeasurement(ch, m);
}

// Reads the text once and parses it twice, first for the curve and then for the notes about how it
// was measured. m is assigned only when everything succeeded, but info may already be filled when
// ForChannel refuses. Every failure leaves a text in error, which FileOpened relies on.
bool CMeasureTools::ReadMeasurement(int ch, const QString& path, FreqResponse& m,
                                    MeasurementInfo& info, QString& error,
                                    bool* phaseComputed) const {
    std::string text;
    std::string err = ReadTextFile(path.toStdString(), text);
    FreqResponse read;
    if (err.empty())
        err = ParseFrd(text, read, phaseComputed);
    if (!err.empty()) {
        error = QString::fromStdString(err);
        return false;
    }
    ParseMeasurementInfo(text, info);
    bool divided = false;
    if (!ForChannel(ch, read, info, error, &divided))
        return false;
    m = std::move(read);
    return true;
}

bool CMeasureTools::ImportMeasurement(int ch, const QString& path) {
    FreqResponse m;
    MeasurementInfo info;
    bool phaseComputed = false;
    QString error;
    if (!ReadMeasurement(ch, path, m, info, error, &phaseComputed)) {
        Fail(QString(kMeasureFailed).arg(path, error));
        return false;
    }
    // Also true for a file that was saved with its processing already divided out, since such a
    // curve carries the same two marks.
    const bool divided = info.curve == CURVE_DRIVER && info.hasProcessing;
    // The absolute path is kept so that the stored setting still finds the file when the program
    // later runs from another working directory.
    SetMeasurement(ch, m, QFileInfo(path).absoluteFilePath(), info);
    Remember(ch);
    ShowStatus(QString(kImported)
                   .arg(QFileInfo(path).fileName())
                   .arg(m.Size())
                   .arg((phaseComputed ? QString(kPhaseComputed) : QString()) +
                        (divided ? QString(kDivided) : QString())));
    return true;
}

// Does nothing while the window has no file path, as there is no group to store under; FileSaved
// stores all three slots once there is one. An empty slot path removes the key, so a cleared or
// freshly measured channel doesn't bring back an older file.
void CMeasureTools::Remember(int ch) {
    if (m_window->FilePath().isEmpty())
        return;
    const auto settings = ProgramSettings();
    settings->beginGroup(SettingsGroup(m_window->FilePath()));
    // The group name is a hash and can't be turned back into a path, so the readable path is
    // stored beside the channels.
    settings->setValue("file", QFileInfo(m_window->FilePath()).absoluteFilePath());
    if (m_paths[ch].isEmpty())
        settings->remove(kChannelKeys[ch]);
    else
        settings->setValue(kChannelKeys[ch], m_paths[ch]);
}

// Sets all three slots, whether or not a path was stored, so curves from the file opened before
// don't remain. Failures are collected and shown in one message after the loop.
void CMeasureTools::FileOpened() {
    const auto settings = ProgramSettings();
    settings->beginGroup(SettingsGroup(m_window->FilePath()));
    QStringList failed;
    for (int ch = CH_HIGH; ch <= CH_MAIN; ++ch) {
        const QString path = settings->value(kChannelKeys[ch]).toString();
        FreqResponse m;
        MeasurementInfo info;
        QString err;
        // With no stored path err stays empty, and the channel is treated as a success with an
        // empty curve rather than as a failure.
        if (!path.isEmpty())
            ReadMeasurement(ch, path, m, info, err);
        // A file that no longer loads stays remembered: it may come back (a drive, a share).
        if (!err.isEmpty())
            failed << path + ": " + err;
        SetMeasurement(ch, err.isEmpty() ? m : FreqResponse(), err.isEmpty() ? path : QString(),
                       err.isEmpty() ? info : MeasurementInfo());
    }
    if (!failed.isEmpty())
        Fail(QString(kReloadFailed).arg(failed.join('\n')));
}

// After saving under a new name this writes the paths into the new file's group, so the copy opens
// with the same measurements. The group of the old name isn't touched.
void CMeasureTools::FileSaved() {
    for (int ch = CH_HIGH; ch <= CH_MAIN; ++ch)
        Remember(ch);
}

// Picks the curve and its heading by kind, then writes them in one place. Predicted and measured
// curves need a measurement in the slot and fail before any file is written. For CURVE_SYSTEM the
// channel has no effect.
bool CMeasureTools::ExportCurve(int ch, CurveKind kind, const QString& path) {
    const CData& mode = m_window->Session().CurrentMode();
    const int index = m_window->Session().CurrentIndex();
    FreqResponse curve;
    std::string comment;
    if (kind == CURVE_SYSTEM) {
        curve = m_window->SystemPage()->Sum();
        comment = FrdComment("Predicted sum of High and Low", index);
    } else if (kind == CURVE_PREDICTED) {
        if (Measurement(ch).Size() == 0) {
            Fail(QString(kNoMeasurement));
            return false;
        }
        curve = PredictChannel(mode, ch, Measurement(ch));
        comment = FrdComment("Predicted response of the " + ChannelName(ch) + " channel", index);
    } else if (kind == CURVE_MEASURED) {
        if (Measurement(ch).Size() == 0) {
            Fail(QString(kNoMeasurement));
            return false;
        }
        curve = Measurement(ch);
        // When the way is known, the full measurement info goes into the heading, where
        // ReadMeasurement can find it on a later import. Otherwise the heading is the description
        // from the dialog, or a plain sentence naming the channel.
        comment = (m_info[ch].way != WAY_UNKNOWN
                       ? FormatMeasurementInfo(m_info[ch])
                       : (m_descriptions[ch].isEmpty()
                              ? "Measurement of the " + ChannelName(ch) + " channel"
                              : m_descriptions[ch])
                                 .toStdString() +
                             "\n") +
                  "Frequency (Hz)  Level (dB)  Phase (degrees)";
    } else {
        curve = ChannelDspCurve(mode, ch, LogFrequencyGrid(20.0, 20000.0, 48));
        comment = FrdComment("Processing of the " + ChannelName(ch) + " channel", index);
    }
    const std::string err = SaveFrdFile(path.toStdString(), curve, comment);
    if (!err.empty()) {
        Fail(QString(kWriteFailed).arg(path, QString::fromStdString(err)));
        return false;
    }
    // A curve measured in the program has no file until it is exported. Its first export becomes
    // the slot's file and is loaded with the speaker file from then on. A slot that already has a
    // path keeps it, and the export is just a copy.
    if (kind == CURVE_MEASURED && m_paths[ch].isEmpty()) {
        m_paths[ch] = QFileInfo(path).absoluteFilePath();
        Remember(ch);
    }
    ShowStatus(QString(kWritten).arg(path));
    return true;
}

// Bands holding a value that isn't finite are refused before any text is made, so nothing is
// written for them. The deviations are filled only when formatting ran, and they are read only
// after the error return.
bool CMeasureTools::ExportPeq(int ch, const QString& path) {
    EqBand bands[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        bands[b] = m_window->Session().CurrentMode().GetEqBand(ch, b);
    std::vector<double> dev;
    std::string err = FindNonFiniteBand(bands);
    const std::string text = err.empty() ? FormatPeqText(bands, &dev) : std::string();
    if (err.empty())
        err = WriteTextFile(path.toStdString(), text);
    if (!err.empty()) {
        Fail(QString(kWriteFailed).arg(path, QString::fromStdString(err)));
        return false;
    }
    QStringList lines;
    std::vector<PeqFilter> written;
    std::optional<double> preamp;
    // Parses the text just written to get the preamp back, so the message reports the value the
    // file contains.
    ParsePeqText(text, written, &preamp);
    if (preamp)
        lines << QString(kPreamp).arg(QString::number(*preamp, 'f', 1));
    for (int b = 0; b < BAND_COUNT; ++b)
        lines << BandLine(b, bands[b], dev[size_t(b)]);
    Tell(QString(kPeqExported).arg(path, lines.join('\n')));
    return true;
}

// Reading, parsing and conversion must all succeed before the mode is touched, so a failed import
// changes nothing. Bands and gain are then set on a copy and applied in one call.
bool CMeasureTools::ImportPeq(int ch, const QString& path) {
    std::string text;
    std::string err = ReadTextFile(path.toStdString(), text);
    std::vector<PeqFilter> filters;
    std::optional<double> preamp;
    if (err.empty())
        err = ParsePeqText(text, filters, &preamp);
    // A readable file without a single filter line counts as an error; otherwise the import would
    // go on to replace the channel's bands with nothing to put there.
    if (err.empty() && filters.empty())
        err = kNoFilters;
    EqBand bands[BAND_COUNT];
    std::vector<double> dev;
    if (err.empty())
        err = PeqFiltersToBands(filters, ch, bands, &dev);
    if (!err.empty()) {
        Fail(QString(kReadFailed).arg(path, QString::fromStdString(err)));
        return false;
    }
    CModeSession& session = m_window->Session();
    CData modified(session.CurrentMode());
    for (int b = 0; b < BAND_COUNT; ++b)
        modified.SetEqBand(ch, b, bands[b].freq, bands[b].boost, bands[b].q);
    float gain = 0.0f;
    bool clamped = false;
    // False both when the file has no preamp line and when PreampToGain declines the channel. The
    // messages below tell these apart by testing preamp again: no line at all adds no message, a
    // declined one says it wasn't applied.
    const bool gainSet = preamp && PreampToGain(*preamp, ch, gain, &clamped);
    if (gainSet)
        modified.SetGain(ch, gain);
    session.ApplyMode(session.CurrentIndex(), modified, true);
    QStringList lines;
    // The bands are read back from the session after ApplyMode, so the list shows what the mode
    // now holds. The deviations still come from the conversion.
    for (int b = 0; b < BAND_COUNT; ++b)
        lines << BandLine(b, session.CurrentMode().GetEqBand(ch, b), dev[size_t(b)]);
    const QString preampText = preamp ? QString::number(*preamp, 'f', 1) : QString();
    if (gainSet && clamped)
        lines << QString(kPreampClamped)
                     .arg(preampText, ChannelName(ch), QString::number(double(gain), 'f', 1),
                          QString::fromStdString(RangeText(ParamKind::GAIN)));
    else if (gainSet)
        lines << QString(kPreampApplied)
                     .arg(preampText, ChannelName(ch), QString::number(double(gain), 'f', 1));
    else if (preamp)
        lines << QString(kPreampNotApplied).arg(preampText);
    Tell(QString(kPeqImported).arg(path, lines.join('\n')));
    return true;
}

// Accepting the dialog isn't enough: without a fit there is no fitted mode to apply, and the
// session is left alone.
void CMeasureTools::RunAutoEq(int ch) {
    if (Measurement(ch).Size() == 0) {
        Fail(QString(kNoMeasurement));
        return;
    }
    CModeSession& session = m_window->Session();
    CAutoEqDlg dlg(session.CurrentMode(), ch, Measurement(ch), m_window);
    if (dlg.exec() == QDialog::Accepted && dlg.HasFit())
        session.ApplyMode(session.CurrentIndex(), dlg.FittedMode(), true);
}

// A negative ch means the call came from the system page and starts the dialog on the whole
// speaker. Builds without audio support compile this to nothing.
void CMeasureTools::RunMeasure(int ch) {
#ifdef QEL_HAS_AUDIO
    CMeasureDlg dlg(m_window->Session(), m_window->Link(), ch < 0 ? WAY_SPEAKER : SlotWay(ch),
                    m_window);
    if (dlg.exec() != QDialog::Accepted || dlg.Result().Size() == 0)
        return;
    MeasurementInfo info = dlg.Info();
    FreqResponse curve = dlg.Result();
    // The slot follows what was measured, not the page the dialog was opened from, because the
    // user can change the way inside it. Opened from High but measured as WAY_LOW, the curve goes
    // to the Low slot.
    int slot = info.way == WAY_HIGH ? CH_HIGH : info.way == WAY_LOW ? CH_LOW : CH_MAIN;
    if (slot == CH_MAIN) {
        // The heard curve and its info are saved before ForChannel runs, because that call may
        // divide curve and mark info as CURVE_DRIVER. Saved later, the info would no longer
        // describe the heard curve.
        m_speaker = dlg.Heard();
        m_speakerInfo = info;
        m_window->SystemPage()->SetSpeakerMeasurement(m_speaker);
        QString why;
        bool divided = false;
        if (!ForChannel(CH_MAIN, curve, info, why, &divided))
            slot = -1; // shown on the system page only
    }
    if (slot >= 0) {
        // SetMeasurement clears the description, so it is set afterwards. The path is empty
        // because no file exists yet, and Remember therefore drops any path stored for this slot.
        SetMeasurement(slot, curve, QString(), info);
        m_descriptions[slot] = dlg.Description();
        Remember(slot);
    }
    ShowStatus(QString(kMeasured).arg(dlg.Result().Size()).arg(dlg.Description()));
#else
    Q_UNUSED(ch);
#endif
}

// Returns an empty string when the user cancels, as AskSave does; the menu actions test for that
// before doing anything.
QString CMeasureTools::AskOpen(const QString& filter) {
    return QFileDialog::getOpenFileName(m_window, QString(), QString(), filter);
}

// Uses a dialog object because the static getSaveFileName has no way to set a default suffix. A
// name typed without an extension, such as "left", comes back as "left.frd" when the suffix is
// "frd".
QString CMeasureTools::AskSave(const QString& filter, const QString& suffix) {
    QFileDialog dialog(m_window, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

// A negative ch builds the system page's menu, without the channel entries. The menu is built anew
// for each request, so the entries that need a measurement reflect the slots at that moment.
QMenu* CMeasureTools::BuildPageMenu(int ch, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The actions belong to the menu and are connected with this object as context. The handlers
    // capture ch and the filters by value, since they run after this function has returned.
    auto add = [this, menu](const QString& text, auto run) {
        connect(menu->addAction(text), &QAction::triggered, this, run);
    };
    const QString frd = QString::fromUtf8(kFrdFilter);
    if (ch >= 0) {
        add(kImportMeasurement, [this, ch, frd] {
            const QString path = AskOpen(frd);
            if (!path.isEmpty())
                ImportMeasurement(ch, path);
        });
        if (Measurement(ch).Size() > 0)
            add(kClearMeasurement, [this, ch] {
                SetMeasurement(ch, FreqResponse(), QString());
                Remember(ch);
            });
#ifdef QEL_HAS_AUDIO
        add(kMeasure, [this, ch] { RunMeasure(ch); });
#endif
        // Offered even without a measurement; RunAutoEq then tells the user that one is needed.
        add(kAutoEq, [this, ch] { RunAutoEq(ch); });
        menu->addSeparator();
        add(kExportDsp, [this, ch, frd] {
            const QString path = AskSave(frd, "frd");
            if (!path.isEmpty())
                ExportCurve(ch, CURVE_DSP, path);
        });
        if (Measurement(ch).Size() > 0)
            add(kExportMeasured, [this, ch, frd] {
                const QString path = AskSave(frd, "frd");
                if (!path.isEmpty())
                    ExportCurve(ch, CURVE_MEASURED, path);
            });
        add(kExportPredicted, [this, ch, frd] {
            const QString path = AskSave(frd, "frd");
            if (!path.isEmpty())
                ExportCurve(ch, CURVE_PREDICTED, path);
        });
    }
#ifdef QEL_HAS_AUDIO
    if (ch < 0)
        add(kMeasure, [this] { RunMeasure(-1); });
#endif
    // The speaker curve as heard is held apart from the three slots, so it is saved directly here
    // and not through ExportCurve. Its path isn't remembered.
    if (ch < 0 && m_speaker.Size() > 0)
        add(kExportMeasured, [this, frd] {
            const QString path = AskSave(frd, "frd");
            if (path.isEmpty())
                return;
            const std::string err = SaveFrdFile(path.toStdString(), m_speaker,
                                                FormatMeasurementInfo(m_speakerInfo) +
                                                    "Frequency (Hz)  Level (dB)  Phase (degrees)");
            if (!err.empty())
                Fail(QString(kWriteFailed).arg(path, QString::fromStdString(err)));
            else
                ShowStatus(QString(kWritten).arg(path));
        });
    add(kExportSystem, [this, frd] {
        const QString path = AskSave(frd, "frd");
        if (!path.isEmpty())
            ExportCurve(CH_MAIN, CURVE_SYSTEM, path);
    });
    if (ch >= 0) {
        menu->addSeparator();
        const QString peq = QString::fromUtf8(kPeqFilter);
        add(kImportPeq, [this, ch, peq] {
            const QString path = AskOpen(peq);
            if (!path.isEmpty())
                ImportPeq(ch, path);
        });
        add(kExportPeq, [this, ch, peq] {
            const QString path = AskSave(peq, "txt");
            if (!path.isEmpty())
                ExportPeq(ch, path);
        });
    }
    menu->addSeparator();
    // These actions belong to the window's own menu and are only shared: addActions takes no
    // ownership, so deleting this menu leaves them in place.
    menu->addActions(m_window->ContextMenu()->actions());
    return menu;
}

// Handles only context menu events and passes others on. Returning true ends the event here, so
// the page doesn't react to it as well.
bool CMeasureTools::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(watched, event);
    QMenu* menu = BuildPageMenu(m_window->PageChannel(qobject_cast<QWidget*>(watched)), m_window);
    // When a sink is set it receives the menu instead of the screen. The menu is deleted as soon
    // as the call returns, so the sink must not keep the pointer.
    if (m_menuSink) {
        m_menuSink(menu);
        delete menu;
        return true;
    }
    // popup returns at once while the menu is still open, so it can't be deleted here; the
    // attribute makes Qt delete it when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
}

void CMeasureTools::Fail(const QString& text) {
    m_window->ShowMessage(QStringLiteral("QEL"), text, QMessageBox::Warning);
}

// For results that need more room than the status bar, such as the line per band after an EQ text
// import or export.
void CMeasureTools::Tell(const QString& text) {
    m_window->ShowMessage(QStringLiteral("QEL"), text, QMessageBox::Information);
}
