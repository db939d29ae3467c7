// Prints the time the EQ fit takes on a synthetic 500-point driver (median of several runs) and
// how its result compares with a plain multi-start least-squares reference fit.

#include "data.h"
#include "eqfit.h"
#include "referencefit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void PrintBands(const char* title, const EqBand* bands) {
    std::printf("%s\n", title);
    for (int b = 0; b < BAND_COUNT; ++b)
        std::printf("  band %d: %5u Hz %+5.1f dB Q %4.1f\n", b + 1, unsigned(bands[b].freq),
                    double(bands[b].boost), double(bands[b].q));
}

} // namespace

int main(int argc, char** argv) {
    const int points = argc > 1 ? std::atoi(argv[1]) : 500;
    const int randomStarts = argc > 2 ? std::atoi(argv[2]) : 20;
    const FreqResponse driver = reference::SyntheticDriver(points);
    const CData mode;
    const EqFitOptions options;

    std::vector<double> times;
    EqFitResult result;
    for (int run = 0; run < 7; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        result = FitChannelEq(mode, CH_HIGH, driver, options);
        times.push_back(Seconds(std::chrono::steady_clock::now() - t0));
    }
    std::sort(times.begin(), times.end());
    std::printf("EQ fit, %d points: median %.1f ms, slowest %.1f ms (goal: under 500 ms)\n", points,
                times[times.size() / 2] * 1e3, times.back() * 1e3);
    std::printf("before:    rms %.3f dB, max %.3f dB\n", result.before.rms, result.before.max);
    std::printf("fit:       rms %.3f dB, max %.3f dB (rounded as stored)\n", result.after.rms,
                result.after.max);

    const auto t0 = std::chrono::steady_clock::now();
    const reference::Result ref = reference::Fit(result.problem, randomStarts);
    const double refTime = Seconds(std::chrono::steady_clock::now() - t0);
    const EqFitError refErr = EqDeviation(result.problem, ref.bands);
    std::printf("reference: rms %.3f dB, max %.3f dB (rounded; %.3f dB unrounded), greedy + %d "
                "random starts, %.2f s\n",
                refErr.rms, refErr.max, ref.rmsUnrounded, randomStarts, refTime);
    PrintBands("fit bands:", result.bands);
    PrintBands("reference bands:", ref.bands);
    std::printf("resonances:");
    for (const reference::Resonance& r : reference::DriverResonances())
        std::printf(" %.0f Hz %+.1f dB Q %.1f;", r.freq, r.gainDb, r.q);
    std::printf("\n");
    return 0;
}
