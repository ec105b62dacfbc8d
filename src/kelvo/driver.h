// The run: command line, backup mode, one pass or two, the exit status.
#pragma once

#include "filters/song_run.h"

namespace kelvo {

// The core's, which begins its log too.
inline constexpr const char* banner = filters::log_banner;

// Runs the program on the command line and gives back its exit status.
int run_kelvo(int argc, const char* const* argv);

// Puts every module's state back to program start.
void reset_all_state();

}  // namespace kelvo
