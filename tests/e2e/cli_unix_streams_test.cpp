// "-" as the input reads the song from standard input, "-" as the output
// writes it to standard output: kelvo in a shell pipeline.  The song reaches
// standard output only when the run has succeeded, through a temporary file
// of its own; every message keeps off it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

namespace fs = std::filesystem;
using kt::banner;
using kt::bytes;
using file_map = std::map<std::string, bytes>;
using kt::words;

using kt::concat;

std::string joined(const words& w) {
    std::string line;
    for (const auto& word : w) line += word + " ";
    return line;
}

// Temporary files go to "t" in the sandbox, so that one left behind shows.
struct stream_box : kt::sandbox {
    stream_box() { make_dir("t"); }
    std::map<std::string, std::string> env() const { return {{"TMP", path() + "/t"}}; }
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path() + "/t")) names.push_back(entry.path().string());
        return names;
    }
};

kt::launch_options piped(const stream_box& box) {
    kt::launch_options options;
    options.output_pipe = true;
    options.env = box.env();
    return options;
}

// Announces a third track that is not there: fails after the first two
// have been written.
bytes broken_song() {
    return kt::smf(1, 480).track(kt::first_track()).track(kt::second_track()).tracks_field(3).bytes();
}

const std::string input_needs_output =
    "\nerror: the input is standard input, so an output must be named ('-' for standard output).\n";

// ---------------------------------------------------------------------------

// With and without a filter (-Et drops the empty track), in one pass and in
// two (-Ec, with nothing after the first measure, moves nothing).
const std::vector<words> option_sets = {{}, {"-Et"}, {"-Ec"}, {"-Et", "-Ge"}};

