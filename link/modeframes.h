#pragma once

#include "data.h"
#include "pack.h"

#include <string>
#include <vector>

// The frames that carry a whole mode, each built from the mode's value at the moment it is
// called (a worker builds a frame just before sending it, so an edit made meanwhile goes out).
// Values outside the parameter ranges are sent clamped (ClampToRanges).

// The whole-mode send after a mode switch or a file load: 27 frames, step 0..26.
constexpr int MODE_SEND_STEPS = 27;
CPack ModeSendFrame(const CData& mode, int step);
// All 27 of them, in order.
std::vector<CPack> ModeSendFrames(const CData& mode);

// The production download of mode modeIndex: 28 frames, step 0..27, the last one storing the
// working parameters as that mode in the speaker.
constexpr int DOWNLOAD_STEPS = 28;
CPack DownloadFrame(const CData& mode, int step, int modeIndex);

// Output channel ch (CH_HIGH or CH_LOW) silenced with what the speaker takes: its gain at the
// minimum, its high-pass a 48 dB/octave filter at the highest frequency and its low-pass one at
// the lowest, so that at every frequency one of the two lies more than 200 dB down
// (3 frames: gain, high-pass, low-pass). Used while the other way is measured alone.
std::vector<CPack> WaySilenceFrames(int ch);
// The frames that give channel ch of mode back what WaySilenceFrames took: its gain and both
// crossover filters, in the same order.
std::vector<CPack> WayRestoreFrames(const CData& mode, int ch);
