// The run: command line, backup mode, one pass or two, the exit status.
#pragma once

#include "kelvo_version/version.h"

namespace kelvo {

inline constexpr const char* banner = "Standard MIDI File Filter 'kelvo' Version " KELVO_VERSION "\n";

// Runs the program on the command line and gives back its exit status.
int run_kelvo(int argc, const char* const* argv);

// Puts every module's state back to program start.
void reset_all_state();

}  // namespace kelvo