TEST(cli_unix_streams, PipedSongEqualsTheRunWithNamedFiles) {
    const bytes song = kt::song_with_empty_track();
    for (const auto& options : option_sets) {
        SCOPED_TRACE(joined(options));
        stream_box box;
        box.write("song.mid", song);
        const kt::run_result named = box.run(concat(options, {"song.mid", "ref.mid"}), box.env());
        ASSERT_EQ(named.status, 0) << named.out;
        const bytes reference = named.files.at("ref.mid");
        if (std::find(options.begin(), options.end(), "-Et") != options.end()) {
            EXPECT_NE(reference, song) << "the filter changed nothing";
        }

        const std::string opts = joined(options);
        const std::vector<std::pair<std::string, std::string>> pipelines = {
            {"cat song.mid | \"$KELVO\" " + opts + "- from_pipe.mid", "from_pipe.mid"},
            {"cat song.mid | \"$KELVO\" " + opts + "- - > both.mid", "both.mid"},
            {"\"$KELVO\" " + opts + "song.mid - > to_stdout.mid", "to_stdout.mid"},
        };
        for (const auto& [command, result] : pipelines) {
            SCOPED_TRACE(command);
            kt::launch_options launch;
            launch.env = box.env();
            const kt::run_result r = kt::run_shell(box, command, launch);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("Completed.\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.files, (file_map{{"song.mid", song}, {"ref.mid", reference}, {result, reference}}));
            EXPECT_TRUE(box.temp_files().empty()) << ::testing::PrintToString(box.temp_files());
            std::error_code ec;
            fs::remove(box.path() + "/" + result, ec);
        }

        // Into a pipe that is read as the song comes.
        const kt::run_result r = kt::launched(box, concat(options, {"song.mid", "-"}), piped(box)).wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(kt::as_bytes(r.out), reference);
        EXPECT_EQ(r.files, (file_map{{"song.mid", song}, {"ref.mid", reference}}));
        EXPECT_TRUE(box.temp_files().empty());
    }
}

TEST(cli_unix_streams, FailedRunWritesNothingToThePipe) {
    for (const auto& options : {words{}, words{"-Ec"}}) {
        for (const bool from_pipe : {false, true}) {
            SCOPED_TRACE(joined(options) + (from_pipe ? "from a pipe" : "from a file"));
            stream_box box;
            box.write("broken.mid", broken_song());
            kt::launch_options launch = piped(box);
            launch.input_pipe = from_pipe;
            kt::launched run(box, concat(options, {from_pipe ? "-" : "broken.mid", "-"}), launch);
            if (from_pipe) {
                EXPECT_TRUE(run.feed(broken_song()));
                run.close_input();
            }
            const kt::run_result r = run.wait();
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            // Its third track is cut short: the input ends where a byte is due.
            EXPECT_EQ(r.err, banner + "\n\n" + (options.empty() ? "" : "<<<<<  Pass 1  >>>>>\n") +
                                 "\nerror: unexpected EOF.\nwhere: track 3, byte offset " +
                                 std::to_string(broken_song().size()) +
                                 "\nhint: try --repair, which mends the song and tells each repair\n");
            EXPECT_EQ(r.files, (file_map{{"broken.mid", broken_song()}}));
            EXPECT_TRUE(box.temp_files().empty()) << ::testing::PrintToString(box.temp_files());
        }
    }
}

// Whatever would go to standard output goes to standard error once the song
// is to go there: the usage text, warnings, errors.
TEST(cli_unix_streams, MessagesKeepOffTheSong) {
    const bytes with_trailing_bytes =
        kt::smf(1, 480).track(kt::first_track()).track(kt::second_track()).trailing({0x00}).bytes();
    const std::string usage_start = "\nUsage:\n\tkelvo [<options>] <input file> [<output file>]\n";
    struct message_case {
        words args;
        int status;
        std::string err_after_banner;  // exactly, or only its start with `prefix`
        bool prefix;
        bytes out;
    };
    const std::vector<message_case> cases = {
        {{"trailing.mid", "-"},
         0,
         "\n\nwarning: unexpected byte(s) after valid datum...truncated.\nCompleted.\n",
         false,
         kt::two_track_song()},
        // An error in the first word is known to come before a song on
        // standard output.
        {{"-Zz", "song.mid", "-"}, 1, "\nerror: invalid option: '-Zz'\n", false, {}},
        {{"song.mid", "-", "-Zz"}, 1, "\nerror: invalid option: '-Zz'\n", false, {}},
        {{"song.mid", "-", "third"}, 1, "\nerror: too many argument: 'third'\n", false, {}},
        {{"missing.mid", "-"}, 2, "\nI/O error(can not open): 'missing.mid': No such file or directory\n", false, {}},
        {{"-?", "song.mid", "-"}, 1, usage_start, true, {}},
        // From a response file, once its "-" has been read.
        {{"@list", "-Zz"}, 1, "\nerror: invalid option: '-Zz'\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        stream_box box;
        box.write("song.mid", kt::two_track_song());
        box.write("trailing.mid", with_trailing_bytes);
        box.write_text("list", "song.mid -\n");
        const file_map before = box.files();
        const kt::run_result r = kt::launched(box, c.args, piped(box)).wait();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(kt::as_bytes(r.out), c.out);
        ASSERT_EQ(r.err.rfind(banner + "\n", 0), 0u) << r.err;
        const std::string rest = r.err.substr(banner.size() + 1);
        if (c.prefix)
            EXPECT_EQ(rest.rfind(c.err_after_banner, 0), 0u) << rest;
        else
            EXPECT_EQ(rest, c.err_after_banner);
        EXPECT_EQ(r.files, before);
        EXPECT_TRUE(box.temp_files().empty());
    }
}

// Standard output named by a name, as /dev/stdout names it (here a link in
// the sandbox to the same place), or as the file the shell sent it to.
TEST(cli_unix_streams, OutputNamedAsStandardOutputKeepsMessagesOffToo) {
    const bytes with_trailing_bytes =
        kt::smf(1, 480).track(kt::first_track()).track(kt::second_track()).trailing({0x00}).bytes();
    const std::string warning = "\nwarning: unexpected byte(s) after valid datum...truncated.\n";
    stream_box box;
    box.write("trailing.mid", with_trailing_bytes);
    ASSERT_EQ(::symlink("/proc/self/fd/1", (box.path() + "/stdout").c_str()), 0);
    box.write_text("list", "trailing.mid stdout\n");
    const file_map before = box.files();

    // Told from the command line, or once the output is open.
    for (const words& args : {words{"trailing.mid", "stdout"}, words{"@list"}}) {
        SCOPED_TRACE(joined(args));
        const kt::run_result r = kt::launched(box, args, piped(box)).wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(kt::as_bytes(r.out), kt::two_track_song());
        EXPECT_EQ(r.err, banner + "\n\n" + warning + "Completed.\n");
        EXPECT_EQ(r.files, before);
    }

    kt::run_result r = kt::launched(box, {"-Zz", "trailing.mid", "stdout"}, piped(box)).wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "\n\nerror: invalid option: '-Zz'\n");

    kt::launch_options launch;
    launch.env = box.env();
    r = kt::run_shell(box, "\"$KELVO\" trailing.mid out.mid > out.mid", launch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, banner + "\n\n" + warning + "Completed.\n");
    file_map after = before;
    after["out.mid"] = kt::two_track_song();
    EXPECT_EQ(r.files, after);
    EXPECT_TRUE(box.temp_files().empty());
}

TEST(cli_unix_streams, StandardInputWithoutOutputIsACommandLineError) {
    for (const auto& args : {words{"-"}, words{"-Ec", "-"}, words{"-L", "-"}, words{"-", "-Et"}}) {
        SCOPED_TRACE(joined(args));
        stream_box box;
        box.write("song.mid", kt::two_track_song());
        kt::launch_options launch;
        launch.input_file = "song.mid";
        launch.env = box.env();
        const kt::run_result r = kt::launched(box, args, launch).wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, input_needs_output);
        EXPECT_EQ(r.err, banner + "\n");
        EXPECT_EQ(r.files, (file_map{{"song.mid", kt::two_track_song()}}));
        EXPECT_TRUE(box.temp_files().empty());
    }
}

