// Prints the time of the measurement core's heavy steps: a 2^20-point FFT, the tone measurement
// of one second, the impulse response of a 2 s sweep, the design of the speaker's FIR, and the
// streaming FIR and oscillator renderers as a fraction of real time at 48 kHz.
//
// Usage: bench_measure

#include "acousticmodel.h"
#include "fft.h"
#include "firrenderer.h"
#include "oscillatorrenderer.h"
#include "sweep.h"
#include "tone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kFs = 48000.0;

// Median time in seconds of runs calls of f.
double Time(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        // The steady clock never steps back, so an adjustment of the system time during a run
        // cannot distort its duration.
        const auto t0 = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    // For 5 runs this takes index 2, the middle one; for an even count it takes the upper of the
    // two middle values. runs must be at least 1, or t is empty here.
    return t[t.size() / 2];
}

} // namespace

int main() {
    std::vector<Complex> data(size_t(1) << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = Complex(std::sin(0.001 * double(i)), 0.0);
    std::printf("FFT of 2^20 points (plan included):   %8.1f ms\n",
                1000 * Time(5, [&] { Fft(data); }));
    // Built outside the timed lambda, so the next figure holds the transform alone and its
    // difference from the one above shows what planning costs. The plan is made for this length,
    // so data must keep its size.
    const CFftPlan plan(data.size());
    std::printf("FFT of 2^20 points (prepared plan):   %8.1f ms\n",
                1000 * Time(5, [&] { plan.Forward(data.data()); }));

    // 48000 samples are one second at kFs; at 1000 Hz that is 48 samples per period and 1000 whole
    // periods.
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2 * 3.14159265358979 * 1000.0 * double(i) / kFs));
    std::printf("MeasureTone, 1 s:                     %8.1f ms\n",
                1000 * Time(5, [&] { MeasureTone(tone.data(), tone.size(), 1000.0, kFs); }));

    const SweepParams p;
    const std::vector<float> sweep = GenerateLogSweep(p);
    std::vector<float> recorded = sweep;
    // The recording is the sweep itself followed by 48000 / 2 = 24000 zero samples, half a second
    // of silence.
    recorded.resize(sweep.size() + size_t(kFs / 2));
    std::vector<double> impulse;
    // The lambda keeps its result because GatedResponse below works on the impulse of the last
    // run.
    std::printf("ImpulseFromSweep, 2 s sweep:          %8.1f ms\n",
                1000 * Time(3, [&] { impulse = ImpulseFromSweep(recorded, sweep); }));
    const std::vector<double> freqs = LogFrequencyGrid(20.0, 20000.0, 48);
    std::printf("GatedResponse, 100 ms, %zu points:    %8.1f ms\n", freqs.size(),
                1000 * Time(3, [&] { GatedResponse(impulse, kFs, 0.0, 0.1, freqs); }));

    CData mode;
    const AcousticSetup setup = DefaultAcousticSetup();
    std::vector<double> fir;
    // The last run's fir is kept too: the renderer below is loaded with it, so this step must come
    // first.
    std::printf("SpeakerFir, 8192 taps:                %8.1f ms\n",
                1000 * Time(5, [&] { fir = SpeakerFir(mode, setup); }));

    CFirRenderer renderer;
    renderer.SetFir(fir);
    std::vector<float> in(size_t(kFs) * 10, 0.1f), out(in.size());
    const double firTime = Time(3, [&] {
        // The 480000 samples make 937 full blocks and a last one of 256, which the min keeps from
        // running past the buffers.
        for (size_t i = 0; i < in.size(); i += 512)
            renderer.Process(in.data() + i, out.data() + i, std::min<size_t>(512, in.size() - i));
    });
    // The buffer lasts 10 s, so a firTime of 0.05 s would print as 0.50 %.
    std::printf("CFirRenderer, 10 s in 512-sample calls: %6.1f ms (%.2f %% of real time)\n",
                1000 * firTime, 100 * firTime / 10.0);

    COscillatorRenderer osc;
    osc.SetChain(mode, setup);
    osc.SetOscillator({true, -10.0, 1000.0, false});
    const double sineTime = Time(3, [&] { osc.Render(out.data(), out.size()); });
    // Only the last field changes, from sine to noise, and it is set outside the timed call.
    osc.SetOscillator({true, -10.0, 1000.0, true});
    const double noiseTime = Time(3, [&] { osc.Render(out.data(), out.size()); });
    std::printf("COscillatorRenderer, 10 s of sine:    %8.1f ms (%.2f %% of real time)\n",
                1000 * sineTime, 100 * sineTime / 10.0);
    std::printf("COscillatorRenderer, 10 s of noise:   %8.1f ms (%.2f %% of real time)\n",
                1000 * noiseTime, 100 * noiseTime / 10.0);
    return 0;
}
