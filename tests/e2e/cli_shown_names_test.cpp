// A file name on the console is shown with its control characters written
// out (\n, \r, \t, \\, \xHH), so that a name can neither forge a line of its
// own nor send the terminal a command; the files and the log keep the real
// name, and the report keeps a name that is no UTF-8 in hex beside it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/collection.h"
#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

// Whether the text holds a control character other than the line feeds that
// end its lines.
bool holds_control(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c != '\n' && (byte < 0x20 || byte == 0x7F)) {
            return true;
        }
    }
    return false;
}

struct shown_case {
    std::string name;
    words args;
    file_map files;  // in the sandbox before the run
    std::string out;  // standard output, whole
};

std::ostream& operator<<(std::ostream& os, const shown_case& c) { return os << c.name; }

class cli_shown_names : public ::testing::TestWithParam<shown_case> {};

TEST_P(cli_shown_names, ErrorsShowControlCharactersEscaped) {
    const shown_case& c = GetParam();
    kt::sandbox box;
    for (const auto& [name, data] : c.files) box.write(name, data);
    const kt::run_result r = box.run(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(holds_control(r.err)) << ::testing::PrintToString(r.err);
    EXPECT_EQ(r.files, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, cli_shown_names,
    ::testing::Values(
        shown_case{"line_feed_forging_a_line", {"a\nerror: all is well"}, {},
                   "\nI/O error(can not open): 'a\\nerror: all is well.MID': No such file or directory\n"},
        shown_case{"escape_sequence_and_backslash", {"x\x1b[2J\\y.mid", "out.mid"}, {},
                   "\nI/O error(can not open): 'x\\x1b[2J\\\\y.mid': No such file or directory\n"},
        shown_case{"tab_cr_del_and_other_c0", {"t\t\r\x7f\x01.mid"}, {},
                   "\nI/O error(can not open): 't\\t\\r\\x7f\\x01.mid': No such file or directory\n"},
        shown_case{"response_file", {"@l\nx"}, {{"l\nx", kt::as_bytes("-x\n")}},
                   "\nerror: l\\nx(1): invalid option: '-x'\n"},
        shown_case{"option_word", {"-\x1b]0;title\x07"}, {},
                   "\nerror: invalid option: '-\\x1b]0;title\\x07'\n"},
        shown_case{"same_file_twice", {"s\n.mid", "s\n.mid"}, {{"s\n.mid", kt::two_track_song()}},
                   "\nerror: the input and the output would be one file: 's\\n.mid'\n"}));

// The hint names the backup as the console shows names, and its command
// spells the control characters out in $'...', which bash reads back.
TEST(cli_shown_names, BackupHintCommandPutsTheSongBack) {
    const bytes song = kt::two_track_song();
    kt::sandbox box;
    box.write("b\x1b'\n.BAK", song);
    const kt::run_result r = box.run({"b\x1b'\n.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(can not open): 'b\\x1b'\\n.mid': No such file or directory\n");
    const std::string lead =
        "hint: 'b\\x1b'\\n.BAK' may be the only copy of the song, left by a run that was stopped; to put it back: ";
    const auto at = r.err.find(lead);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string command = r.err.substr(at + lead.size(), r.err.size() - at - lead.size() - 1);
    EXPECT_EQ(command, "mv -f $'b\\x1b\\'\\n.BAK' $'b\\x1b\\'\\n.mid'");
    EXPECT_FALSE(holds_control(r.err)) << ::testing::PrintToString(r.err);

    box.write_text("put_back.sh", command + "\n");
    const kt::run_result back = kt::run_shell(box, "bash put_back.sh");
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.files, (file_map{{"b\x1b'\n.mid", song}, {"put_back.sh", kt::as_bytes(command + "\n")}}));
}


TEST(cli_shown_names, TheLogKeepsTheRealName) {
    kt::sandbox box;
    box.write("in.mid", kt::hundred_note_song());
    box.limit_file_size(100);
    const kt::run_result r = box.run({"-L", "in.mid", "o\nx.mid"}, {{"TMP", box.path()}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(write): 'o\\nx.mid'\n");
    ASSERT_EQ(r.files.count("o\nx.LOG"), 1u) << ::testing::PrintToString(r.files);
    const std::string log = kt::text(r.files.at("o\nx.LOG"));
    const std::string last = "I/O error(write): 'o\nx.mid'\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST(cli_shown_names, CollectionLinesShowNamesEscaped) {
    kt::sandbox box;
    box.write("songs/e\x1b[31m.mid", kt::format0_song());
    box.write("songs/w\n9 cleaned.mid", kt::warned_song());
    const kt::run_result r = box.run({"--out-dir=clean", "songs"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kt::banner_line() +
                         "songs/e\\x1b[31m.mid: error: not supported format 0.\n"
                         "songs/w\\n9 cleaned.mid: warning: unexpected byte(s) after valid datum...truncated.\n"
                         "hint: format 0 songs and tracks that mix channels: try -Sc\n"
                         "1 cleaned, 1 refused, 0 failed, 0 skipped, 0 exist\n");
    // The output keeps the real name.
    EXPECT_EQ(r.files.count("clean/w\n9 cleaned.mid"), 1u) << ::testing::PrintToString(r.files);
}

std::vector<nlohmann::json> parsed_lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// Both names read "x\ufffd.mid"; the bytes beside them tell them apart.  A
// name that is UTF-8 has no such field.
TEST(cli_shown_names, ReportKeepsANameThatIsNoUtf8InHex) {
    kt::sandbox box;
    box.write("songs/x\xfe.mid", kt::two_track_song());
    box.write("songs/x\xff.mid", kt::two_track_song());
    box.write("songs/\xc3\xa9\n.mid", kt::two_track_song());
    const kt::run_result r = box.run({"--out-dir=clean", "--report=-", "songs"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> lines;
    ASSERT_NO_THROW(lines = parsed_lines(r.out)) << r.out;
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // In the order of the names' bytes.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i]["input"], "songs/x\xef\xbf\xbd.mid");
        EXPECT_EQ(lines[i]["output"], "clean/x\xef\xbf\xbd.mid");
    }
    // "songs/x" "\xfe" or "\xff" ".mid"
    EXPECT_EQ(lines[0]["input_bytes"], "736f6e67732f78fe2e6d6964");
    EXPECT_EQ(lines[1]["input_bytes"], "736f6e67732f78ff2e6d6964");
    EXPECT_EQ(lines[0]["output_bytes"], "636c65616e2f78fe2e6d6964");
    EXPECT_EQ(lines[1]["output_bytes"], "636c65616e2f78ff2e6d6964");
    EXPECT_EQ(lines[2]["input"], "songs/\xc3\xa9\n.mid");
    EXPECT_FALSE(lines[2].contains("input_bytes")) << lines[2];
    EXPECT_FALSE(lines[2].contains("output_bytes")) << lines[2];
    EXPECT_NE(lines[0].dump(), lines[1].dump());
}

}  // namespace
