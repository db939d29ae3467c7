#pragma once

#include "fft.h"
#include "swapslot.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// Streaming convolution of a mono float signal with an FIR of up to a fixed number of taps
// (uniformly partitioned overlap-save: the FIR is cut into partitions of P samples, each
// multiplied with the spectra of past input blocks in the frequency domain).
//
// Latency: the output is the convolution of the input with the FIR, delayed by exactly P samples
// (PartitionSize(), the block the input is gathered in), whatever sizes Process is called with.
// The FIR's own delay comes on top: with the speaker's FIR (SetFir(SpeakerFir(mode, setup,
// rate))) and the default sizes, the output lags the input by kDefaultFirBulkDelay + 256 = 768
// samples (16 ms at 48 kHz) plus the mode's Main delay.
//
// Threads: SetFir may be called from any thread (calls are serialised); Process and Reset from
// one real-time thread. Process neither allocates, nor frees, nor waits: a new FIR is handed over
// at the next block boundary at which the hand-over is free; the signal already in the filter
// continues through the new FIR (no crossfade).
class CFirRenderer {
public:
    // Preconditions: partition a power of two >= 16; maxTaps >= 1.
    explicit CFirRenderer(size_t maxTaps = 8192, size_t partition = 256);

    // Installs fir (at most MaxTaps() coefficients). Until the first call the output is silence.
    void SetFir(const std::vector<double>& fir);

    // Filters in[0..count) into out[0..count); in and out may be the same buffer.
    void Process(const float* in, float* out, size_t count);

    // Forgets the signal history (the output continues as if the input had been silent).
    void Reset();

    size_t PartitionSize() const { return m_partition; }
    size_t MaxTaps() const { return m_partitions * m_partition; }
    // The delay Process adds to the FIR's own, in samples.
    size_t Latency() const { return m_partition; }

private:
    // The FIR as the spectra of its partitions: bins 0..P of a 2P-point transform each.
    struct Filter {
        std::vector<Complex> spectra; // m_partitions × (P + 1)
    };

    void ProcessBlock();

    const size_t m_partition;
    const size_t m_partitions;
    const size_t m_bins;   // P + 1
    const CFftPlan m_plan; // 2P points

    CSwapSlot<Filter> m_slot;
    std::mutex m_setLock;             // serialises SetFir
    std::unique_ptr<Filter> m_filter; // real-time thread only

    // Real-time state.
    std::vector<double> m_previous; // the block before the current one (P samples)
    std::vector<double> m_input;    // the block being gathered (P samples)
    std::vector<float> m_output;    // output of the last block (P samples)
    std::vector<Complex> m_history; // spectra of the last m_partitions input windows
    std::vector<Complex> m_work;    // 2P points
    size_t m_newest = 0;            // history slot of the newest spectrum
    size_t m_position = 0;          // samples gathered in m_input
};
