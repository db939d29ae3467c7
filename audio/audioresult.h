#pragma once

// The sample rate of every stream the program plays or records.
constexpr int AUDIO_RATE = 48000;

// Where a capture or a playback stands.
enum AudioState {
    AUDIO_IDLE,     // not started, or stopped by its owner
    AUDIO_STARTING, // the stream is being opened on the audio thread
    AUDIO_RUNNING,  // samples flow
    AUDIO_FINISHED, // playback of a fixed buffer: every sample has been played
    AUDIO_FAILED,   // stopped by an error (ErrorCode, ErrorText)
};

// Why a capture or a playback failed.
enum AudioError {
    AUDIO_OK,
    AUDIO_NO_DEVICE,   // no device by that name, the name is ambiguous, or there is none at all
    AUDIO_NO_FORMAT,   // the device takes none of the formats we can convert
    AUDIO_OPEN_FAILED, // the audio server refused the stream
    AUDIO_DEVICE_LOST, // the device went away while in use (unplugged, server gone)
    AUDIO_STALLED,     // the stream is open but no samples moved within the stall bound
};

// How long a running stream may go without moving a sample before it counts as stalled (ms).
constexpr int AUDIO_STALL_MS = 2000;

// The extra time a new recording may take for its first samples (ms). A PulseAudio null sink
// that nothing listens to closely renders in blocks of up to 2 s, and a recording of its
// monitor starts only when the current block ends.
constexpr int AUDIO_START_GRACE_MS = 3000;