// A run started with standard input or output closed: the file it opens
// first takes that number, and must not be taken for the stream.
TEST(cli_unix_streams, ClosedStandardStreamIsAnOpenError) {
    struct closed_case {
        std::string command;
        std::string out;
        std::string err_after_banner;
    };
    const std::vector<closed_case> cases = {
        {"\"$KELVO\" song.mid - >&-", "", "\nI/O error(can not open): '(standard output)': Bad file descriptor\n"},
        {"\"$KELVO\" -Ec song.mid - >&-", "", "\nI/O error(can not open): '(standard output)': Bad file descriptor\n"},
        {"\"$KELVO\" - out.mid <&-", "\nI/O error(can not open): '(standard input)': Bad file descriptor\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        stream_box box;
        box.write("song.mid", kt::two_track_song());
        kt::launch_options launch;
        launch.env = box.env();
        const kt::run_result r = kt::run_shell(box, c.command, launch);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, banner + "\n" + c.err_after_banner);
        EXPECT_EQ(r.files, (file_map{{"song.mid", kt::two_track_song()}}));
        EXPECT_TRUE(box.temp_files().empty());
    }
}

// ---------------------------------------------------------------------------

struct log_case {
    words args;        // standard input is song.mid; standard output a pipe
    std::string log;   // where the log must be
    std::string file;  // the output file, if one is named
};

