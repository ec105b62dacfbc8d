// A table of filter cases: a format-1 song built from tracks of builder
// items goes through the core in this process with a log, and the output
// tracks, the log, the messages and the exit status are compared; the first
// case of a table and its first fatal case also run end to end through the
// real binary, which must give the same files, standard output and status.
// Each case is a test of its own (KT_FILTER_TABLE), named after the case.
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

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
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
    std::string where = "";  // a fatal case's place ("track 2"), in the log after its message
};

// A case as the test of a table: its name as a test name (letters, digits
// and underscores, unique within the table) and whether it runs end to end.
// gtest copies a parameter several times and every test process registers
// every table, so the case is shared, not copied.
struct filter_row {
    std::shared_ptr<const filter_case> c;
    std::string test_name;
    bool end_to_end = false;
};

// The rows of a table in its order; the first case and the first fatal one
// run end to end.
std::vector<filter_row> filter_rows(std::vector<filter_case> table);
void expect_filter_row(const filter_row& row);

class filter_table : public ::testing::TestWithParam<filter_row> {};
std::string filter_row_name(const ::testing::TestParamInfo<filter_row>& info);
// gtest shows a row by the name of its case.
void PrintTo(const filter_row& row, std::ostream* os);

// The case under -Fr and under -Fr2 (" (-Fr)" and " (-Fr2)" added to its
// name), for rules that do not depend on the level.
std::vector<filter_case> both_levels(const filter_case& c);

// "%10ld: %-20s = <value>\n": a change to a named parameter.
std::string param_line(long time, const std::string& name, const std::string& value);
// "%10ld: <text>\n".
std::string time_line(long time, const std::string& text);
// "%10ld: end of track moved from <from> to <to>\n": a track that ends
// earlier than its end-of-track stood, at its last event.
std::string end_moved(long from, long to);

}  // namespace kt

// The cases returned by TABLE_FN (built when gtest registers the tests, not
// at static initialisation) as the tests GROUP/TABLE.Case/<name of the case>;
// tests/CMakeLists.txt lists "*.Case/*" under those names.
#define KT_FILTER_TABLE(group, table, table_fn)                  \
    class table : public ::kt::filter_table {};                  \
    TEST_P(table, Case) { ::kt::expect_filter_row(GetParam()); } \
    INSTANTIATE_TEST_SUITE_P(group, table,                       \
                             ::testing::ValuesIn(::kt::filter_rows(table_fn())), ::kt::filter_row_name)
