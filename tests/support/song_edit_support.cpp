/*
 * Runs the program on a song built in memory and compares what it leaves behind with what a test
 * expects. at_times and song turn timed events into file bytes, the log functions put the expected
 * log together from the text of each track, and the two expect functions run the program in a new
 * sandbox and check its status, output and files.
 */
#include "support/song_edit_support.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace kt {

namespace {

// Pads to two digits: 1 gives 01, while 12 and 100 stay as they are.
std::string track_heading(std::size_t number) {
    const std::string digits = std::to_string(number);
    return "***** Track " + std::string(digits.size() < 2 ? 1 : 0, '0') + digits + " *****\n";
}

std::string blocks_of(const std::vector<std::string>& blocks) {
    std::string text;
    for (std::size_t i = 0; i < blocks.size(); ++i) text += track_heading(i + 1) + blocks[i];
    return text;
}

std::string command_line(const std::vector<std::string>& args) {
    std::string line = "kelvo";
    for (const auto& a : args) line += " " + a;
    return line;
}

}  // namespace

// Turns absolute times into deltas. Events at 0 and 120 with an end_time of 480 give 0, 120 and
// 360; an end_time before the last event puts the end-of-track at that event.
std::vector<item> at_times(const std::vector<timed>& events, std::uint32_t end_time) {
    std::vector<item> items;
    std::uint32_t previous = 0;
    for (const auto& e : events) {
        if (e.time < previous) throw std::invalid_argument("events out of time order");
        items.push_back(delta(e.time - previous));
        items.push_back(e.what);
        previous = e.time;
    }
    items.push_back(delta(end_time > previous ? end_time - previous : 0));
    items.push_back(eot());
    return items;
}

bytes song(const std::vector<std::vector<timed>>& tracks, int division) {
    smf s(1, division);
    for (const auto& t : tracks) s.track(at_times(t));
    return s.bytes();
}

// The 41 before F7 is Roland's checksum, which brings address and data to a multiple of 128: 40 +
// 00 + 7F + 00 + 41 is 100 in hex. sysex adds the F0 and the length.
bytes gs_reset_data() { return {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}; }

item gs_reset() { return sysex(gs_reset_data()); }

std::string one_pass_log(const std::vector<std::string>& blocks) {
    return log_banner + "\n" + blocks_of(blocks) + "Completed.\n";
}

// Unlike the one-pass log, this one has a blank line before the closing word.
std::string two_pass_log(const std::vector<std::string>& pass1, const std::vector<std::string>& pass2) {
    return log_banner + "\n<<<<<  Pass 1  >>>>>\n" + blocks_of(pass1) + "\n<<<<<  Pass 2  >>>>>\n" +
           blocks_of(pass2) + "\nCompleted.\n";
}

// Each warning starts on a new line and does not end its own, so the text that follows must begin
// with a line break.
std::string warned(const std::vector<std::string>& warnings) {
    std::string text;
    for (const auto& w : warnings) text += "\n" + w;
    return text;
}

void expect_clean_run(const clean_run& c) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-L", "in.mid", "out.mid"});
    SCOPED_TRACE(command_line(args));
    sandbox box;
    box.write("in.mid", c.input);
    const run_result r = box.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // ASSERT leaves the function here, as at() below would throw for a missing file.
    ASSERT_EQ(r.files.count("out.mid"), 1u) << ::testing::PrintToString(r.files);
    EXPECT_EQ(hex(r.files.at("out.mid")), hex(c.output));
    ASSERT_EQ(r.files.count("out.LOG"), 1u);
    EXPECT_EQ(text(r.files.at("out.LOG")), c.log);
    EXPECT_EQ(r.files.at("in.mid"), c.input);
    EXPECT_EQ(r.files.size(), 3u) << ::testing::PrintToString(r.files);
}

void expect_fatal_run(const std::vector<std::string>& options, const bytes& input,
                      const std::vector<std::string>& log_blocks, const std::string& out,
                      const std::string& message) {
    struct variant {
        std::vector<std::string> extra;
        std::vector<std::string> files;
        std::string log_name;
        bool two_passes;
    };
    // The same error is expected with an output file, in the first of two passes, and without an
    // output file, where the log takes the input's name.
    const variant variants[] = {
        {{}, {"in.mid", "out.mid"}, "out.LOG", false},
        {{"-Gb"}, {"in.mid", "out.mid"}, "out.LOG", true},
        {{}, {"in.mid"}, "in.LOG", false},
    };
    for (const auto& v : variants) {
        std::vector<std::string> args = options;
        args.insert(args.end(), v.extra.begin(), v.extra.end());
        args.push_back("-L");
        args.insert(args.end(), v.files.begin(), v.files.end());
        SCOPED_TRACE(command_line(args));
        sandbox box;
        box.write("in.mid", input);
        const run_result r = box.run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err.find("Completed."), std::string::npos) << r.err;
        const std::string log =
            log_banner + "\n" + (v.two_passes ? "<<<<<  Pass 1  >>>>>\n" : "") + blocks_of(log_blocks) + message;
        // Comparing the whole map also shows that the input is unchanged and that no out.mid was
        // left.
        EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"in.mid", input}, {v.log_name, as_bytes(log)}}));
    }
}

}  // namespace kt
