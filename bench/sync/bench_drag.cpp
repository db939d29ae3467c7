// A marker dragged for 5 s at 60 moves a second, against the paced virtual speaker: each move
// hands the band's new value to the mode session, as the EQ graph does. Measured: the largest
// lag during the drag between the value shown (the last one the mode session stored) and the
// value the speaker holds, and the lag after the release until the speaker holds the released
// value, both as ratios to one acknowledged exchange's wire time. Goal: at most 3 during the drag
// (no backlog builds up) and at most 2 after the release.
#include "modesession.h"
#include "pacedspeaker.h"
#include "speakerlink.h"
#include "virtualspeaker.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

EqBand BandAt(int step) {
    // A sweep up and down through the band's range, one hertz value per move.
    return EqBand{uint32_t(1000 + (step % 300) * 10), float((step % 40) - 20) / 2.0f, 1.0f};
}

bool SameBand(const EqBand& a, const EqBand& b) {
    return a.freq == b.freq && a.boost == b.boost && a.q == b.q;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CVirtualSpeaker speaker; // paced at 9600 baud
    CSpeakerLink link;
    if (!OpenSpeaker(speaker, link))
        return 1;
    CModeSession session;
    session.SetLink(&link);

    CPack probe;
    probe.BuildEqBand(CH_HIGH, 2, BandAt(0));
    const double exchangeMs = (probe.Length() + 7) * kByteMs; // request and acknowledgement

    const auto period = std::chrono::microseconds(1000000 / 60);
    const int moves = 5 * 60;
    const int framesBefore = speaker.FrameCount(); // the search's probe
    const Clock::time_point start = Clock::now();
    // When each value was handed over; the lag of a moment is how long ago the value the
    // speaker holds stopped being the one shown.
    std::vector<Clock::time_point> shownAt(size_t(moves), start);
    double worstLag = 0.0;
    int shown = -1;
    for (int i = 0; i < moves; ++i) {
        const Clock::time_point due = start + period * i;
        // Sample the speaker while waiting for the next move.
        while (Clock::now() < due) {
            if (shown >= 0) {
                const EqBand held = speaker.Working().GetEqBand(CH_HIGH, 2);
                if (!SameBand(held, BandAt(shown))) {
                    // Still behind: the lag counts from when the shown value replaced the held one.
                    int since = shown;
                    while (since > 0 && !SameBand(BandAt(since - 1), held))
                        --since;
                    const double lag = Ms(Clock::now() - shownAt[size_t(since)]);
                    worstLag = std::max(worstLag, lag);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        shownAt[size_t(i)] = Clock::now();
        shown = i;
        session.SetEqBand(CH_HIGH, 2, BandAt(i));
    }
    const Clock::time_point released = Clock::now();
    while (!SameBand(speaker.Working().GetEqBand(CH_HIGH, 2), BandAt(shown)) &&
           Clock::now() - released < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double releaseLag = Ms(Clock::now() - released);

    std::printf("one acknowledged exchange on the wire: %.2f ms\n", exchangeMs);
    std::printf("frames received by the speaker during %d moves: %d\n", moves,
                speaker.FrameCount() - framesBefore);
    std::printf("largest lag during the drag: %.1f ms = %.2f exchanges (goal <= 3)\n", worstLag,
                worstLag / exchangeMs);
    std::printf("lag after the release:       %.1f ms = %.2f exchanges (goal <= 2)\n", releaseLag,
                releaseLag / exchangeMs);
    return 0;
}
