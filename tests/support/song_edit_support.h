// What the tests of the filters and song edits share: tracks written with
// absolute times, the GS Reset, the frame of the log, and a run checked in
// full (status, standard output, log, every file left).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"
#include "support/smf_builder.h"

namespace kt {

// One event of a track at its absolute tick.
struct timed {
    std::uint32_t time;
    item what;
};

// The items of a track chunk: delta times from the absolute ones, and the
// end-of-track at the last event's tick (as the writer puts it) or at
// `end_time` when that is later.
std::vector<item> at_times(const std::vector<timed>& events, std::uint32_t end_time = 0);

// A format-1 song of such tracks.
bytes song(const std::vector<std::vector<timed>>& tracks, int division = 480);

// F0 41 10 42 12 40 00 7F 00 41 F7, and its data after the F0.
bytes gs_reset_data();
item gs_reset();

// The log's first line.
inline const std::string log_banner = banner + "\n";

// The log of a run: each block holds the lines written while one track was
// processed, behind its "***** Track nn *****" heading.
std::string one_pass_log(const std::vector<std::string>& blocks);
std::string two_pass_log(const std::vector<std::string>& pass1, const std::vector<std::string>& pass2);

// The warning on standard output: after a line feed of its own.
std::string warned(const std::vector<std::string>& warnings);

// The beginning's GS Reset warning, as printed.
inline const std::string gs_room_warning =
    "   warning: GS reset was inserted at beginning, but maybe\n"
    "\t      the interval between next message is insufficient.\n";

struct clean_run {
    std::vector<std::string> options;
    bytes input;
    bytes output;
    std::string log;
    std::string out;  // standard output
};

// Runs "kelvo <options> -L in.mid out.mid" and checks that it succeeds with
// exactly that output, log and standard output, and leaves no other file.
void expect_clean_run(const clean_run& c);

// Runs "kelvo <options> -L in.mid out.mid", the same with -Gb added, and
// "kelvo <options> -L in.mid" (backup mode), and checks that each ends with
// status 2 and exactly `out` on standard output, and leaves the input as it
// was and a log that ends with the fatal `message`: `log_blocks` are the
// blocks of pass 1 up to it.
void expect_fatal_run(const std::vector<std::string>& options, const bytes& input,
                      const std::vector<std::string>& log_blocks, const std::string& out,
                      const std::string& message);

}  // namespace kt
