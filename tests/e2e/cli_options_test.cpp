// Option words, the usage text, file names on the command line and the
// placement of the log, seen from outside the program.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"
#include "support/smf_builder.h"

namespace {

using kt::banner;
using kt::bytes;
using kt::song_with_empty_track;
using kt::song_without_empty_track;
using kt::words;

// Starts the program in a sandbox directory and compares what it leaves behind (exit status,
// standard output, standard error and files) with exact expectations. A test puts its input files
// in the box, passes the words of the command line to run and checks the result it gets back. The
// file map in that result holds the inputs too, so comparing it whole catches a stray, missing or
// changed file in one step. Option words and log placement are tables of rows fed to parameterized
// tests. Some other tests make several runs in one box, where the files of an earlier run are
// still there for the next.
const std::string pass2 = "<<<<<  Pass 2  >>>>>";

// Compared with the whole of standard output, so the blank line at each end and every tab count. A
// change to the program's help has to be repeated here word for word.
const std::string usage_text =
    "\n"
    "Usage:\n"
    "\tkelvo [<options>] <input file> [<output file>]\n"
    "\n"
    "Options:\n"
    "\t-L[<dir>] : put log\n"
    "\t-Ec       : cut 2nd measure if it is empty\n"
    "\t-Et[1|2]  : truncate empty tracks\n"
    "\t-Fe       : exclude non-Roland-GS exclusives\n"
    "\t-Ft       : exclude useless meta events\n"
    "\t-Fr[1|2]  : exclude redundant parameters\n"
    "\t-Gb       : insert GS-Reset(beginning)\n"
    "\t-Ge[1|2]  : insert GS-Reset(ending)\n"
    "\t-Rg       : reduce gate-time in drum part\n"
    "\t-Rp       : revise panpot(modify -1 to 0)\n"
    "\t-Sc       : split into one channel per track\n"
    "\n";

using kt::concat;

// ---------------------------------------------------------------------------

struct option_case {
    // For a row that is not valid, the offending word must come last, because the expected message
    // quotes the last element.
    words options;
    // Chooses the half of the test that applies. When false, the test returns before it looks at
    // the three fields below, so those rows carry zeros.
    bool valid;
    int passes;  // when valid
    int tracks;  // when valid: tracks in the output
    // The default lets a row that expects silence leave the field out. The text is compared whole,
    // so two warnings must stand in the order the program prints them.
    std::string out = "";  // when valid: standard output, the warnings of words given twice
};

// GoogleTest finds this by argument-dependent lookup and prints the words of a failing row instead
// of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const option_case& c) {
    for (const auto& w : c.options) os << w << ' ';
    return os;
}

class cli_option_words : public ::testing::TestWithParam<option_case> {};

// The first track's note comes late enough for a GS Reset before it, so
// every valid word runs without a warning; the second track is empty.
bytes option_song() {
    // The raw pair 60, 0 has no status byte: it runs under the note-on before it, and velocity 0
    // makes it the note's end. Both events are on one channel, so splitting by channel leaves the
    // count at two tracks, while truncating the empty one brings it down to one.
    return kt::smf(1, 480)
        .track({kt::delta(480), kt::on(0, 60, 100), kt::delta(480), kt::raw({60, 0}), kt::delta(0), kt::eot()})
        .track({kt::delta(0), kt::eot()})
        .bytes();
}

