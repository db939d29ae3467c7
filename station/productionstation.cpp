/*
 * Runs one speaker at a time through a production station: download of the selected modes, an
 * optional acoustic check, a verdict, counters and a log record. Start() hands the unit to the
 * link, whose queued reports become log lines and progress until OnFinished() either closes the
 * unit or starts the check, which comes back through OnCheckFinished(). Both ways meet in
 * FinishUnit(), which picks the verdict and texts, and EndUnit(), which stores the record and
 * frees the station. m_running and m_checking say which phase is on, and reports that don't fit
 * the phase are dropped. A source must be set before Start() accepts a unit.
 */
#include "productionstation.h"

#include "text.h"
#include "unitlogworker.h"

#include <QFileInfo>

namespace {

const CText kNotStarted = QEL_TEXT("CProductionStation", "没有连接到音箱,没有下载.\n");
const CText kRetry = QEL_TEXT("CDownloadWorker", "点击'Download'按钮重试.\n");
const char* const kLogWarning = "unit log: %1\n";
const CText kCheckStart = QEL_TEXT("CProductionStation", "声学测试...\n");
const CText kCheckPass =
    QEL_TEXT("CProductionStation", "声学测试通过: 最差点 %1 Hz, 离限值 %2 dB.\n");
const CText kCheckOutside =
    QEL_TEXT("CProductionStation", "声学测试失败: %1 Hz 处超出限值 %2 dB.\n");
const CText kCheckError = QEL_TEXT("CProductionStation", "声学测试失败: %1\n");
const CText kCheckNg = QEL_TEXT("CProductionStation", "声学测试不合格,单元不合格.\n");
const CText kCheckCancelled = QEL_TEXT("CProductionStation", "声学测试已取消.\n");
const CText kStationFault = QEL_TEXT("CProductionStation", "工位故障: %1\n");
const CText kStationFaultNotCounted = QEL_TEXT(
    "CProductionStation", "声学测试无法完成, 单元不计数. 请检查麦克风和音频设备后重新开始.\n");
// What the record says of a check that stopped the unit.
const char* const kCheckPlace = "acoustic";
const char* const kCheckCancelledWord = "cancelled";

// The line's kind is derived from its colour alone, so changing the colour of a log line also
// changes whether it counts as success, failure or information.
int KindOf(uint32_t color) {
    if (color == LOG_GREEN)
        return STATION_SUCCESS;
    if (color == LOG_RED)
        return STATION_FAILURE;
    return STATION_INFO;
}

} // namespace

CProductionStation::CProductionStation(CSpeakerLink* link, QObject* parent)
    : QObject(parent), m_link(link) {
    qRegisterMetaType<StationLine>();
    ConnectLink();
}

CProductionStation::~CProductionStation() {
    // A unit still running (the station torn down with its window) is stopped; its reports no
    // longer reach this object. Records already handed over are finished by the log's thread.
    if (m_running && m_link != nullptr)
        m_link->Cancel();
}

// The modes are copied, so the caller's array may go away afterwards. m_modes is read again when
// the check starts and m_context when the record is made, so a source set in the middle of a unit
// reaches those steps although the download request already has its own copy.
void CProductionStation::SetSource(const CData modes[MODE_COUNT], const QString& filePath) {
    for (int i = 0; i < MODE_COUNT; ++i)
        m_modes[size_t(i)] = modes[i];
    SetUnitSource(m_context, filePath);
    m_hasSource = true;
}

// For modes that don't come from a file on disk: the caller supplies the name and hash that
// SetSource() takes from the path.
void CProductionStation::SetSourceBytes(const CData modes[MODE_COUNT], const QString& name,
                                        const QString& sha256) {
    for (int i = 0; i < MODE_COUNT; ++i)
        m_modes[size_t(i)] = modes[i];
    m_context.source = name;
    m_context.sha256 = sha256;
    m_hasSource = true;
}

// Only the flag is dropped; it is enough to make Start() refuse and SourceName() return an empty
// string.
void CProductionStation::ClearSource() {
    m_hasSource = false;
}

QString CProductionStation::SourceName() const {
    return m_hasSource ? m_context.source : QString();
}

void CProductionStation::SetStation(const QString& station, const QString& operatorName) {
    m_context.station = station;
    m_context.operatorName = operatorName;
}

void CProductionStation::SetCheck(CUnitCheck* check) {
    // Without this, a check that was replaced would go on reporting here, and setting the same
    // check twice would deliver each report twice.
    if (m_check != nullptr)
        disconnect(m_check, nullptr, this, nullptr);
    m_check = check;
    if (m_check == nullptr)
        return;
    // The m_checking test keeps out anything the check says outside the acoustic phase of a unit.
    connect(m_check, &CUnitCheck::Logged, this, [this](const LogLine& line) {
        if (m_checking)
            Log(line);
    });
    connect(m_check, &CUnitCheck::Progress, this, [this](int percent) {
        if (m_checking)
            emit Progress(percent);
    });
    connect(m_check, &CUnitCheck::Finished, this, &CProductionStation::OnCheckFinished);
}

