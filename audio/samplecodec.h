#pragma once

#include <QAudioDevice>
#include <QAudioFormat>

#include <cstddef>

// Conversions between the streams' sample formats and the program's float samples (full scale
// +-1.0), and the choice of a stream format. Pure functions, any thread.

// The 48 kHz format to open device with: channels (1 or 2) when it takes them, else the other
// count; Float, else Int32, else Int16. An invalid format when the device takes none of these.
QAudioFormat ChooseAudioFormat(const QAudioDevice& device, int channels);

// Takes channel `channel` of `frames` interleaved frames of format out of data into out.
void DecodeChannel(const QAudioFormat& format, const char* data, size_t frames, int channel,
                   float* out);

// Writes `frames` mono samples into data as interleaved frames of format, the same sample in
// every channel, clipped to full scale.
void EncodeMono(const QAudioFormat& format, const float* in, size_t frames, char* data);