TEST_P(cli_option_words, HaveTheirVisibleEffect) {
    const option_case& c = GetParam();
    kt::sandbox box;
    box.write("in.mid", option_song());
    // The options go before both file names, so a bad word is met before the input is.
    const kt::run_result r = box.run(concat(c.options, {"in.mid", "out.mid"}));

    // rfind with position 0 can match at the start and nowhere else, which makes it a prefix test.
    // The banner is expected for refused words as well.
    EXPECT_EQ(r.err.rfind(banner + "\n", 0), 0u) << r.err;
    if (!c.valid) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "\nerror: invalid option: '" + c.options.back() + "'\n");
        // The map has no out.mid: a refused word ends the run before the output named after it is
        // created.
        EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"in.mid", option_song()}}));
        return;
    }
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    // The number of passes is read from standard error: the heading of the second pass is there or
    // it is not.
    const bool two_passes = r.err.find(pass2) != std::string::npos;
    EXPECT_EQ(two_passes ? 2 : 1, c.passes) << r.err;
    // The input and the output, and nothing else such as a log or a leftover temporary.
    EXPECT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files.at("in.mid"), option_song());
    // Fatal on failure, since the at() below would throw on a missing key. Byte 11 is the low half
    // of the big-endian track count, after the 4-byte tag, the 4-byte length and the 2-byte
    // format.
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    // The track count of the header written.
    EXPECT_EQ(r.files.at("out.mid").at(11), c.tracks);
}

// A bare letter flips its option, while a digit sets it outright. So -Et2t sets level 2 and then
// flips to off, which keeps 2 tracks, and -Et0t sets off and then flips to on, which leaves 1.
// Letters after a group letter stay in that group until another capital opens a new one: -EtcFeRgp
// is -Et -Ec -Fe -Rg -Rp, with 1 track from the t and 2 passes from the c. In -Gb1e0 the b stays
// on, so there are still 2 passes.
INSTANTIATE_TEST_SUITE_P(
    Valid, cli_option_words,
    ::testing::Values(
        option_case{{}, true, 1, 2},
        option_case{{"-Et"}, true, 1, 1},
        option_case{{"-Et1"}, true, 1, 1},
        option_case{{"-Et2"}, true, 1, 1},
        option_case{{"-Et0"}, true, 1, 2},
        option_case{{"-Et", "-Et"}, true, 1, 2, "\nwarning: -Et given twice: off\n"},
        option_case{{"-Ett"}, true, 1, 2, "\nwarning: -Et given twice: off\n"},
        option_case{{"-EtEt"}, true, 1, 2, "\nwarning: -Et given twice: off\n"},
        option_case{{"-Et2", "-Et"}, true, 1, 2, "\nwarning: -Et given twice: off\n"},
        option_case{{"-Et2t"}, true, 1, 2, "\nwarning: -Et given twice: off\n"},
        option_case{{"-Et0t"}, true, 1, 1},
        // Only a repeat that ends off is warned of: not a third word, not a
        // level given, and each word once, in the order of the table.
        option_case{{"-Et", "-Et", "-Et"}, true, 1, 1},
        option_case{{"-Et", "-Et0"}, true, 1, 2},
        option_case{{"-Et", "-Et", "-Et2"}, true, 1, 1},
        option_case{{"-Et2", "-Et1"}, true, 1, 1},
        option_case{{"-Et", "-EtEt", "-Et"}, true, 1, 2, "\nwarning: -Et given twice: off\n"},
        option_case{{"-RpRpGbFtFt"}, true, 2, 2, "\nwarning: -Ft given twice: off\n\nwarning: -Rp given twice: off\n"},
        option_case{{"-Gb"}, true, 2, 2},
        option_case{{"-Ge"}, true, 2, 2},
        option_case{{"-Ge1"}, true, 2, 2},
        option_case{{"-Ge2"}, true, 2, 2},
        option_case{{"-Ge0"}, true, 1, 2},
        option_case{{"-Ec"}, true, 2, 2},
        option_case{{"-Ec1"}, true, 2, 2},
        option_case{{"-Ec0"}, true, 1, 2},
        option_case{{"-Gbb"}, true, 1, 2, "\nwarning: -Gb given twice: off\n"},
        option_case{{"-Gb", "-Gb"}, true, 1, 2, "\nwarning: -Gb given twice: off\n"},
        option_case{{"-GbGb"}, true, 1, 2, "\nwarning: -Gb given twice: off\n"},
        option_case{{"-Ge2", "-Ge"}, true, 1, 2, "\nwarning: -Ge given twice: off\n"},
        option_case{{"-Gbe"}, true, 2, 2},
        option_case{{"-Gb0e"}, true, 2, 2},
        option_case{{"-Gb1e0"}, true, 2, 2},
        option_case{{"-Gb", "-Ge", "-Gbe"}, true, 1, 2, "\nwarning: -Gb given twice: off\n\nwarning: -Ge given twice: off\n"},
        option_case{{"-Fe", "-Ft", "-Fr", "-Fr1", "-Fr2", "-Rg", "-Rp", "-Rg1", "-Rp1"}, true, 1, 2},
        option_case{{"-Fetr2", "-Rgp"}, true, 1, 2},
        option_case{{"-EcFtr2Rp"}, true, 2, 2},
        option_case{{"-FeEtRgGe2"}, true, 2, 1},
        option_case{{"-EtcFeRgp"}, true, 2, 1},
        // The split comes before the passes and counts as none of them.
        option_case{{"-Sc"}, true, 1, 2},
        option_case{{"-Sc1"}, true, 1, 2},
        option_case{{"-Sc0"}, true, 1, 2},
        option_case{{"-ScSc"}, true, 1, 2, "\nwarning: -Sc given twice: off\n"},
        option_case{{"-ScEt"}, true, 1, 1},
        option_case{{"-Sc", "-Gb"}, true, 2, 2},
        // The lead-in's room needs the whole song.
        option_case{{"--reset-room"}, true, 2, 2},
        option_case{{"--reset-room=10"}, true, 2, 2},
        option_case{{"--reset-room=1000"}, true, 2, 2},
        option_case{{"--pace"}, true, 2, 2},
        option_case{{"-Gb", "--reset-room=120", "--pace"}, true, 2, 2}));

