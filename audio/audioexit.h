#pragma once

// Ending a process that has used audio.
//
// Qt 6.4's PulseAudio backend keeps its connection to the server in a static object. Destroyed
// among the static objects at exit, it disconnects without holding the lock of its main loop,
// whose thread may at that moment be asking the server about a device that has just changed
// (a source falls idle when the last recording stops): libpulse then aborts the process
// ("Assertion 'pd' failed"), turning a finished run into a crash. A process that has used audio
// therefore leaves without the static destructors, after flushing its output; everything of
// its own has been torn down by then.

// Marks the process as one that has opened Qt's audio. CAudioDevices calls it; every stream
// finds its device through CAudioDevices.
void NoteAudioUsed();
bool AudioUsed();

// The end of main: returns code when no audio was used; otherwise flushes stdout and stderr and
// ends the process with code at once.
int FinishAudioProcess(int code);
