// Response files: words taken from a text file as if they stood on the
// command line, with the length limit of a line and the messages that name
// the file and the line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"
#include "support/smf_builder.h"

namespace {

using kt::bytes;
using kt::song_with_empty_track;
using kt::song_without_empty_track;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

// Checks that words read from a text file named with @ behave as if typed in its place, and that a
// bad file ends the run with nothing created. Each test writes the response file into a sandbox
// beside a song, runs the program and compares status, standard output and the files left. The
// response file is part of that file map, so its contents are compared too wherever the map is
// checked whole. The error table covers wrong words, with their file and line, and files that
// break a limit; the tests after it cover the largest line and file still accepted.
const std::string pass1 = "<<<<<  Pass 1  >>>>>";

// Takes the heading of the first pass as the sign of a run in two passes, so it holds only as long
// as a run in one pass prints no such heading.
bool two_passes(const kt::run_result& r) { return r.err.find(pass1) != std::string::npos; }

TEST(cli_response_file, ItsWordsStandInPlaceOfTheAtWord) {
    kt::sandbox box;
    box.write("song.MID", song_with_empty_track());
    box.write_text("list", "-Ec\nsong\n");
    // The input comes from the file and the output from the command line. The name song has no
    // extension and is found as song.MID.
    const kt::run_result r = box.run({"@list", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // The -Ec in the list is what calls for two passes, so this shows that the option was taken
    // and not just the file name.
    EXPECT_TRUE(two_passes(r)) << r.err;
    EXPECT_EQ(r.files, (file_map{{"song.MID", song_with_empty_track()},
                                 {"list", kt::as_bytes("-Ec\nsong\n")},
                                 {"out.MID", song_with_empty_track()}}));
}

TEST(cli_response_file, FileNamesCountAcrossTheCommandLineAndTheFile) {
    struct order_case {
        words args;
        std::string list;
        std::string output;  // the file that must hold the result
    };
    // The first name met is the input and the second the output, whichever side each comes from.
    // The third row also leaves its last line without a line feed, and the word there must still
    // count.
    const std::vector<order_case> cases = {
        {{"song.mid", "@list"}, "out.mid\n", "out.mid"},
        {{"@list"}, "song.mid out.mid\n", "out.mid"},
        {{"@list"}, "song.mid\nout.mid", "out.mid"},
        {{"@list", "out.mid"}, "song.mid\n", "out.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.list));
        kt::sandbox box;
        box.write("song.mid", song_with_empty_track());
        box.write_text("list", c.list);
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.files, (file_map{{"song.mid", song_with_empty_track()},
                                     {"list", kt::as_bytes(c.list)},
                                     {c.output, song_with_empty_track()}}));
    }
}

TEST(cli_response_file, WordsAreSplitAtBlanksTabsAndLineEnds) {
    // Runs of blanks and empty lines must yield no empty words, which would otherwise be taken for
    // file names. A CR on its own separates words just as a line feed does.
    const std::vector<std::string> lists = {
        "  \t\n-Et\t  song.mid\n\n   \n\t out.mid  \n",
        // Line ends of other systems: CR LF, and a CR alone.
        "-Et\r\nsong.mid\r\nout.mid\r\n",
        "-Et\rsong.mid\rout.mid\r",
        "-Et song.mid\r\n\r\nout.mid",
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(::testing::PrintToString(list));
        kt::sandbox box;
        box.write("song.mid", song_with_empty_track());
        box.write_text("list", list);
        const kt::run_result r = box.run({"@list"});
        EXPECT_EQ(r.status, 0) << r.out;
        // The song has an empty track, and the expected output has none, which proves that -Et
        // came through without a character stuck to it.
        EXPECT_EQ(r.out, "");
        // The output has no stray CR in its name, and -Et took effect.
        EXPECT_EQ(r.files, (file_map{{"song.mid", song_with_empty_track()},
                                     {"list", kt::as_bytes(list)},
                                     {"out.mid", song_without_empty_track()}}));
    }
}

TEST(cli_response_file, OptionsInsideTakeEffect) {
    kt::sandbox box;
    box.make_dir("logs");
    box.write("song.mid", song_with_empty_track());
    // The log directory is read before the output name, which stands later on the command line,
    // yet the log is named after that output: logs/out.LOG. The -Ge2 is there to call for two
    // passes.
    box.write_text("list", "-Llogs -Ge2\n");
    const kt::run_result r = box.run({"song.mid", "@list", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(two_passes(r)) << r.err;
    EXPECT_EQ(r.files.count("logs/out.LOG"), 1u) << ::testing::PrintToString(r.files);

    box.write_text("help", "\n-?\n");
    const kt::run_result h = box.run({"@help"});
    EXPECT_EQ(h.status, 1);
    // A prefix test on the start of the usage text is enough to show that the help request in the
    // file was obeyed, here after an empty line.
    EXPECT_EQ(h.out.rfind("\nUsage:\n\tkelvo [<options>] <input file> [<output file>]\n", 0), 0u) << h.out;
}

// A word of the file counts with those of the command line: given twice,
// it is off, and the run says so.
TEST(cli_response_file, AWordGivenTwiceAcrossBothIsWarnedOf) {
    kt::sandbox box;
    box.write("song.mid", song_with_empty_track());
    box.write_text("list", "-Et song.mid\n");
    // The -Et on the command line switches the option on and the one in the list switches it off
    // again.
    const kt::run_result r = box.run({"-Et", "@list", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "\nwarning: -Et given twice: off\n");
    // The empty track is still in the output, so the option really is off and the warning is not
    // just a message.
    EXPECT_EQ(r.files.at("out.mid"), song_with_empty_track());
}

// ---------------------------------------------------------------------------

struct error_case {
    std::string name;
    words args;
    // Written to sub/list as well, so that a row can name the file with a directory in its path.
    std::string list;  // contents of the response file "list" ("" = none)
    // 1 when a word is at fault, 2 when a file cannot be opened or a response file breaks a rule
    // on its size, its lines or its characters.
    int status;
    std::string out;
};

// Rows are shown by name because a list may be very long or hold unprintable characters.
std::ostream& operator<<(std::ostream& os, const error_case& c) { return os << c.name; }

class cli_response_file_errors : public ::testing::TestWithParam<error_case> {};

TEST_P(cli_response_file_errors, EndTheRunWithNothingCreated) {
    const error_case& c = GetParam();
    kt::sandbox box;
    box.make_dir("sub");
    box.write("song.mid", song_with_empty_track());
    box.write("other.mid", song_with_empty_track());
    // An empty string means that no file is written, so a row cannot test an empty response file.
    // The row with a lone NUL has length 1 and does get its file.
    if (!c.list.empty()) box.write_text("list", c.list);
    if (!c.list.empty()) box.write_text("sub/list", c.list);
    // Taken after the response files are written, as their presence and contents differ from row
    // to row.
    const file_map before = box.files();
    const kt::run_result r = box.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Equality with the earlier state covers both sides: no output or log was created, and no
    // input was changed.
    EXPECT_EQ(r.files, before);
}

// The row that uses it adds four more blanks, which makes 255, so the line that is too long also
// holds a real word.
const std::string long_words = std::string(248, ' ') + "-Et";  // 251 characters

// A response file may hold 1 MiB: this is one byte more, in short lines.
std::string list_over_limit() {
    // The first line takes 9 bytes, the fill adds 1048576 - 9 = 1048567 line feeds to reach 1 MiB
    // exactly, and the last one goes over. With no long line in it, the size is the only limit
    // broken.
    std::string list = "song.mid\n";
    list += std::string((std::size_t{1} << 20) - list.size(), '\n');
    return list + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, cli_response_file_errors,
    ::testing::Values(
        error_case{"invalid_option_with_line", {"@list"}, "-Gb\n\n song.mid -x out.mid\n", 1,
                   "\nerror: list(3): invalid option: '-x'\n"},
        error_case{"invalid_option_crlf_lines", {"@list"}, "-Gb\r\n-Ec2\r\n", 1,
                   "\nerror: list(2): invalid option: '-Ec2'\n"},
        error_case{"path_of_the_file_shown", {"@sub/list"}, "song.mid -E\n", 1,
                   "\nerror: sub/list(1): invalid option: '-E'\n"},
        error_case{"nested", {"@list"}, "song.mid\n@other\n", 1, "\nerror: list(2): nested description: '@'\n"},
        error_case{"nested_lone_at", {"@list"}, "@\n", 1, "\nerror: list(1): nested description: '@'\n"},
        error_case{"too_many_in_file", {"@list"}, "song.mid other.mid\nthird.mid\n", 1,
                   "\nerror: list(2): too many argument: 'third.mid'\n"},
        error_case{"too_many_after_file", {"@list", "third.mid"}, "song.mid other.mid\n", 1,
                   "\nerror: too many argument: 'third.mid'\n"},
        error_case{"too_many_counted_with_command_line", {"song.mid", "other.mid", "@list"}, "third.mid\n", 1,
                   "\nerror: list(1): too many argument: 'third.mid'\n"},
        error_case{"lone_at", {"song.mid", "@"}, "", 1, "\nerror: invalid description: '@'\n"},
        error_case{"missing_response_file", {"song.mid", "@nosuch"}, "", 2,
                   "\nI/O error(can not open): 'nosuch': No such file or directory\n"},
        error_case{"missing_input_in_file", {"@list"}, "nosuch\n", 2, "\nI/O error(can not open): 'nosuch.MID': No such file or directory\n"},
        // A line may hold 254 characters besides its line feed.
        error_case{"line_of_255", {"@list"}, "song.mid\n" + std::string(255, ' ') + "\n", 2,
                   "\nerror: list(2): line too long.\n"},
        error_case{"line_of_255_words", {"@list"}, "song.mid\nother.mid\n" + long_words + "    \n", 2,
                   "\nerror: list(3): line too long.\n"},
        error_case{"last_line_of_255_without_line_feed", {"@list"}, std::string(243, ' ') + "song.mid -Gb", 2,
                   "\nerror: list(1): line too long.\n"},
        error_case{"line_of_255_with_crlf", {"@list"}, "song.mid\r\n" + std::string(255, ' ') + "\r\n", 2,
                   "\nerror: list(2): line too long.\n"},
        error_case{"line_of_300", {"@list"}, std::string(300, ' ') + "\nsong.mid\n", 2,
                   "\nerror: list(1): line too long.\n"},
        // Cut at the NUL, the line would name no output, and the run would
        // replace the input in backup mode.
        error_case{"nul_before_the_output", {"@list"}, std::string("-Gb\nsong.mid\0 out.mid\n", 22), 2,
                   "\nerror: list(2): NUL character in line.\n"},
        error_case{"nul_in_a_last_line_without_line_feed", {"song.mid", "@list"}, std::string("-Ec\r\n\n-Gb\0", 10),
                   2, "\nerror: list(3): NUL character in line.\n"},
        error_case{"nul_alone", {"song.mid", "out.mid", "@list"}, std::string(1, '\0'), 2,
                   "\nerror: list(1): NUL character in line.\n"},
        error_case{"over_one_mib", {"@list", "out.mid"}, list_over_limit(), 2,
                   "\nerror: a response file may hold at most 1 MiB: 'list'\n"}));

// ---------------------------------------------------------------------------

TEST(cli_response_file, LineOf254CharactersIsAccepted) {
    // The output name ends each line, so a line cut short would name another
    // file or none.
    const std::string line = std::string(254 - 7, ' ') + "out.mid";
    // Guards the arithmetic above: 247 blanks plus the 7 characters of out.mid. At any other
    // length the test would no longer sit on the limit.
    ASSERT_EQ(line.size(), 254u);
    // A CR before the line feed is not counted: 254 characters followed by CR LF still pass. The
    // last row has 253 characters, so it reaches 254 with its CR.
    const std::vector<std::string> lists = {
        "song.mid\n" + line + "\n",
        "song.mid\n" + line,
        "song.mid\r\n" + line + "\r\n",
        "song.mid\r\n" + line,
        "song.mid\n" + std::string(253 - 7, ' ') + "out.mid\r\n",
    };
    for (const auto& list : lists) {
        // Shows the beginning and the size, since the rest is mostly blanks; the 12 characters
        // take in the first line end, which tells the CR LF rows from the others.
        SCOPED_TRACE(::testing::PrintToString(list.substr(0, 12)) + " size " + std::to_string(list.size()));
        kt::sandbox box;
        box.write("song.mid", song_with_empty_track());
        box.write_text("list", list);
        const kt::run_result r = box.run({"@list"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.files, (file_map{{"song.mid", song_with_empty_track()},
                                     {"list", kt::as_bytes(list)},
                                     {"out.mid", song_with_empty_track()}}));
    }
}

TEST(cli_response_file, OneMibIsAccepted) {
    std::string list = "song.mid out.mid\n";
    // The first line has 17 bytes, so 1048576 - 17 = 1048559 line feeds bring the file to the
    // limit exactly, one byte less than the list that is refused.
    list += std::string((std::size_t{1} << 20) - list.size(), '\n');
    kt::sandbox box;
    box.write("song.mid", song_with_empty_track());
    box.write_text("list", list);
    const kt::run_result r = box.run({"@list"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files.count("out.mid"), 1u);
}

// A FIFO could go on for ever, as a device could: it is refused before it
// is opened, with no writer ever coming.
TEST(cli_response_file, OnlyARegularFileIsOne) {
    kt::sandbox box;
    box.write("song.mid", song_with_empty_track());
    box.make_dir("folder");
    // Asserted, as a box without the FIFO would give a different error and the test would say
    // nothing about the file type.
    ASSERT_EQ(::mkfifo((box.path() + "/fifo").c_str(), 0600), 0);
    // The target is relative and so resolves inside the box. The link covers a FIFO reached by way
    // of another name.
    ASSERT_EQ(::symlink("fifo", (box.path() + "/link").c_str()), 0);
    // Declared as std::string, not auto, because the list holds plain character pointers and "@" +
    // name needs a string.
    for (const std::string name : {"fifo", "link", "folder"}) {
        SCOPED_TRACE(name);
        const kt::run_result r = box.run({"song.mid", "@" + name});
        EXPECT_EQ(r.status, 2);
        // For the link the message shows the name given on the command line, not that of its
        // target.
        EXPECT_EQ(r.out, "\nerror: not a regular file, so it is no response file: '" + name + "'\n");
        // The FIFO, the link and the directory are in the box but do not show in the map, so the
        // song alone is expected.
        EXPECT_EQ(r.files, (file_map{{"song.mid", song_with_empty_track()}}));
    }
}

}  // namespace
