// The speaker link against the paced virtual speaker.
//
// Speed: wall time of acknowledged exchanges divided by the time the requests and their
// acknowledgements need on the wire at 9600 baud 8N1; 1.00 means the program adds nothing to the
// line's own time. Single edits (Push until the link is idle), the window's whole-mode send
// (SendMode until ModeSent) and the production download (StartDownload until DownloadFinished).
// A checked download is measured against the plain download's wire time plus that of the five
// read requests and their dumps: the check should cost nothing but those bytes.
//
// Quiet: how often the link's thread wakes up while connected and idle with automatic
// connection on (heartbeats only), and while searching for a speaker that is not there.
//
// Loss: how long after the speaker's last answer the link reports it lost
// (ConnectionChanged(false)), when it falls silent while idle and during a whole-mode send.
#include "dump.h"
#include "modeframes.h"
#include "pacedspeaker.h"
#include "productionstation.h"
#include "speakerlink.h"
#include "unitlog.h"
#include "virtualspeaker.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
constexpr int kAckBytes = 7;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double MsSince(Clock::time_point t0) {
    return Ms(Clock::now() - t0);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double Worst(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Notes when the speaker received each frame, from a thread of its own that waits on the
// speaker's frame count.
class CFrameClock {
public:
    explicit CFrameClock(const CVirtualSpeaker& speaker) : m_speaker(speaker) {
        m_seen = speaker.FrameCount();
        m_thread = std::thread([this] { Run(); });
    }
    ~CFrameClock() {
        m_stop = true;
        m_thread.join();
    }
    // When the speaker received its n-th frame (counted as FrameCount() counts), if noted.
    bool At(int n, Clock::time_point* at) const {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_times.rbegin(); it != m_times.rend(); ++it) {
            if (it->first == n) {
                *at = it->second;
                return true;
            }
        }
        return false;
    }
    // When the speaker received the last frame before t, if any was noted.
    bool LastBefore(Clock::time_point t, Clock::time_point* at) const {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_times.rbegin(); it != m_times.rend(); ++it) {
            if (it->second < t) {
                *at = it->second;
                return true;
            }
        }
        return false;
    }

private:
    void Run() {
        while (!m_stop) {
            if (!m_speaker.WaitForFrames(m_seen + 1, 50))
                continue;
            const Clock::time_point now = Clock::now();
            const int count = m_speaker.FrameCount();
            std::lock_guard<std::mutex> g(m_lock);
            while (m_seen < count)
                m_times.emplace_back(++m_seen, now);
        }
    }

    const CVirtualSpeaker& m_speaker;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_seen = 0; // the clock's thread only
    mutable std::mutex m_lock;
    std::vector<std::pair<int, Clock::time_point>> m_times;
};

// The link's connection as the main thread sees it, with the time of the last change.
struct Connection {
    bool connected = false;
    Clock::time_point changedAt;
    int changes = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    CVirtualSpeaker speaker; // paced
    CSpeakerLink link;
    if (!OpenSpeaker(speaker, link))
        return 1;
    CEventWait wait;
    Connection conn;
    conn.connected = link.IsConnected();
    QObject::connect(&link, &CSpeakerLink::ConnectionChanged, wait.Context(), [&](bool on) {
        conn.connected = on;
        conn.changedAt = Clock::now();
        ++conn.changes;
        wait.Wake();
    });
    auto connectAgain = [&] {
        if (link.IsConnected())
            return true;
        link.Connect();
        return wait.Until([&] { return conn.connected; }, 10000);
    };
    int failures = 0;

    // Single edits, each acknowledged.
    struct Case {
        const char* name;
        CPack frame;
    };
    std::vector<Case> cases(3);
    cases[0].name = "heartbeat (7 + 7 bytes)";
    cases[0].frame.BuildHeartbeat();
    cases[1].name = "EQ band (19 + 7 bytes)";
    cases[1].frame.BuildEqBand(CH_HIGH, 2, EqBand{6000, -3.0f, 2.0f});
    cases[2].name = "limiter (26 + 7 bytes)";
    cases[2].frame.BuildLimiter(CH_LOW, LimiterParams{0, -3.0f, 120, 10, 10});
    for (Case& c : cases) {
        const double wire = (c.frame.Length() + kAckBytes) * kByteMs;
        std::vector<double> ratios;
        const int framesBefore = speaker.FrameCount();
        for (int i = 0; i < rounds; ++i) {
            const Clock::time_point t0 = Clock::now();
            link.Push(c.frame);
            const bool idle = link.WaitIdle(5000);
            ratios.push_back(MsSince(t0) / wire);
            failures += idle ? 0 : 1;
        }
        const int resent = speaker.FrameCount() - framesBefore - rounds;
        failures += resent;
        std::printf("%-26s wire %6.2f ms  median ratio %.3f  worst %.3f  resent %d\n", c.name, wire,
                    Median(ratios), Worst(ratios), resent);
    }
    std::printf("goal: median ratio <= 1.05\n");

