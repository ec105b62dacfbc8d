/*
 * Turns a table of cases, each giving tracks in, tracks out, log and messages, into parameterised
 * tests of the song filters. filter_rows gives each case a unique test name and picks the few that
 * also run the real binary. For each row, expect_filter_row builds the whole expected log and song
 * once, then holds the in-process core and, where chosen, the command line to that same
 * expectation. Option parsing goes through global state, which is reset around each use. The line
 * helpers at the end build log text for the tables.
 */
#include "support/filter_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "filters/song_run.h"
#include "kelvo/driver.h"
#include "kelvo/options.h"
#include "support/common.h"
#include "support/fatal_case.h"
#include "support/harness.h"

namespace kt {

namespace {

bytes song_of(const std::vector<track_items>& tracks, int division) {
    smf song(1, division);
    for (const auto& t : tracks) song.track(t);
    return song.bytes();
}

// The number is padded to two digits, so track 3 reads "Track 03"; from 100 on it simply grows
// wider.
std::string heading(std::size_t track) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "***** Track %02zu *****\n", track);
    return buf;
}

// The last line of a text that ends in a line feed.
std::string last_line(const std::string& text) {
    if (text.size() < 2) return text;
    // The search starts before the final line feed: in "a\nb\n" it finds index 1 and returns
    // "b\n". With a single line rfind gives npos, and npos + 1 wraps to 0, so the whole text comes
    // back.
    return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

// The parser writes to the global kelvo::options, so the settings are copied out before the second
// reset, which keeps one case's options from reaching the next.
filters::settings settings_of(const std::vector<std::string>& words) {
    kelvo::reset_all_state();
    for (const auto& w : words) EXPECT_TRUE(kelvo::parse_option_word(w)) << w;
    const filters::settings opt = kelvo::options;
    kelvo::reset_all_state();
    return opt;
}

struct expected_run {
    bytes input;
    bool fatal;
    std::string log;
    bytes output;
};

expected_run expected_of(const filter_case& c) {
    expected_run e{song_of(c.input, c.division), c.status != 0, banner + "\n\n", {}};
    // A fatal case got at least as far as the first track.
    const std::size_t headings = e.fatal ? std::max<std::size_t>(c.log.size(), 1) : c.input.size();
    // A fatal case with two log entries and three tracks gets two headings; one with no entries
    // still gets one. A run that succeeds gets a heading for every track, even where the log has
    // no entry for it.
    for (std::size_t t = 0; t < headings; ++t) {
        e.log += heading(t + 1);
        if (t < c.log.size()) e.log += c.log[t];
    }
    e.log += e.fatal ? last_line(c.out) : "Completed.\n";
    if (!c.where.empty()) e.log += "where: " + c.where + "\n";
    if (!e.fatal) e.output = song_of(c.output, c.division);
    return e;
}

// The case through the core in this process, with a log and without.
void expect_in_process(const filter_case& c, const expected_run& e) {
    const filters::settings opt = settings_of(c.options);
    const filters::clean_result r = filters::clean_song(e.input, opt);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.messages, c.out);
    EXPECT_EQ(r.log, e.log);
    EXPECT_EQ(r.where, c.where);
    // For a fatal case the expected output was left empty, so this also checks that no song comes
    // back.
    EXPECT_EQ(hex(r.song), hex(e.output));
    if (e.fatal) return;
    SCOPED_TRACE("without a log");
    const filters::clean_result q = filters::clean_song(e.input, opt, false);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.messages, c.out);
    EXPECT_EQ(hex(q.song), hex(e.output));
}

