#pragma once

#include "commands.h"

#include <vector>

// The command that tunes a speaker from its drivers: tune. Built only with QEL_AUDIO.
const std::vector<CliCommand>& TuneCommands();