void CProductionStation::SetLog(const QString& target, const QString& fallbackPath) {
    m_log = std::make_unique<CUnitLogWorker>(target, fallbackPath);
    connect(m_log.get(), &CUnitLogWorker::RecordDone, this,
            [this](quint64, int fate, const QString& message) {
                // An empty message means there is nothing to tell the operator, but RecordDone is
                // emitted either way.
                if (!message.isEmpty())
                    Log({message + "\n", LOG_RED}, true);
                emit RecordDone(fate, message);
            });
    connect(m_log.get(), &CUnitLogWorker::PendingChanged, this,
            &CProductionStation::PendingRecordsChanged);
    // The warning arises while the worker is constructed, before the connections above exist, so
    // it has to be fetched here.
    if (!m_log->Warning().isEmpty())
        Log({QString(kLogWarning).arg(m_log->Warning()), LOG_RED}, true);
}

QString CProductionStation::LogTarget() const {
    return m_log ? m_log->Target() : QString();
}

QString CProductionStation::LogTargetError() const {
    return m_log ? m_log->TargetError() : QString();
}

QString CProductionStation::LogWarning() const {
    return m_log ? m_log->Warning() : QString();
}

int CProductionStation::PendingRecords() const {
    return m_log ? m_log->Pending() : 0;
}

// Without a log there is nothing to wait for, which counts as success.
bool CProductionStation::WaitRecords(int ms) {
    return !m_log || m_log->WaitIdle(ms);
}

void CProductionStation::ConnectLink() {
    if (m_link == nullptr)
        return;
    // The link reports from its own thread; with the station as the receiver every report is
    // queued to the station's thread, in order. Reports of a job it did not start are ignored.
    connect(m_link, &CSpeakerLink::SearchReport, this, [this](int step, const QString& port) {
        if (!m_running)
            return;
        if (step == SEARCH_FOUND)
            m_touched = true;
        Log(SearchLine(step, port), step == SEARCH_NONE_ANSWERED || step == SEARCH_NO_PORT);
    });
    connect(m_link, &CSpeakerLink::DownloadStarted, this, [this] {
        if (m_running)
            Log(DownloadStartLine());
    });
    connect(m_link, &CSpeakerLink::DownloadModeStarted, this, [this](int mode) {
        if (m_running)
            Log(DownloadModeLine(mode));
    });
    connect(m_link, &CSpeakerLink::JobProgress, this, [this](int percent) {
        if (m_running)
            emit Progress(percent);
    });
    connect(m_link, &CSpeakerLink::DownloadStepDone, this, [this](int mode, int step) {
        if (m_running)
            Log({DownloadStepText(step, mode), LOG_BLACK});
    });
    connect(m_link, &CSpeakerLink::DownloadVerified, this, [this](int mode) {
        if (m_running)
            Log(VerifiedLine(mode));
    });
    connect(m_link, &CSpeakerLink::DownloadFinished, this, &CProductionStation::OnFinished);
}

// Single exit for log lines. result marks lines that state an outcome, prompt marks those that
// tell the operator what to do next.
void CProductionStation::Log(const LogLine& line, bool result, bool prompt) {
    emit Logged({line.text, line.color, KindOf(line.color), result, prompt});
}

// Returns false, with no signal emitted, when a unit is running, there is no source or link, or no
// mode is selected. After true, the end of the unit is told by UnitFinished, even if the link
// refuses the job.
bool CProductionStation::Start(const std::array<bool, MODE_COUNT>& selected) {
    if (m_running || !m_hasSource || m_link == nullptr)
        return false;
    DownloadRequest request;
    QStringList modes;
    for (int i = 0; i < MODE_COUNT; ++i) {
        request.selected[i] = selected[size_t(i)];
        request.modes[i] = m_modes[size_t(i)];
        // Modes are indexed from 0 but recorded from 1: selecting indexes 0 and 2 gives "1,3" in
        // the record.
        if (selected[size_t(i)])
            modes << QString::number(i + 1);
    }
    if (modes.isEmpty())
        return false;
    request.verify = m_context.verify;
    // With a check to follow, the port must stay open after the download, because the check uses
    // the same link; OnCheckFinished() closes it.
    request.stayConnected = m_check != nullptr;
    m_context.modes = modes.join(',');
    // The state is set before the link is asked, since OnFinished() ignores an outcome while
    // m_running is false, including the refusal made up below.
    m_running = true;
    m_touched = false;
    m_checking = false;
    m_cancelled = false;
    emit Progress(0);
    emit UnitStarted();
    // The link searches for the speaker and writes the unit on its own thread.
    if (!m_link->StartDownload(request)) {
        // A refused job takes the normal way out, so the operator gets the texts and UnitFinished;
        // LINK_BUSY becomes UNIT_NOT_STARTED, which is neither counted nor recorded.
        DownloadOutcome refused;
        refused.code = LINK_BUSY;
        refused.verified = request.verify;
        OnFinished(refused);
    }
    return true;
}