// The rows mark the edges of what is accepted. Level 3 is refused for -Et, -Ge and -Fr, and level
// 2 already for -Ec, -Gb, -Rg, -Rp, -Fe and -Sc. The values 9 and 1001 lie just outside the 10 and
// 1000 of the valid rows, and 99999999999 does not fit in 32 bits. A group letter needs an option
// letter after it, so -E, -E1 and the trailing G of -EcG fail. Case matters for both letters.
INSTANTIATE_TEST_SUITE_P(
    Invalid, cli_option_words,
    ::testing::Values(
        option_case{{"-ec"}, false, 0, 0},
        option_case{{"-EC"}, false, 0, 0},
        option_case{{"-E"}, false, 0, 0},
        option_case{{"-Ex"}, false, 0, 0},
        option_case{{"-E1"}, false, 0, 0},
        option_case{{"-Eg"}, false, 0, 0},
        option_case{{"-Et3"}, false, 0, 0},
        option_case{{"-Ec2"}, false, 0, 0},
        option_case{{"-Gb2"}, false, 0, 0},
        option_case{{"-Ge3"}, false, 0, 0},
        option_case{{"-Rg2"}, false, 0, 0},
        option_case{{"-Rp2"}, false, 0, 0},
        option_case{{"-Fe2"}, false, 0, 0},
        option_case{{"-Fr3"}, false, 0, 0},
        option_case{{"-Fx"}, false, 0, 0},
        option_case{{"-S"}, false, 0, 0},
        option_case{{"-Sc2"}, false, 0, 0},
        option_case{{"-Sx"}, false, 0, 0},
        option_case{{"-sc"}, false, 0, 0},
        option_case{{"-Et2x"}, false, 0, 0},
        option_case{{"-EcG"}, false, 0, 0},
        option_case{{"-Ec-"}, false, 0, 0},
        option_case{{"-X"}, false, 0, 0},
        option_case{{"-l"}, false, 0, 0},
        option_case{{"---"}, false, 0, 0},
        option_case{{"--jobs=0"}, false, 0, 0},
        option_case{{"--jobs=two"}, false, 0, 0},
        option_case{{"--reset-room=9"}, false, 0, 0},
        option_case{{"--reset-room=1001"}, false, 0, 0},
        option_case{{"--reset-room=99999999999"}, false, 0, 0},
        option_case{{"--reset-room="}, false, 0, 0},
        option_case{{"--reset-room=50ms"}, false, 0, 0},
        option_case{{"--reset-room=-50"}, false, 0, 0},
        option_case{{"--reset-roomy"}, false, 0, 0},
        option_case{{"--pace=1"}, false, 0, 0},
        option_case{{"--out-dir"}, false, 0, 0},
        option_case{{"-1"}, false, 0, 0},
        // A valid word before does not excuse a bad one after it.
        option_case{{"-Gb", "-Et", "-gb"}, false, 0, 0}));