// The case through the real binary: the command line wires the filters,
// the log and the messages the same way.
void expect_end_to_end(const filter_case& c, const expected_run& e) {
    std::vector<std::string> args = c.options;
    for (const char* word : {"-L", "in.mid", "out.mid"}) args.push_back(word);
    sandbox box;
    box.write("in.mid", e.input);
    const run_result r = box.run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    std::map<std::string, bytes> files = {{"in.mid", e.input}, {"out.LOG", as_bytes(e.log)}};
    if (!e.fatal) {
        // Not a terminal: no progress lines.
        EXPECT_EQ(r.err, banner + "\n\nCompleted.\n");
        files["out.mid"] = e.output;
    }
    // One by one, so that a failure shows text as text and bytes as hex.
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        // The assertion leaves this function when a file is absent, before at() below could throw.
        ASSERT_EQ(r.files.count(name), 1u);
        if (name == "out.LOG")
            EXPECT_EQ(text(r.files.at(name)), text(data));
        else
            EXPECT_EQ(hex(r.files.at(name)), hex(data));
    }
    // Every expected name was found above, so equal counts mean that nothing else was left behind.
    EXPECT_EQ(r.files.size(), files.size());
    if (e.fatal) expect_fatal({c.name, e.input, c.out});
}

void expect_filter_case(const filter_case& c, bool end_to_end) {
    SCOPED_TRACE(c.name);
    const bool fatal = c.status != 0;
    // A fatal case may log fewer tracks than it has, but more would have no heading to stand
    // under.
    if (c.log.size() > c.input.size() || (!fatal && c.output.size() != c.input.size())) {
        ADD_FAILURE() << "a case gives the log of at most its tracks and, unless fatal, every track as written";
        return;
    }
    const expected_run e = expected_of(c);
    expect_in_process(c, e);
    if (end_to_end) {
        SCOPED_TRACE("end to end");
        expect_end_to_end(c, e);
    }
}

// Letters and digits as they are, an apostrophe dropped, any other run of
// characters one underscore: "a repeat (-Fr)" is "a_repeat_Fr".
std::string test_name_of(const std::string& name) {
    std::string out;
    bool gap = false;
    for (const char ch : name) {
        if (ch == '\'') continue;
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            // The underscore waits for the next character kept, so none stands at the start or the
            // end of the name.
            if (gap && !out.empty()) out += '_';
            out += ch;
            gap = false;
        } else {
            gap = true;
        }
    }
    return out.empty() ? "unnamed" : out;
}

}  // namespace

// Only the first case and the first fatal one are marked to run end to end. The table is taken by
// value because each case is moved into its row.
std::vector<filter_row> filter_rows(std::vector<filter_case> table) {
    std::vector<filter_row> rows;
    std::set<std::string> taken;
    bool fatal_seen = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        filter_case& c = table[i];
        const bool first_fatal = c.status != 0 && !fatal_seen;
        fatal_seen = fatal_seen || c.status != 0;
        // gtest refuses a table with two tests of one name.
        const std::string base = test_name_of(c.name);
        std::string name = base;
        // Three cases named "x" become x, x_2 and x_3; a number already taken by another case's
        // name is passed over.
        for (int n = 2; !taken.insert(name).second; ++n) name = base + "_" + std::to_string(n);
        rows.push_back({std::make_shared<const filter_case>(std::move(c)), name, i == 0 || first_fatal});
    }
    return rows;
}

void expect_filter_row(const filter_row& row) { expect_filter_case(*row.c, row.end_to_end); }

std::string filter_row_name(const ::testing::TestParamInfo<filter_row>& info) { return info.param.test_name; }

void PrintTo(const filter_row& row, std::ostream* os) {
    *os << row.c->name;
    if (row.end_to_end) *os << " (and end to end)";
}

std::vector<filter_case> both_levels(const filter_case& c) {
    filter_case one = c, two = c;
    one.name += " (-Fr)";
    // Put in front, so the case's own options come after the level.
    one.options.insert(one.options.begin(), "-Fr");
    two.name += " (-Fr2)";
    two.options.insert(two.options.begin(), "-Fr2");
    return {one, two};
}

std::string param_line(long time, const std::string& name, const std::string& value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%10ld: %-20s = ", time, name.c_str());
    // The value is appended outside the buffer, so its length is not limited by it.
    return buf + value + "\n";
}

std::string time_line(long time, const std::string& text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10ld: ", time);
    return buf + text + "\n";
}

std::string end_moved(long from, long to) {
    // The line is stamped with the old end: a move from 480 to 960 is logged at 480.
    return time_line(from, "end of track moved from " + std::to_string(from) + " to " + std::to_string(to));
}

}  // namespace kt
