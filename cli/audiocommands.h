#pragma once

#include "commands.h"

#include <vector>

// The commands that work with the audio devices: audio-devices. Built only with QEL_AUDIO.
const std::vector<CliCommand>& AudioCommands();