// Only asks for the stop: the unit ends when the link or the check reports back. Until then
// m_running stays true and Start() refuses.
void CProductionStation::Cancel() {
    if (!m_running)
        return;
    // Remembered because the request may come too late for the download; OnFinished() then skips
    // the check, and FinishUnit() tells a cancelled check from a failed one.
    m_cancelled = true;
    if (m_checking)
        m_check->Cancel();
    else if (m_link != nullptr)
        m_link->Cancel();
}

void CProductionStation::ClearCounters() {
    m_ok = 0;
    m_ng = 0;
    emit CountersChanged(m_ok, m_ng);
}

// Judges a unit by its download alone. The order matters: a cancel during the search is
// UNIT_NOT_STARTED, while one during writing falls through to UNIT_CANCELLED. A search that had a
// port but got no proper answer ends as UNIT_NG.
int CProductionStation::VerdictOf(const DownloadOutcome& outcome) {
    if (outcome.code == LINK_OK)
        return UNIT_OK;
    // Before a speaker answered nothing was touched: no port to open, the link taken, or the
    // operator stopped the search.
    const bool searching = outcome.failedStep == DOWNLOAD_SEARCH_STEP;
    if (outcome.code == LINK_BUSY || (searching && outcome.searchResult == LINK_NO_PORT) ||
        (searching && outcome.code == LINK_CANCELLED) ||
        (outcome.code == LINK_NOT_OPEN && outcome.port.empty()))
        return UNIT_NOT_STARTED;
    if (outcome.code == LINK_CANCELLED)
        return UNIT_CANCELLED;
    return UNIT_NG;
}

void CProductionStation::OnFinished(const DownloadOutcome& outcome) {
    // While the check runs the download is already settled, so a further outcome from the link
    // must not end the unit.
    if (!m_running || m_checking)
        return;
    // A failed or cancelled download is never checked; without a check the download alone decides.
    if (outcome.code != LINK_OK || m_check == nullptr) {
        FinishUnit(outcome, nullptr);
        return;
    }
    // The modes are stored; the unit is heard before it counts.
    Log(DownloadEndLine());
    // Kept for OnCheckFinished(), which receives only the check's result but needs the outcome for
    // the record and UnitFinished.
    m_outcome = outcome;
    m_checking = true;
    Log({kCheckStart, LOG_BLACK});
    emit Progress(0);
    // The cancel arrived after the download had succeeded. The check isn't started, but its end is
    // run through, so that the port is still closed and the unit finished.
    if (m_cancelled) {
        UnitCheckResult stopped;
        OnCheckFinished(stopped);
        return;
    }
    // The speaker's working parameters are those of the mode written last.
    const int working = outcome.modesStored.empty() ? 0 : outcome.modesStored.back();
    m_check->Start(*m_link, m_modes[size_t(working)]);
}

void CProductionStation::OnCheckFinished(const UnitCheckResult& result) {
    // Drops a result that comes when no check is on, such as a second one for the same unit.
    if (!m_running || !m_checking)
        return;
    m_checking = false;
    // The unit is done with: the port closes, ready for the next one.
    m_link->Disconnect();
    FinishUnit(m_outcome, &result);
}

