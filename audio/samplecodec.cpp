/*
 * Picks a stream format the device supports and converts between its interleaved bytes and float
 * samples. Decoding and encoding use the same scale for each format, so a sample survives the way
 * there and back apart from rounding and clipping.
 */
#include "samplecodec.h"

#include "audioresult.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Copies the bytes because p need not be aligned for T; reading through a cast pointer would be
// undefined behaviour.
template <typename T> T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void Store(char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

} // namespace

QAudioFormat ChooseAudioFormat(const QAudioDevice& device, int channels) {
    const int other = channels == 1 ? 2 : 1;
    // The channel count is the outer loop, so it outranks the sample type: asked for one channel,
    // mono Int16 is taken before stereo Float.
    for (int count : {channels, other}) {
        for (QAudioFormat::SampleFormat sf :
             {QAudioFormat::Float, QAudioFormat::Int32, QAudioFormat::Int16}) {
            QAudioFormat f;
            f.setSampleRate(AUDIO_RATE);
            f.setChannelCount(count);
            f.setSampleFormat(sf);
            if (device.isFormatSupported(f))
                return f;
        }
    }
    return QAudioFormat();
}

void DecodeChannel(const QAudioFormat& format, const char* data, size_t frames, int channel,
                   float* out) {
    const size_t stride = size_t(format.bytesPerFrame());
    // Starts at the wanted channel's sample in the first frame, and stride then steps whole
    // frames: in stereo Int16, channel 1 is read at bytes 2, 6, 10.
    const char* p = data + size_t(channel) * size_t(format.bytesPerSample());
    switch (format.sampleFormat()) {
    case QAudioFormat::Float:
        for (size_t i = 0; i < frames; ++i, p += stride)
            out[i] = Load<float>(p);
        break;
    case QAudioFormat::Int32:
        for (size_t i = 0; i < frames; ++i, p += stride)
            out[i] = float(double(Load<int32_t>(p)) / 2147483648.0);
        break;
    case QAudioFormat::Int16:
        for (size_t i = 0; i < frames; ++i, p += stride)
            out[i] = float(Load<int16_t>(p)) / 32768.0f;
        break;
    case QAudioFormat::UInt8:
        for (size_t i = 0; i < frames; ++i, p += stride)
            out[i] = (float(uint8_t(*p)) - 128.0f) / 128.0f;
        break;
    default:
        std::fill(out, out + frames, 0.0f);
        break;
    }
}

void EncodeMono(const QAudioFormat& format, const float* in, size_t frames, char* data) {
    const int channels = format.channelCount();
    const size_t bytes = size_t(format.bytesPerSample());
    char* p = data;
    for (size_t i = 0; i < frames; ++i) {
        const float v = std::clamp(in[i], -1.0f, 1.0f);
        for (int c = 0; c < channels; ++c, p += bytes) {
            switch (format.sampleFormat()) {
            case QAudioFormat::Float:
                Store<float>(p, v);
                break;
            case QAudioFormat::Int32:
                // An input of 1.0 would give 2147483648, one more than int32_t holds. The limit is
                // applied in double because a float cannot represent 2147483647.
                Store<int32_t>(
                    p, int32_t(std::lround(std::min(double(v) * 2147483648.0, 2147483647.0))));
                break;
            case QAudioFormat::Int16:
                Store<int16_t>(p, int16_t(std::lround(std::min(v * 32768.0f, 32767.0f))));
                break;
            // Silence becomes 128 and -1.0 becomes 0; 1.0 would give 256, so it is held at 255.
            case QAudioFormat::UInt8:
                *p = char(uint8_t(std::lround(std::min(v * 128.0f + 128.0f, 255.0f))));
                break;
            default:
                std::memset(p, 0, bytes);
                break;
            }
        }
    }
}