// ---------------------------------------------------------------------------

TEST(cli_usage, IsShownWithoutArgumentsAndForHelp) {
    // The question mark also works after other letters, as in -Ec?, and what follows it in the
    // same word is not checked: Xyz! would otherwise be an invalid option.
    const std::vector<words> cases = {{}, {"-?"}, {"-Ec?"}, {"-?Xyz!"}, {"-Et", "-?", "-Gb"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        kt::sandbox box;
        const kt::run_result r = box.run(args);
        // Asking for help gives the same status as a wrong option, not 0.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.err, banner + "\n");
        EXPECT_TRUE(r.files.empty());
    }
}

TEST(cli_usage, ComesAfterEveryWordWasHandled) {
    kt::sandbox box;
    // All four steps below share this box, so a file made or emptied by one run is still there in
    // the next.
    box.write("in.mid", song_with_empty_track());

    // The input is opened (and left alone), the usage text follows.
    kt::run_result r = box.run({"-?", "in.mid"});
    // Neither the conversion nor an error message takes place: status 1 and the usage text are all
    // that the run gives.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage_text);
    EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"in.mid", song_with_empty_track()}}));

    // A missing input is reported first.
    r = box.run({"-?", "missing"});
    // Status 2 marks a file that could not be opened, against 1 for a wrong word. The name is
    // shown with the default extension the program added.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(can not open): 'missing.MID': No such file or directory\n");

    // So is an invalid option that follows the help request.
    r = box.run({"-?", "in.mid", "-Ex"});
    // The message replaces the usage text, since the output is compared whole and holds the error
    // alone.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nerror: invalid option: '-Ex'\n");
    EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"in.mid", song_with_empty_track()}}));

    // A named output is still created empty, or emptied.
    box.write("old.mid", kt::as_bytes("previous contents"));
    // The help request stands between the two names, so the second name must still be taken as the
    // output.
    r = box.run({"in.mid", "-?", "old.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage_text);
    r = box.run({"in.mid", "new", "-?"});
    EXPECT_EQ(r.status, 1);
    // Checks both runs at once: old.mid was emptied by the run before, and new.MID was created by
    // this one with the default extension. The input keeps its contents through all of them.
    EXPECT_EQ(r.files,
              (std::map<std::string, bytes>{{"in.mid", song_with_empty_track()}, {"old.mid", {}}, {"new.MID", {}}}));
}

// ---------------------------------------------------------------------------

TEST(cli_command_line, ThirdFileNameIsRefusedBeforeAnythingIsCreated) {
    // The word out.mid has already been read when the third name is refused, yet no such file
    // exists afterwards. The output is therefore not created while the words are still being read.
    kt::sandbox box;
    box.write("in.mid", song_with_empty_track());
    const kt::run_result r = box.run({"in.mid", "out.mid", "third.mid", "-Gb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nerror: too many argument: 'third.mid'\n");
    EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"in.mid", song_with_empty_track()}}));
}

