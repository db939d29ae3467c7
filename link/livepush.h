#pragma once

#include <functional>

class CDownloadManage;
class CPack;

// The live push: every single edit in a panel, on the graph or in the oscillator is sent at
// once as one frame with CDownloadManage::SendFrame on the device manager registered here (the
// main window's). The result is returned for tests; callers ignore it. With no device
// registered the frame goes nowhere. UI thread only.
void SetLivePushDevice(CDownloadManage* device);
CDownloadManage* GetLivePushDevice();
int LivePush(const CPack& frame);

// Sees every frame handed to LivePush, before it is sent (for tests and diagnostics); an empty
// function removes the observer.
void SetLivePushObserver(std::function<void(const CPack&)> observer);
