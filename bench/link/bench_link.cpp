// Acknowledged exchanges against the paced virtual speaker: wall time divided by the time the
// request and its acknowledgement need on the wire at 9600 baud 8N1. 1.00 means the program adds
// nothing to the line's own time. A checked download is measured against the plain download's
// wire time plus that of the five read requests and their dumps: the check should cost nothing
// but those bytes.
#include "downloadmanage.h"
#include "downloadworker.h"
#include "dump.h"
#include "linkcontrol.h"
#include "modeframes.h"
#include "pacedspeaker.h"
#include "virtualspeaker.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
constexpr int kAckBytes = 7;

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A download host that only counts: all five modes, no window.
class CBenchHost : public IDownloadHost {
public:
    explicit CBenchHost(CDownloadManage& dev) : m_dev(dev) {}
    CDownloadManage& Device() override { return m_dev; }
    const CData* ModeCopy(int i) override { return &m_modes[i]; }
    bool ModeSelected(int) override { return true; }
    void AppendLog(const std::string&, uint32_t) override {}
    void SetProgress(int) override {}
    void PostResult(int code) override { result = code; }
    int result = LINK_BAD_REPLY;
    CData m_modes[MODE_COUNT];

private:
    CDownloadManage& m_dev;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    CVirtualSpeaker speaker; // paced
    CDownloadManage dev;
    if (!OpenSpeaker(speaker, dev))
        return 1;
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
    int failures = 0;
    for (Case& c : cases) {
        const double wire = (c.frame.Length() + 7) * kByteMs;
        std::vector<double> ratios;
        for (int i = 0; i < rounds; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const int r = dev.SendFrameAck(c.frame);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            if (r != LINK_OK)
                ++failures;
            ratios.push_back(ms / wire);
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-26s wire %6.2f ms  median ratio %.3f  worst %.3f\n", c.name, wire,
                    ratios[ratios.size() / 2], ratios.back());
    }
    std::printf("goal: median ratio <= 1.05; failed exchanges: %d\n", failures);

    // A whole-mode send: 27 frames, each acknowledged.
    CData mode;
    double wire = 0;
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        wire += (ModeSendFrame(mode, s).Length() + kAckBytes) * kByteMs;
    auto t0 = std::chrono::steady_clock::now();
    const int acked = SendWholeMode(dev, mode, nullptr);
    double ms = MsSince(t0);
    std::printf("whole-mode send (27 frames)  wire %7.1f ms  wall %7.1f ms  ratio %.3f  acked %d\n",
                wire, ms, ms / wire, acked);
    failures += acked == MODE_SEND_STEPS ? 0 : 1;

    // A production download of all five modes: 5 x 28 frames, each acknowledged.
    CBenchHost host(dev);
    wire = 0;
    for (int i = 0; i < MODE_COUNT; ++i)
        for (int s = 0; s < DOWNLOAD_STEPS; ++s)
            wire += (DownloadFrame(host.m_modes[i], s, i).Length() + kAckBytes) * kByteMs;
    t0 = std::chrono::steady_clock::now();
    DownloadThreadProc(&host);
    ms = MsSince(t0);
    std::printf(
        "five-mode download (140)     wire %7.1f ms  wall %7.1f ms  ratio %.3f  result %d\n", wire,
        ms, ms / wire, host.result);
    failures += host.result == LINK_OK ? 0 : 1;

    // The same download, each stored mode read back and compared.
    CBenchHost checked(dev);
    double dumps = 0;
    for (int i = 0; i < MODE_COUNT; ++i) {
        CPack read;
        read.BuildModeStore(MODE_READ, uint8_t(i));
        dumps += (read.Length() + MODE_DUMP_SIZE) * kByteMs;
    }
    DownloadOptions verify;
    verify.verify = true;
    t0 = std::chrono::steady_clock::now();
    DownloadThreadProc(&checked, verify);
    const double checkedMs = MsSince(t0);
    std::printf(
        "checked download (140 + 5)   wire %7.1f ms  wall %7.1f ms  ratio %.3f  result %d\n",
        wire + dumps, checkedMs, checkedMs / (wire + dumps), checked.result);
    std::printf("goal: checked ratio <= 1.05 (plain download wire %.1f ms + five dumps %.1f ms)\n",
                wire, dumps);
    failures += checked.result == LINK_OK ? 0 : 1;
    return failures == 0 ? 0 : 1;
}