// The input is opened when its word is reached, not after all words are known. With the same two
// faulty words, the one that stands first decides both the message and the status.
TEST(cli_command_line, ErrorsAreFoundInTheOrderOfTheWords) {
    kt::sandbox box;
    kt::run_result r = box.run({"missing.mid", "-x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(can not open): 'missing.mid': No such file or directory\n");

    r = box.run({"-x", "missing.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nerror: invalid option: '-x'\n");
    EXPECT_TRUE(r.files.empty());
}

TEST(cli_command_line, MissingInputIsReportedWithItsDefaultExtension) {
    // Pairs the words of one run with the file name that the error message must show.
    struct missing_case {
        words args;
        std::string shown;
    };
    // The extension is looked for in the last part of the path: in sub.d/x the dot belongs to the
    // directory, so the name becomes sub.d/x.MID. A trailing dot counts as an extension already
    // given, so "x." stays as it is.
    const std::vector<missing_case> cases = {
        {{"x"}, "x.MID"},
        {{"x", "out"}, "x.MID"},
        {{"x.mid", "out.mid"}, "x.mid"},
        {{"x."}, "x."},
        {{"sub.d/x"}, "sub.d/x.MID"},
        // An explicit extension gets no fallback to another case.
        {{"song.MID", "out.mid"}, "song.MID"},
        // A word beginning with "/" is a path here, not an option.
        {{"/Ec", "out.mid"}, "/Ec.MID"},
        {{"/?"}, "/?.MID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        // Makes sure that in the sub.d row it is the file that is missing and not its directory.
        box.make_dir("sub.d");
        // Bait for the song.MID row: if the program fell back to lower case there, it would find
        // this file and the run would succeed. That needs a file system that tells the two names
        // apart.
        box.write("song.mid", song_with_empty_track());
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "\nI/O error(can not open): '" + c.shown + "': No such file or directory\n");
        // The directory sub.d exists but does not show in the map, which lists files.
        EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"song.mid", song_with_empty_track()}}));
    }
}

TEST(cli_command_line, NameWithoutExtensionFallsBackToLowerCaseMid) {
    // Its bytes differ from those of song.mid, so the output tells which of the two inputs was
    // read.
    const bytes other = song_without_empty_track();

    kt::sandbox box;
    box.write("song.mid", song_with_empty_track());
    // There is no song.MID yet, so the default extension finds nothing and song.mid is taken. The
    // output has no such fallback and becomes out.MID.
    kt::run_result r = box.run({"song", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"song.mid", song_with_empty_track()},
                                                      {"out.MID", song_with_empty_track()}}));

    // NAME.MID wins when both exist.
    box.write("song.MID", other);
    // The out.MID of the first run is still in the box and is replaced here; its new contents show
    // that song.MID was read.
    r = box.run({"--overwrite", "song", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files.at("out.MID"), other);
}

TEST(cli_command_line, OutputNameGetsTheDefaultExtension) {
    // The same naming rules as for the input: a dot in the last part of the path, even a trailing
    // one, keeps the name as given, and a dot in a directory name does not count.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out", "out.MID"},
        {"out.mid", "out.mid"},
        {"out.", "out."},
        {"out.midi", "out.midi"},
        {"sub.d/out", "sub.d/out.MID"},
    };
    for (const auto& [word, file] : cases) {
        SCOPED_TRACE(word);
        kt::sandbox box;
        box.make_dir("sub.d");
        box.write("in.mid", song_with_empty_track());
        const kt::run_result r = box.run({"in.mid", word});
        EXPECT_EQ(r.status, 0) << r.out;
        // With no options the song comes out byte for byte as it went in, so the input serves as
        // the expected output too.
        EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"in.mid", song_with_empty_track()},
                                                          {file, song_with_empty_track()}}));
    }
}

// ---------------------------------------------------------------------------

struct log_case {
    // May hold the placeholder <box>, which the test replaces with the path of its sandbox.
    words options;
    std::string output;       // the word on the command line
    std::string output_file;  // the file it names
    std::string log;          // where the log must be
};