// check is null when the download alone decides. Otherwise the download succeeded and its end line
// is already in the log, so the check branches return before the download texts below.
void CProductionStation::FinishUnit(const DownloadOutcome& outcome, const UnitCheckResult* check) {
    if (check != nullptr && check->stationFault && !check->pass) {
        // Nothing is known about the unit: it is neither counted nor recorded as one.
        Log({QString(kStationFault).arg(check->error), LOG_RED}, true);
        Log({kStationFaultNotCounted, LOG_RED}, true);
        EndUnit(outcome, UNIT_STATION_FAULT, nullptr);
        return;
    }
    if (check != nullptr) {
        UnitRecord record = MakeUnitRecord(m_context, outcome);
        // A cancel that came too late to stop a passing check doesn't count: the unit stays
        // UNIT_OK.
        const bool cancelled = m_cancelled && !check->pass;
        if (check->pass) {
            Log({QString(kCheckPass).arg(check->worstHz, 0, 'f', 0).arg(check->worstDb, 0, 'f', 1),
                 LOG_GREEN});
        } else if (cancelled) {
            Log({kCheckCancelled, LOG_BLUE}, true);
        } else if (!check->error.isEmpty()) {
            Log({QString(kCheckError).arg(check->error), LOG_RED});
        } else {
            // The negated comparison also takes a worstDb that is not a number as outside. A level
            // and a polarity failure can both be logged for one unit.
            if (!(check->worstDb >= 0))
                Log({QString(kCheckOutside)
                         .arg(check->worstHz, 0, 'f', 0)
                         .arg(-check->worstDb, 0, 'f', 1),
                     LOG_RED});
            if (!check->polarity.isEmpty())
                Log({QString(kCheckError).arg(check->polarity), LOG_RED});
        }
        const int verdict = check->pass ? UNIT_OK : cancelled ? UNIT_CANCELLED : UNIT_NG;
        if (verdict == UNIT_OK) {
            ++m_ok;
            const DownloadResultText lines = DownloadResultLines(LINK_OK);
            Log(lines.outcome, true);
            Log({lines.next, LOG_BLACK}, false, true);
        } else {
            if (verdict == UNIT_NG) {
                ++m_ng;
                Log({kCheckNg, LOG_RED}, true);
            }
            // The next-step prompt is the one of a successful download, since the modes were
            // written whatever the check found.
            Log({DownloadResultLines(LINK_OK).next, LOG_BLACK}, false, true);
            record.ok = false;
            record.failedAt = kCheckPlace;
            // The record holds one reason, the first that applies: cancel, error, polarity if the
            // levels were within limits, else the level. A worstDb of -1.5 at 1000 Hz gives "1.5
            // dB outside the limits at 1000 Hz".
            record.message = cancelled                 ? QString(kCheckCancelledWord)
                             : !check->error.isEmpty() ? check->error
                             : check->worstDb >= 0     ? check->polarity
                                                   : QString("%1 dB outside the limits at %2 Hz")
                                                         .arg(-check->worstDb, 0, 'f', 1)
                                                         .arg(check->worstHz, 0, 'f', 0);
        }
        // A cancelled check is recorded as "NG" too; the message set above tells it apart.
        record.acoustic = check->pass ? "OK" : "NG";
        record.acousticWorstDb = check->worstDb;
        record.acousticWorstHz = check->worstHz;
        record.acousticCurve = check->curve;
        EndUnit(outcome, verdict, &record);
        return;
    }
    const int verdict = VerdictOf(outcome);
    // The end line only makes sense once the search is over and writing could begin.
    if (outcome.failedStep != DOWNLOAD_SEARCH_STEP && verdict != UNIT_NOT_STARTED) {
        // A failed check is told in red: what the speaker stored otherwise, or why the stored
        // mode could not be read.
        if (outcome.failedStep == DOWNLOAD_VERIFY_STEP && outcome.code != LINK_CANCELLED)
            Log({DownloadFailureLine(outcome) + "\n", LOG_RED});
        Log(DownloadEndLine());
    }
    if (verdict == UNIT_OK)
        ++m_ok;
    else if (verdict == UNIT_NG)
        ++m_ng;
    if (verdict == UNIT_NOT_STARTED) {
        Log({kNotStarted, LOG_BLUE}, true);
        Log({kRetry, LOG_BLACK}, false, true);
    } else {
        // A speaker that answered nothing sensible, or vanished, failed with the time-out's
        // texts; a bad answer with its own.
        const int code = outcome.code == LINK_OK || outcome.code == LINK_BAD_REPLY ||
                                 outcome.code == LINK_CANCELLED
                             ? outcome.code
                             : int(LINK_TIMEOUT);
        const DownloadResultText lines = DownloadResultLines(code);
        Log(lines.outcome, true);
        Log({lines.next, LOG_BLACK}, false, true);
    }
    const UnitRecord record = MakeUnitRecord(m_context, outcome);
    // A unit that never started leaves no record.
    EndUnit(outcome, verdict, verdict != UNIT_NOT_STARTED ? &record : nullptr);
}

void CProductionStation::EndUnit(const DownloadOutcome& outcome, int verdict,
                                 const UnitRecord* record) {
    if (record != nullptr) {
        // Makes a log worker on demand when SetLog() was never called, so the record has somewhere
        // to go.
        if (!m_log)
            SetLog(QString());
        m_log->Append(*record);
    }
    // Cleared before the signals go out, so a slot called directly from UnitFinished can already
    // start the next unit.
    m_running = false;
    if (verdict == UNIT_OK || verdict == UNIT_NG)
        emit CountersChanged(m_ok, m_ng);
    emit UnitFinished(outcome, verdict);
}
