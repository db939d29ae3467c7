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
    QString output;           // audio output (CAudioDevices names; empty: the default)
    QString input;            // audio input
    double levelDb = -12.0;   // the sweep's peak level, dBFS
    double durationSec = 1.0; // the sweep's length
    // The part of the impulse response kept (from 1 ms before its peak); 0: the gate follows the
    // response, from kShortestAutoGateMs (longer for a low range) up to kLongestAutoGateMs, as
    // long as the response still rings at the gate's end.
    double gateMs = 0.0;
    bool reference = false; // the input's second channel records the output (loopback): the
                            // timing and the output chain then drop out of the result
};

// The gates a gate that follows the response lies between, ms.
constexpr double kShortestAutoGateMs = 100.0;
constexpr double kLongestAutoGateMs = 400.0;
// The longest delay of the sound's path (from the output to the input) a measurement waits for.
constexpr double kLongestPathDelaySec = 2.5;

struct SweepMeasureResult {
    FreqResponse response; // levels and phases at the result's frequencies (the phase with
                           // the impulse response's peak as time 0); empty on failure
    QString error;         // why there is no result, in the language of the program
    bool cancelled = false;
    double recordedPeakDb = -1000.0; // the recording's peak, dBFS
    double delayMs = 0.0; // the sound path's delay: from the sweep leaving the program to
                          // the impulse response's peak (with a loopback reference: from
                          // the sound leaving the card)
    double gateMs = 0.0;  // the gate used
    // The lowest frequency from which the gate holds the whole response (the response below it
    // still rang at the gate's end and is cut short); 0 when the whole range holds.
    double holdsAboveHz = 0.0;
    // The largest magnitude of the impulse response outside the gate, relative to its peak (dB):
    // a reflection, or a part of the sweep that came late (a dropout in the audio path).
    double strayDb = -1000.0;
    double strayMs = 0.0;            // where it lies, relative to the peak
    int sweeps = 0;                  // how often the sweep was played
    double repeatDifferenceDb = 0.0; // how far apart the two repeats kept lie (their mean is
                                     // the result)
};

// Plays the sweep, records it, turns the recording into the impulse response and gives the
// response of its gated part (with a loopback reference: divided by the loopback's). The sweep
// is played twice in one stream, and twice more when the two disagree; the result is the mean
// of the two repeats that agree within a decibel. Repeats that never agree are an error.
// The recording goes on until the last sweep and its decay are in, however long the path
// delays them, up to kLongestPathDelaySec; a longer delay is an error that names it. An input
// that delivers nothing but digital silence is an error as soon as the first sweep should have
// been heard; so is a recording that is the sweep itself, unchanged (no speaker in the path).
// Blocks until done, cancel is set (checked every few tens of milliseconds), or the audio fails;
// progress (0..100) is called on the calling thread. Uses audio streams of its own, owned by the
// calling thread (which need not run an event loop).
SweepMeasureResult MeasureWithSweep(const SweepMeasureSettings& settings,
                                    const std::atomic<bool>* cancel = nullptr,
                                    const std::function<void(int percent)>& progress = {});
