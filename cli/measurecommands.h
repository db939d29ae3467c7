#pragma once

#include "commands.h"

#include <vector>

// The commands that work with measurements: predict, curve, fit, eq-export, eq-import.
const std::vector<CliCommand>& MeasureCommands();