TEST(cli_unix_streams, LogIsNamedAfterWhicheverIsAFile) {
    const bytes song = kt::two_track_song();
    const std::vector<log_case> cases = {
        {{"-L", "song.mid", "-"}, "song.LOG", ""},
        {{"-L", "sub/song.mid", "-"}, "sub/song.LOG", ""},
        {{"-Llogs", "sub/song.mid", "-"}, "logs/song.LOG", ""},
        {{"-L", "-", "out.mid"}, "out.LOG", "out.mid"},
        {{"-L", "-", "-"}, "kelvo.LOG", ""},
        {{"-Llogs", "-", "-"}, "logs/kelvo.LOG", ""},
        {{"-Ec", "-L", "-", "-"}, "kelvo.LOG", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        stream_box box;
        box.make_dir("logs");
        box.write("song.mid", song);
        box.write("sub/song.mid", song);
        kt::launch_options launch = piped(box);
        launch.input_file = "song.mid";
        const kt::run_result r = kt::launched(box, c.args, launch).wait();
        EXPECT_EQ(r.status, 0) << r.err;
        file_map expected = {{"song.mid", song}, {"sub/song.mid", song}};
        if (c.file.empty()) {
            EXPECT_EQ(kt::as_bytes(r.out), song);
        } else {
            EXPECT_EQ(r.out, "");
            expected[c.file] = song;
        }
        ASSERT_EQ(r.files.count(c.log), 1u) << ::testing::PrintToString(r.files);
        const std::string log = kt::text(r.files.at(c.log));
        EXPECT_EQ(log.rfind(banner + "\n\n", 0), 0u) << log;
        EXPECT_NE(log.find("Completed.\n"), std::string::npos) << log;
        expected[c.log] = r.files.at(c.log);
        EXPECT_EQ(r.files, expected);
    }
}

// Standard input and output are files too: the shell may have opened the
// input, the output or the log in their place.
TEST(cli_unix_streams, StreamThatIsAnotherFileOfTheRunIsRefused) {
    const bytes song = kt::two_track_song();
    struct clash_case {
        std::string command;
        std::string message;  // after "error: the "
        bool on_stdout;       // the message goes to standard output
    };
    const std::vector<clash_case> cases = {
        {"\"$KELVO\" - song.mid < song.mid", "input and the output would be one file: 'song.mid'", true},
        {"\"$KELVO\" song.mid - >> song.mid", "input and the output would be one file: 'song.mid'", false},
        {"\"$KELVO\" - - < song.mid 1<> song.mid", "input and the output would be one file: '(standard output)'",
         false},
        {"\"$KELVO\" -L song.mid - >> song.LOG", "output and the log would be one file: 'song.LOG'", false},
        {"\"$KELVO\" -L - - < song.mid >> kelvo.LOG", "output and the log would be one file: 'kelvo.LOG'", false},
        {"\"$KELVO\" -L - out.mid < out.LOG", "input and the log would be one file: 'out.LOG'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        stream_box box;
        box.write("song.mid", song);
        box.write("song.LOG", song);
        box.write("kelvo.LOG", song);
        box.write("out.LOG", song);
        const file_map before = box.files();
        kt::launch_options launch;
        launch.env = box.env();
        const kt::run_result r = kt::run_shell(box, c.command, launch);
        EXPECT_EQ(r.status, 1);
        const std::string message = "\nerror: the " + c.message + "\n";
        EXPECT_EQ(r.out, c.on_stdout ? message : "");
        EXPECT_EQ(r.err, banner + "\n" + (c.on_stdout ? "" : message));
        EXPECT_EQ(r.files, before);
    }
}

// ---------------------------------------------------------------------------

// The header, the first track whole, and the start of the second.
bytes song_head() {
    const bytes all = kt::two_track_song();
    return bytes(all.begin(), all.begin() + 14 + 20 + 8 + 2);
}

bool is_temp_name(const std::string& path) {
    const std::string leaf = fs::path(path).filename().string();
    return leaf.size() == 8 + 6 + 4 && leaf.rfind("@KLVTMP@", 0) == 0 && leaf.substr(14) == ".MID";
}

// A signal while kelvo reads a pipe: status 3, nothing on standard output,
// no temporary file left.  The terminal shows where the run is.
TEST(cli_unix_streams, SignalWhileReadingAPipeWritesNothing) {
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const auto& options : {words{}, words{"-Ec"}}) {
            SCOPED_TRACE(std::to_string(sig) + " " + joined(options));
            stream_box box;
            kt::launch_options launch = piped(box);
            launch.input_pipe = true;
            launch.console_on_terminal = true;
            kt::launched run(box, concat(options, {"-", "-"}), launch);
            ASSERT_TRUE(run.feed(song_head()));
            ASSERT_TRUE(run.console_shows("\rReading - Track 02"));
            ASSERT_TRUE(kt::wait_until_blocked(run.pid()));

            // The song goes to a temporary file of its own, and in two
            // passes the first pass to another.
            const auto held = kt::files_held_in(run.pid(), box.path() + "/t");
            EXPECT_EQ(held.size(), options.empty() ? 1u : 2u);
            for (const auto& file : held) {
                EXPECT_TRUE(file.unnamed || is_temp_name(file.path)) << file.path;
                EXPECT_EQ(file.mode, 0600u) << file.path;
            }

            run.signal(sig);
            const kt::run_result r = run.wait();
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.out, "");
            const std::string end = "\nTerminated by user.\n";
            ASSERT_GE(r.err.size(), end.size());
            EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
            EXPECT_TRUE(r.files.empty()) << ::testing::PrintToString(r.files);
            EXPECT_TRUE(box.temp_files().empty()) << ::testing::PrintToString(box.temp_files());
        }
    }
}

}  // namespace