    // The window's whole-mode send: 27 frames, each acknowledged.
    CData mode;
    double wire = 0;
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        wire += (ModeSendFrame(mode, s).Length() + kAckBytes) * kByteMs;
    int acked = -1;
    Clock::time_point sentAt;
    QObject::connect(&link, &CSpeakerLink::ModeSent, wait.Context(), [&](int n) {
        acked = n;
        sentAt = Clock::now();
        wait.Wake();
    });
    std::vector<double> sendRatios;
    const int sendRounds = std::max(1, rounds / 10);
    for (int i = 0; i < sendRounds; ++i) {
        acked = -1;
        const Clock::time_point t0 = Clock::now();
        link.SendMode(ModeSendFrames(mode));
        wait.Until([&] { return acked >= 0; }, 20000);
        sendRatios.push_back(Ms(sentAt - t0) / wire);
        failures += acked == MODE_SEND_STEPS ? 0 : 1;
    }
    std::printf("whole-mode send (27 frames)  wire %7.1f ms  median ratio %.3f  worst %.3f  "
                "acked %d\n",
                wire, Median(sendRatios), Worst(sendRatios), acked);

    // The production download of all five modes: 5 x 28 frames, each acknowledged; then the
    // same download with each stored mode read back and compared.
    DownloadOutcome outcome;
    bool finished = false;
    Clock::time_point finishedAt;
    QObject::connect(&link, &CSpeakerLink::DownloadFinished, wait.Context(),
                     [&](const DownloadOutcome& o) {
                         outcome = o;
                         finished = true;
                         finishedAt = Clock::now();
                         wait.Wake();
                     });
    DownloadRequest request;
    std::fill(request.selected, request.selected + MODE_COUNT, true);
    wire = 0;
    for (int i = 0; i < MODE_COUNT; ++i)
        for (int s = 0; s < DOWNLOAD_STEPS; ++s)
            wire += (DownloadFrame(request.modes[i], s, i).Length() + kAckBytes) * kByteMs;
    double dumps = 0;
    for (int i = 0; i < MODE_COUNT; ++i) {
        CPack read;
        read.BuildModeStore(MODE_READ, uint8_t(i));
        dumps += (read.Length() + MODE_DUMP_SIZE) * kByteMs;
    }
    for (bool verify : {false, true}) {
        // The download closes the port when it ends (automatic connection is off): the next one
        // starts connected, so that no search is timed.
        if (!connectAgain()) {
            std::fprintf(stderr, "the speaker did not answer again\n");
            return 1;
        }
        request.verify = verify;
        finished = false;
        const Clock::time_point t0 = Clock::now();
        link.StartDownload(request);
        wait.Until([&] { return finished; }, 120000);
        const double ms = Ms(finishedAt - t0);
        const double due = verify ? wire + dumps : wire;
        std::printf("%s wire %7.1f ms  wall %7.1f ms  ratio %.3f  result %d\n",
                    verify ? "checked download (140 + 5)  " : "five-mode download (140)    ", due,
                    ms, ms / due, outcome.code);
        failures += finished && outcome.code == LINK_OK ? 0 : 1;
    }
    // The same checked download run by a production station whose unit log is an SQLite file
    // held by another program: the unit must not wait for the log, whose record goes to the
    // fallback file after its bound, beside the next unit.
    {
        QTemporaryDir dir;
        const QString logPath = dir.filePath("units.sqlite");
        {
            CUnitLog create(logPath);
            QList<UnitRecord> none;
            create.Records(QDateTime(), &none, nullptr);
        }
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "bench-holder");
        holder.setDatabaseName(logPath);
        QSqlQuery lock(holder);
        const bool locked = holder.open() && lock.exec("BEGIN EXCLUSIVE");
        CProductionStation station(&link);
        station.SetSource(request.modes);
        station.SetVerify(true);
        station.SetLog(logPath, dir.filePath("fallback.sqlite"));
        int verdict = -1;
        QObject::connect(&station, &CProductionStation::UnitFinished, wait.Context(),
                         [&](const DownloadOutcome&, int v) {
                             verdict = v;
                             finishedAt = Clock::now();
                             wait.Wake();
                         });
        std::array<bool, MODE_COUNT> all{};
        all.fill(true);
        for (int unit = 0; unit < 2; ++unit) {
            if (!connectAgain()) {
                std::fprintf(stderr, "the speaker did not answer again\n");
                return 1;
            }
            verdict = -1;
            const Clock::time_point t0 = Clock::now();
            station.Start(all);
            wait.Until([&] { return verdict >= 0; }, 120000);
            const double ms = Ms(finishedAt - t0);
            std::printf("station, log %s unit %d  wire %7.1f ms  wall %7.1f ms  ratio %.3f  verdict %d\n",
                        locked ? "locked " : "(free)", unit + 1, wire + dumps, ms,
                        ms / (wire + dumps), verdict);
            failures += verdict == UNIT_OK ? 0 : 1;
        }
        station.WaitRecords(10000);
        lock.exec("ROLLBACK");
        holder.close();
    }
    QSqlDatabase::removeDatabase("bench-holder");
    std::printf("goal: ratios <= 1.05 (plain download wire %.1f ms + five dumps %.1f ms)\n", wire,
                dumps);

    // From here on the link keeps the speaker by itself, and sends the mode on show whenever it
    // asks for it, as the window does.
    QObject::connect(&link, &CSpeakerLink::ModeWanted, wait.Context(),
                     [&] { link.SendMode(ModeSendFrames(mode)); });
    link.SetAutoConnect(true);
    if (!wait.Until([&] { return conn.connected; }, 10000)) {
        std::fprintf(stderr, "automatic connection found no speaker\n");
        return 1;
    }
    link.WaitIdle(10000);
    wait.For(1500);
    const int idleSeconds = 5;
    long w0 = link.WakeUps();
    int f0 = speaker.FrameCount();
    wait.For(idleSeconds * 1000);
    std::printf("idle, connected: %.1f wake-ups/s of the link's thread, %.1f frames/s "
                "(goal <= 15 wake-ups/s)\n",
                double(link.WakeUps() - w0) / idleSeconds,
                double(speaker.FrameCount() - f0) / idleSeconds);
    {
        CSpeakerLink searching;
        CSpeakerLink::SetPortList({"/dev/qel-bench-no-such-port"});
        searching.SetAutoConnect(true);
        wait.For(1500);
        w0 = searching.WakeUps();
        wait.For(idleSeconds * 1000);
        std::printf("searching, no port: %.1f wake-ups/s\n",
                    double(searching.WakeUps() - w0) / idleSeconds);
        CSpeakerLink::SetPortList({speaker.DevicePath()});
    }

    // The speaker falls silent while the link idles: lost after its last answer (the last frame
    // it received before falling silent, plus its acknowledgement's wire time).
    CFrameClock frames(speaker);
    const double ackMs = kAckBytes * kByteMs;
    std::vector<double> fromAnswer, fromSilence;
    const int lossRounds = 6;
    auto backAgain = [&] {
        if (!wait.Until([&] { return conn.connected; }, 15000))
            return false;
        link.WaitIdle(10000);
        return true;
    };
    for (int i = 0; i < lossRounds; ++i) {
        wait.For(300 + 230 * i); // a different moment of the heartbeat's second each time
        const int changes = conn.changes;
        const Clock::time_point silentAt = Clock::now();
        speaker.SetSilent(true);
        if (!wait.Until([&] { return conn.changes != changes && !conn.connected; }, 10000)) {
            std::printf("idle: not reported lost within 10 s\n");
            ++failures;
        } else {
            Clock::time_point last;
            if (frames.LastBefore(silentAt, &last))
                fromAnswer.push_back(Ms(conn.changedAt - last) - ackMs);
            fromSilence.push_back(Ms(conn.changedAt - silentAt));
        }
        speaker.SetSilent(false);
        if (!backAgain()) {
            std::fprintf(stderr, "the speaker was not found again\n");
            return 1;
        }
    }
    std::printf("silent while idle: lost %.0f ms (worst %.0f) after its last answer, %.0f ms "
                "(worst %.0f) after falling silent (goal <= 3000 ms)\n",
                Median(fromAnswer), Worst(fromAnswer), Median(fromSilence), Worst(fromSilence));

    // The speaker dies during a whole-mode send, after answering k frames of it.
    std::vector<double> sendLoss;
    for (int k : {1, 5, 13, 26}) {
        wait.For(200);
        const int changes = conn.changes;
        const int before = speaker.FrameCount();
        speaker.SetDieAfter(k);
        link.SendMode(ModeSendFrames(mode));
        if (!wait.Until([&] { return conn.changes != changes && !conn.connected; }, 10000)) {
            std::printf("whole-mode send, dead after %d: not reported lost within 10 s\n", k);
            ++failures;
        } else {
            Clock::time_point last;
            if (frames.At(before + k, &last)) {
                const double ms = Ms(conn.changedAt - last) - ackMs;
                sendLoss.push_back(ms);
                std::printf("whole-mode send, silent after %2d frames: lost %.0f ms after its "
                            "last answer\n",
                            k, ms);
            }
        }
        speaker.SetDieAfter(-1);
        if (!backAgain()) {
            std::fprintf(stderr, "the speaker was not found again\n");
            return 1;
        }
    }
    std::printf("silent during a whole-mode send: lost %.0f ms (worst %.0f) after its last "
                "answer (goal <= 3000 ms)\n",
                Median(sendLoss), Worst(sendLoss));
    std::printf("failed or repeated exchanges: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
