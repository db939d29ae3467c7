// Prints, for each driver of the test table, the EQ fit's RMS deviation next to a plain
// multi-start least-squares reference fit under the same limits and rounding, and the time the
// fit takes; then the time for one driver measured with more and more points (the fit thins the
// measurement to a fixed grid, so the time should hardly grow).
//
// Usage: bench_fit [RANDOM_STARTS]   (of the reference; default 20)

#include "data.h"
#include "eqfit.h"
#include "referencefit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Median time of runs fits, and the last result.
double TimeFit(const reference::DriverCase& c, int runs, EqFitResult& result) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        result = FitChannelEq(c.mode, c.channel, c.measurement, EqFitOptions());
        times.push_back(Seconds(std::chrono::steady_clock::now() - t0));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void PrintBands(const char* title, const EqBand* bands) {
    std::printf("    %-10s", title);
    for (int b = 0; b < BAND_COUNT; ++b)
        std::printf(" %5u Hz %+5.1f dB Q %4.1f%s", unsigned(bands[b].freq), double(bands[b].boost),
                    double(bands[b].q), b + 1 < BAND_COUNT ? ";" : "\n");
}

} // namespace

int main(int argc, char** argv) {
    const int randomStarts = argc > 1 ? std::atoi(argv[1]) : 20;

    std::printf("Defaults (usable range, largest boost 6 dB, deepest cut -12 dB), 500 points; "
                "reference: greedy + %d random starts\n",
                randomStarts);
    std::printf("%-17s %-16s %8s %8s %8s %7s %9s\n", "driver", "range (Hz)", "before", "fit",
                "ref.", "fit/ref", "fit time");
    for (const reference::DriverCase& c : reference::Drivers(500)) {
        EqFitResult r;
        const double t = TimeFit(c, 3, r);
        if (!r.error.empty()) {
            std::printf("%-17s %s\n", c.name, r.error.c_str());
            continue;
        }
        const reference::Result ref = reference::Fit(r.problem, randomStarts);
        const EqFitError refErr = EqDeviation(r.problem, ref.bands);
        char range[32];
        std::snprintf(range, sizeof range, "%.0f..%.0f", r.problem.rangeLow, r.problem.rangeHigh);
        std::printf("%-17s %-16s %8.3f %8.3f %8.3f %7.3f %7.1f ms\n", c.name, range, r.before.rms,
                    r.after.rms, refErr.rms, r.after.rms / refErr.rms, t * 1e3);
        PrintBands("fit:", r.bands);
        PrintBands("reference:", ref.bands);
    }

    std::printf("\nWoofer, time against the number of points (median of 3)\n");
    double t500 = 0;
    for (int points : {500, 20000, 200000, 1000000}) {
        reference::DriverCase c{"woofer", CH_MAIN, CData(), reference::Woofer(points)};
        EqFitResult r;
        const double t = TimeFit(c, 3, r);
        if (points == 500)
            t500 = t;
        std::printf("%8d points: %7.1f ms (%.2f x 500 points), rms %.3f dB\n", points, t * 1e3,
                    t / t500, r.after.rms);
    }
    std::printf("goal: 10^6 points within 2 x 500 points and under 500 ms\n");
    return 0;
}
