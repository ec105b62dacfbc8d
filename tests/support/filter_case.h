// A table of filter cases: a format-1 song built from tracks of builder
// items goes through the core in this process with a log, and the output
// tracks, the log, the messages and the exit status are compared; the first
// case of a table and its first fatal case also run end to end through the
// real binary, which must give the same files, standard output and status.
//
// The log of a case is given by track: for each track read, the lines that
// stand between its "***** Track NN *****" heading and the next line of the
// frame (warnings included, as they go to the log too).  The frame (banner,
// blank line, headings, "Completed.") is added here.
//
// A case that succeeds runs once more without a log, with the same result.
//
// A case with a nonzero status is fatal: its log has the tracks up to the
// one that failed (at least the first), and ends with the last line of
// `out` (the error), which is added here; the clean-up is checked on every
// kind of run (see fatal_case.h).
#pragma once

#include <string>
#include <vector>

#include "support/smf_builder.h"

namespace kt {

using track_items = std::vector<item>;

struct filter_case {
    std::string name;
    std::vector<std::string> options;
    std::vector<track_items> input;
    std::vector<track_items> output;  // every track as written; none for a fatal case
    std::vector<std::string> log;     // by track; missing tracks log nothing
    std::string out = "";             // standard output, exactly
    int status = 0;
    int division = 480;
};

void expect_filter_cases(const std::vector<filter_case>& cases);

// "%10ld: %-20s = <value>\n": a change to a named parameter.
std::string param_line(long time, const std::string& name, const std::string& value);
// "%10ld: <text>\n".
std::string time_line(long time, const std::string& text);

}  // namespace kt
