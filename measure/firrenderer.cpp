/*
 * Convolves a sample stream with an FIR block by block in the frequency domain. SetFir prepares
 * the spectra of the FIR's partitions and publishes them through a slot; Process gathers input and
 * plays the previous block's result, and each full block runs ProcessBlock, which picks up a
 * published filter and computes the next output. A ring of input spectra carries the signal's past
 * from block to block.
 */
#include "firrenderer.h"

#include <algorithm>
#include <cassert>

// The partition count rounds up: 300 taps in partitions of 256 need 2, and maxTaps 0 still gives
// 1.
CFirRenderer::CFirRenderer(size_t maxTaps, size_t partition)
    : m_partition(partition),
      m_partitions((std::max<size_t>(maxTaps, 1) + partition - 1) / partition),
      m_bins(partition + 1), m_plan(2 * partition), m_previous(partition), m_input(partition),
      m_output(partition), m_history(m_partitions * (partition + 1)), m_work(2 * partition) {
    assert(IsPowerOfTwo(partition) && partition >= 16);
}

void CFirRenderer::SetFir(const std::vector<double>& fir) {
    assert(fir.size() <= MaxTaps());
    auto filter = std::make_unique<Filter>();
    filter->spectra.assign(m_partitions * m_bins, Complex());
    std::vector<Complex> buf(2 * m_partition);
    for (size_t p = 0; p < m_partitions; ++p) {
        // The second half of buf stays zero, which pads each partition to the 2P window and leaves
        // P output samples free of wrap-around.
        std::fill(buf.begin(), buf.end(), Complex());
        for (size_t i = 0; i < m_partition; ++i) {
            const size_t n = p * m_partition + i;
            if (n < fir.size())
                buf[i] = fir[n];
        }
        m_plan.Forward(buf.data());
        std::copy(buf.begin(), buf.begin() + long(m_bins),
                  filter->spectra.begin() + long(p * m_bins));
    }
    // The transforms are done by now, so the lock is held just for the hand-over.
    std::lock_guard<std::mutex> guard(m_setLock);
    m_slot.Publish(std::move(filter));
}

void CFirRenderer::Process(const float* in, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Read before out[i] is written, since both may be the same buffer.
        const float x = in[i];
        out[i] = m_output[m_position];
        m_input[m_position] = x;
        if (++m_position == m_partition) {
            ProcessBlock();
            m_position = 0;
        }
    }
}

// The installed filter stays. m_newest can keep its value because every history slot is now zero.
void CFirRenderer::Reset() {
    std::fill(m_previous.begin(), m_previous.end(), 0.0);
    std::fill(m_input.begin(), m_input.end(), 0.0);
    std::fill(m_output.begin(), m_output.end(), 0.0f);
    std::fill(m_history.begin(), m_history.end(), Complex());
    m_position = 0;
}

void CFirRenderer::ProcessBlock() {
    m_slot.Take(m_filter);
    const size_t p = m_partition;
    // Overlap-save: the transform of [previous block, this block].
    for (size_t i = 0; i < p; ++i) {
        m_work[i] = m_previous[i];
        m_work[p + i] = m_input[i];
    }
    std::copy(m_input.begin(), m_input.end(), m_previous.begin());
    m_plan.Forward(m_work.data());
    m_newest = (m_newest + 1) % m_partitions;
    std::copy(m_work.begin(), m_work.begin() + long(m_bins),
              m_history.begin() + long(m_newest * m_bins));
    // The history is updated before this return, so a filter that arrives later also meets the
    // input that came before it.
    if (!m_filter) {
        std::fill(m_output.begin(), m_output.end(), 0.0f);
        return;
    }

    // The spectrum of the output block: partition k of the FIR times the input window of k
    // blocks ago, summed. Real signals: bins 0..P suffice, the rest are their conjugates.
    std::fill(m_work.begin(), m_work.end(), Complex());
    for (size_t k = 0; k < m_partitions; ++k) {
        const Complex* h = m_filter->spectra.data() + k * m_bins;
        // Adding m_partitions keeps the unsigned difference from wrapping: with 4 partitions,
        // newest 1 and k = 3, the slot is (1 + 4 - 3) % 4 = 2.
        const Complex* x =
            m_history.data() + ((m_newest + m_partitions - k) % m_partitions) * m_bins;
        for (size_t b = 0; b < m_bins; ++b) {
            // Written out: std::complex's product checks for infinities on every call.
            const double re = h[b].real() * x[b].real() - h[b].imag() * x[b].imag();
            const double im = h[b].real() * x[b].imag() + h[b].imag() * x[b].real();
            m_work[b] += Complex(re, im);
        }
    }
    for (size_t b = 1; b < p; ++b)
        m_work[2 * p - b] = std::conj(m_work[b]);
    m_work[0] = m_work[0].real();
    m_work[p] = m_work[p].real();
    m_plan.Inverse(m_work.data());
    // The second half is the linear convolution; the first is circularly aliased.
    for (size_t i = 0; i < p; ++i)
        m_output[i] = float(m_work[p + i].real());
}
