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
