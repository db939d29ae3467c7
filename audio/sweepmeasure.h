#pragma once

#include "calibration.h"
#include "measurement.h"

#include <QString>

#include <atomic>
#include <functional>

// What a measurement with a sine sweep covers: the sweep goes out through an audio output into
// the speaker's input and is recorded by the microphone on an audio input.
// The range is the result's (the sweep covers a little more), 24 points per octave unless set.
struct SweepMeasureSettings : MeasureRange {
    SweepMeasureSettings() { perOctave = 24; }
    QString output;            // audio output (CAudioDevices names; empty: the default)
    QString input;             // audio input
    double levelDb = -12.0;    // the sweep's peak level, dBFS
    double durationSec = 2.0;  // the sweep's length
    double gateMs = 100.0;     // the part of the impulse response kept (from 1 ms before its peak)
    bool reference = false;    // the input's second channel records the output (loopback): the
                               // timing and the output chain then drop out of the result
};

struct SweepMeasureResult {
    FreqResponse response;     // levels and phases at the result's frequencies (the phase with
                               // the impulse response's peak as time 0); empty on failure
    QString error;             // why there is no result, in the language of the program
    bool cancelled = false;
    double recordedPeakDb = -1000.0; // the recording's peak, dBFS
    double delayMs = 0.0;      // where the impulse response peaks after the sound left
    // The largest magnitude of the impulse response outside the gate, relative to its peak (dB):
    // a reflection, or a part of the sweep that came late (a dropout in the audio path).
    double strayDb = -1000.0;
    double strayMs = 0.0;      // where it lies, relative to the peak
    int sweeps = 0;            // how often the sweep was played
    double repeatDifferenceDb = 0.0; // how far apart the two repeats kept lie (their mean is
                                     // the result)
};

// Plays the sweep, records it, turns the recording into the impulse response (the loopback
// channel or the sweep itself as the excitation) and gives the response of its gated part.
// The sweep is played at least twice and until two repeats agree within a decibel (at most four
// times); the result is their mean. Repeats that never agree are an error.
// Blocks until done, cancel is set (checked every few tens of milliseconds), or the audio fails;
// progress (0..100) is called on the calling thread. Uses audio streams of its own, owned by the
// calling thread (which need not run an event loop).
SweepMeasureResult MeasureWithSweep(const SweepMeasureSettings& settings,
                                    const std::atomic<bool>* cancel = nullptr,
                                    const std::function<void(int percent)>& progress = {});
