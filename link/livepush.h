#pragma once

#include <functional>

class CPack;
class CSpeakerSync;

// The live push: every single edit in a panel, on the graph or in the oscillator is handed at
// once, as one frame, to the speaker sync registered here (the main window's), which sends it
// with acknowledgement, the latest value of each parameter winning. Returns LINK_OK when the
// frame was queued, LINK_NO_PORT when no sync is registered (the frame then goes nowhere).
// UI thread only.
void SetLivePushSync(CSpeakerSync* sync);
CSpeakerSync* GetLivePushSync();
int LivePush(const CPack& frame);

// Sees every frame handed to LivePush, before it is queued (for tests and diagnostics); an
// empty function removes the observer.
void SetLivePushObserver(std::function<void(const CPack&)> observer);