// Shows the options and the output word when a row fails; the expected places are left to the
// assertions.
std::ostream& operator<<(std::ostream& os, const log_case& c) {
    for (const auto& w : c.options) os << w << ' ';
    return os << c.output;
}

class cli_log_placement : public ::testing::TestWithParam<log_case> {};

TEST_P(cli_log_placement, FollowsTheOutputOrTheLastDirectoryGiven) {
    const log_case& c = GetParam();
    kt::sandbox box;
    // Each row gets all the directories any row uses, so a log in the wrong one of them shows up
    // as a wrong key in the map.
    for (const char* dir : {"logs", "a", "b", "dir", "Fe"}) box.make_dir(dir);
    box.write("in.mid", song_with_empty_track());
    words options = c.options;
    // The path of the box is not known when the table is written, so an absolute directory can be
    // filled in only here.
    for (auto& w : options) w = kt::fill_in_box(w, box.path());
    const kt::run_result r = box.run(concat(options, {"in.mid", c.output}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // Input, output and one log. For -La -Lb this also proves that no second log was left in a.
    ASSERT_EQ(r.files.size(), 3u) << ::testing::PrintToString(r.files);
    ASSERT_EQ(r.files.count(c.log), 1u) << ::testing::PrintToString(r.files);
    // A prefix test: the log must open with the banner and a blank line, and what follows is not
    // checked here.
    EXPECT_EQ(kt::text(r.files.at(c.log)).rfind(banner + "\n\n", 0), 0u)
        << kt::text(r.files.at(c.log));
    EXPECT_EQ(r.files.count(c.output_file), 1u);
}

// The log takes the output's name with its extension replaced by .LOG. Without a directory it goes
// beside the output, as in dir/Song.LOG; with one, the output's own directory is dropped, as in
// logs/Song.LOG. A later directory replaces an earlier one, but a bare -L after -Llogs leaves logs
// in force, and giving the word twice does not switch the log off.
INSTANTIATE_TEST_SUITE_P(
    Cases, cli_log_placement,
    ::testing::Values(log_case{{"-L"}, "out.mid", "out.mid", "out.LOG"},
                      log_case{{"-L"}, "out", "out.MID", "out.LOG"},
                      log_case{{"-Llogs"}, "out.mid", "out.mid", "logs/out.LOG"},
                      log_case{{"-Llogs/"}, "out.mid", "out.mid", "logs/out.LOG"},
                      log_case{{"-L<box>/logs"}, "out.mid", "out.mid", "logs/out.LOG"},
                      log_case{{"-La", "-Lb"}, "out.mid", "out.mid", "b/out.LOG"},
                      log_case{{"-Llogs", "-L"}, "out.mid", "out.mid", "logs/out.LOG"},
                      log_case{{"-EcLlogs"}, "out.mid", "out.mid", "logs/out.LOG"},
                      // Everything after the L is the directory.
                      log_case{{"-LFe"}, "out.mid", "out.mid", "Fe/out.LOG"},
                      log_case{{"-L"}, "dir/Song.mid", "dir/Song.mid", "dir/Song.LOG"},
                      log_case{{"-Llogs"}, "dir/Song.mid", "dir/Song.mid", "logs/Song.LOG"}));

TEST(cli_log_option, ChainedAfterOtherLettersTakesEffectOnBoth) {
    kt::sandbox box;
    box.make_dir("logs");
    box.write("in.mid", song_with_empty_track());
    // The L ends the chain of letters, since the rest of the word is its directory; the t before
    // it must already have been taken as an option.
    const kt::run_result r = box.run({"-EtLlogs", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files.at("out.mid"), song_without_empty_track());
    // Compared whole, so the log may hold nothing more than this. The truncation is noted under
    // the second track, the empty one, which is still listed although it is missing from the
    // output.
    EXPECT_EQ(kt::text(r.files.at("logs/out.LOG")),
              banner + "\n\n***** Track 01 *****\n***** Track 02 *****\ntrack truncated\nCompleted.\n");
}

}  // namespace
