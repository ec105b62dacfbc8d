// File safety: backup mode (the result replaces the input), the refusal of
// names that would be one file, and outputs that must never be touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fifo_writer.h"
#include "support/common.h"
#include "support/generated_song.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

using kt::bytes;
using kt::delta;
using kt::eot;
using kt::raw;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

// Every status byte written out, so the result (with running status) differs
// from the input and a replaced input can be told from one left alone.
bytes input_song() {
    return kt::smf(1, 480)
        .track({delta(0), kt::on(0, 60, 100), delta(480), kt::on(0, 60, 0), delta(0), eot()})
        .track({delta(0), kt::program(1, 5), delta(0), kt::on(1, 64, 90), delta(240), kt::on(1, 64, 0), delta(0), eot()})
        .bytes();
}

// The expected bytes are written out by hand, not taken from a run. A note ends as a note-on with
// velocity 0, so it has the status byte of the note-on before it and shrinks to two data bytes.
// The first note of track 2 keeps its status byte, because the program change before it has
// another one. The result is thus two bytes shorter than the input.
bytes result_song() {
    return kt::smf(1, 480)
        .track({delta(0), kt::on(0, 60, 100), delta(480), raw({60, 0}), delta(0), eot()})
        .track({delta(0), kt::program(1, 5), delta(0), kt::on(1, 64, 90), delta(240), raw({64, 0}), delta(0), eot()})
        .bytes();
}

// Gives 0 if the path can not be examined. The tests expect modes other than 0, so a missing file
// fails their comparison.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// ---------------------------------------------------------------------------

struct success_case {
    words args;
    std::string input;         // name of the input file in the sandbox
    file_map extra_after;      // files besides the result (the log)
};

TEST(cli_backup, ResultReplacesTheInputAndNoBackupIsLeft) {
    // The bare name s finds s.MID as well as s.mid, and the result goes back under the name that
    // was found. -Ec and -Et2 change nothing in this song.
    const std::vector<success_case> cases = {
        {{"s.mid"}, "s.mid", {}},
        {{"s"}, "s.MID", {}},
        {{"s"}, "s.mid", {}},
        {{"sub/s.mid"}, "sub/s.mid", {}},
        {{"-Ec", "s.mid"}, "s.mid", {}},
        {{"-Ec", "-Et2", "s.mid"}, "s.mid", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " on " + c.input);
        kt::sandbox box;
        box.write(c.input, input_song());
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.files, (file_map{{c.input, result_song()}}));
    }
}

TEST(cli_backup, LogIsNamedAfterTheInput) {
    for (const std::string& option : {std::string("-L"), std::string("-Llogs")}) {
        SCOPED_TRACE(option);
        kt::sandbox box;
        box.make_dir("logs");
        box.write("s.mid", input_song());
        const kt::run_result r = box.run({option, "s.mid"});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string log = option == "-L" ? "s.LOG" : "logs/s.LOG";
        ASSERT_EQ(r.files.size(), 2u) << ::testing::PrintToString(r.files);
        EXPECT_EQ(r.files.at("s.mid"), result_song());
        EXPECT_EQ(r.files.count(log), 1u) << ::testing::PrintToString(r.files);
    }
}

// chmod sets the bits whatever the umask is, so the mode expected afterwards is exact. 0444 shows
// that a read-only input is replaced too and is read-only again at the end.
TEST(cli_backup, ResultKeepsThePermissionBitsOfTheInput) {
    for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0444}, mode_t{0755}}) {
        SCOPED_TRACE(mode);
        kt::sandbox box;
        box.write("s.mid", input_song());
        const std::string path = box.path() + "/s.mid";
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const kt::run_result r = box.run({"s.mid"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.files, (file_map{{"s.mid", result_song()}}));
        EXPECT_EQ(mode_of(path), mode);
    }
}

// ---------------------------------------------------------------------------

struct broken_case {
    std::string name;
    bytes song;
    // The whole of standard output, or empty where only the leading newline is checked.
    std::string message;
};

// Other tests take elements by index: 0 is refused for its format, 2 fails after output has begun.
// New songs belong at the end, or those indices must change with them.
std::vector<broken_case> broken_songs() {
    const std::vector<kt::item> good = {delta(0), kt::on(0, 60, 100), delta(480), kt::on(0, 60, 0), delta(0), eot()};
    // tracks_field sets the track count in the header: the third song announces 3 tracks and has
    // 2, so the reader runs out of bytes where track 3 should begin. In the fourth, track 2 starts
    // with data bytes alone, and no status carries over from track 1.
    return {
        {"format_0", kt::smf(0, 480).track(good).bytes(), "\nerror: not supported format 0.\n"},
        {"no_track", kt::smf(1, 480).tracks_field(0).bytes(), "\nerror: nil track.\n"},
        // Fails after the first track has been written to the output.
        {"track_missing", kt::smf(1, 480).track(good).track(good).tracks_field(3).bytes(),
         "\nerror: unexpected EOF.\n"},
        {"running_status_in_track_2",
         kt::smf(1, 480).track(good).track({delta(0), raw({60, 100}), delta(0), eot()}).bytes(),
         "\nerror: unexpected running status.\n"},
        {"not_an_smf", kt::as_bytes("this is plain text, not a song at all\n"), ""},
    };
}

TEST(cli_backup, DataErrorGivesTheInputBackUnderItsOwnName) {
    const std::vector<words> option_sets = {{}, {"-Ec"}, {"-Et", "-Ec"}};
    for (const auto& c : broken_songs()) {
        for (const auto& options : option_sets) {
            SCOPED_TRACE(c.name + " " + ::testing::PrintToString(options));
            kt::sandbox box;
            box.write("s.mid", c.song);
            ASSERT_EQ(::chmod((box.path() + "/s.mid").c_str(), 0640), 0);
            words args = options;
            args.push_back("s.mid");
            // TMP points into the sandbox, so a temporary file put there and left behind would
            // show up in r.files.
            const kt::run_result r = box.run(args, {{"TMP", box.path()}});
            EXPECT_EQ(r.status, 2);
            if (!c.message.empty()) {
                EXPECT_EQ(r.out, c.message);
            }
            // rfind with position 0 looks only at the start, so this asks whether the output
            // begins with a newline. For the song without a message it is the one check on the
            // text.
            EXPECT_EQ(r.out.rfind("\n", 0), 0u) << r.out;
            EXPECT_EQ(r.files, (file_map{{"s.mid", c.song}}));
            EXPECT_EQ(mode_of(box.path() + "/s.mid"), mode_t{0640});
        }
    }
}

TEST(cli_backup, DataErrorKeepsTheLogWithTheMessageAtItsEnd) {
    kt::sandbox box;
    box.make_dir("logs");
    // Index 2 is the song that lacks its third track. The log has a heading for track 3 before the
    // bytes run out, then repeats the message without its leading newline. The offset is the
    // song's size because the whole input had been read.
    const broken_case c = broken_songs()[2];
    box.write("s.mid", c.song);
    const kt::run_result r = box.run({"-Llogs", "s.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.message);
    ASSERT_EQ(r.files.size(), 2u) << ::testing::PrintToString(r.files);
    EXPECT_EQ(r.files.at("s.mid"), c.song);
    EXPECT_EQ(kt::text(r.files.at("logs/s.LOG")),
              kt::banner + "\n\n"
              "***** Track 01 *****\n***** Track 02 *****\n***** Track 03 *****\n"
              "error: unexpected EOF.\n"
              "where: track 3, byte offset " + std::to_string(c.song.size()) + "\n");
}

// The backup is named after the input with .BAK and stands beside it, or in the log folder when -L
// names one, as in logs/s.BAK. If that name is taken, the files afterwards equal those before, so
// no log has been started either.
TEST(cli_backup, ExistingBackupFileIsRefusedAndLeftAsItIs) {
    struct existing_case {
        words args;
        std::string input;
        std::string backup;
    };
    const std::vector<existing_case> cases = {
        {{"s.mid"}, "s.mid", "s.BAK"},
        {{"-Ec", "s"}, "s.MID", "s.BAK"},
        {{"sub/s.mid"}, "sub/s.mid", "sub/s.BAK"},
        {{"-Llogs", "s.mid"}, "s.mid", "logs/s.BAK"},
        {{"-L", "s.mid"}, "s.mid", "s.BAK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.make_dir("logs");
        box.write(c.input, input_song());
        box.write(c.backup, kt::as_bytes("an older backup"));
        const file_map before = box.files();
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "\nerror: backup file already exists: '" + c.backup + "'\n");
        EXPECT_EQ(r.files, before);
    }
}

// stat on this link fails because its target does not exist, so a check for existence by stat
// would take the name as free. The link itself must be noticed, and kept.
TEST(cli_backup, BackupNameTakenByADanglingLinkIsRefused) {
    kt::sandbox box;
    box.write("s.mid", input_song());
    const std::string link = box.path() + "/s.BAK";
    ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
    const kt::run_result r = box.run({"s.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nerror: backup file already exists: 's.BAK'\n");
    EXPECT_EQ(r.files, (file_map{{"s.mid", input_song()}}));
    char target[64] = {};
    EXPECT_EQ(::readlink(link.c_str(), target, sizeof target - 1), 7);
    EXPECT_STREQ(target, "nowhere");
}

// No backup file is made, so a -L directory that does not exist fails the
// log alone.
TEST(cli_backup, MissingLogDirectoryLeavesTheInputUntouched) {
    kt::sandbox box;
    box.write("s.mid", input_song());
    const kt::run_result r = box.run({"-Lnodir", "s.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(can not open): 'nodir/s.LOG': No such file or directory\n");
    EXPECT_EQ(r.files, (file_map{{"s.mid", input_song()}}));
}

// A FIFO is opened for reading only when a writer exists: with none, the
// refusal comes before the open would wait for one.
TEST(cli_backup, InputThatIsNotARegularFileIsRefused) {
    kt::sandbox box;
    const std::string fifo = box.path() + "/f.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const kt::run_result r = box.run({"f.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nerror: not a regular file, so it can not be replaced: 'f.mid'\n");
    EXPECT_TRUE(r.files.empty()) << ::testing::PrintToString(r.files);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Replacing a symbolic link would put a plain file in its place and leave the
// link behind as the backup; the link and its target stay as they are.
TEST(cli_backup, InputThatIsASymbolicLinkIsRefused) {
    kt::sandbox box;
    box.write("real.mid", input_song());
    ASSERT_EQ(::symlink("real.mid", (box.path() + "/link.mid").c_str()), 0);
    const kt::run_result r = box.run({"link.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nerror: not a regular file, so it can not be replaced: 'link.mid'\n");
    EXPECT_EQ(r.files, (file_map{{"real.mid", input_song()}}));
    struct stat st {};
    // stat would follow the link and find a regular file, so only lstat can show that the link is
    // still there.
    ASSERT_EQ(::lstat((box.path() + "/link.mid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ---------------------------------------------------------------------------

struct clash_case {
    std::string name;
    words args;
    std::string message;  // after "error: the "
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of clash_case;
// without it a failing case would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const clash_case& c) { return os << c.name; }

class cli_name_clash : public ::testing::TestWithParam<clash_case> {};

// Each case reaches one file twice, by spelling, link, default extension or derived name. The run
// must end with status 1 and leave the sandbox's bytes as they were.
TEST_P(cli_name_clash, IsRefusedBeforeAnyFileIsTouched) {
    const clash_case& c = GetParam();
    kt::sandbox box;
    box.make_dir("sub");
    box.make_dir("logs");
    // s.mid and s.MID both exist, so the case with the bare name s shows which one is taken:
    // s.MID. This needs a file system that tells the two apart.
    for (const char* name : {"s.mid", "s.MID", "x.BAK", "o.LOG", "x.LOG", "o.mid", "logs/o.LOG"})
        box.write(name, input_song());
    // A second name for the same inode: no comparison of paths can show that h.mid is s.mid.
    ASSERT_EQ(::link((box.path() + "/s.mid").c_str(), (box.path() + "/h.mid").c_str()), 0);
    box.write_text("list", "s.mid s.mid\n");
    words args = c.args;
    // The sandbox's path is known only once the test runs, so the absolute case holds a
    // placeholder that is filled in here, in the words and in the message.
    for (auto& w : args) w = kt::fill_in_box(w, box.path());
    const std::string message = kt::fill_in_box(c.message, box.path());

    const file_map before = box.files();
    const kt::run_result r = box.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nerror: the " + message + "\n");
    EXPECT_EQ(r.files, before);
}

// For an input and output clash the message spells the name as the output word does, with the
// default extension added. The log takes its stem from the output, so -L o.LOG o.mid derives
// o.LOG, which is the input there.
INSTANTIATE_TEST_SUITE_P(
    Cases, cli_name_clash,
    ::testing::Values(
        clash_case{"same_name", {"s.mid", "s.mid"}, "input and the output would be one file: 's.mid'"},
        clash_case{"dot_slash", {"s.mid", "./s.mid"}, "input and the output would be one file: './s.mid'"},
        clash_case{"dot_dot", {"s.mid", "sub/../s.mid"}, "input and the output would be one file: 'sub/../s.mid'"},
        clash_case{"absolute", {"s.mid", "<box>/s.mid"}, "input and the output would be one file: '<box>/s.mid'"},
        clash_case{"default_extension", {"s", "s"}, "input and the output would be one file: 's.MID'"},
        clash_case{"hard_link", {"s.mid", "h.mid"}, "input and the output would be one file: 'h.mid'"},
        clash_case{"with_help", {"-?", "s.mid", "s.mid"}, "input and the output would be one file: 's.mid'"},
        clash_case{"from_response_file", {"@list"}, "input and the output would be one file: 's.mid'"},
        clash_case{"two_passes", {"-Gb", "-L", "s.mid", "s.mid"}, "input and the output would be one file: 's.mid'"},
        clash_case{"backup_is_the_input", {"x.BAK"}, "input and the backup file would be one file: 'x.BAK'"},
        clash_case{"log_is_the_output", {"-L", "s.mid", "o.LOG"}, "output and the log would be one file: 'o.LOG'"},
        clash_case{"log_is_the_output_in_directory", {"-Llogs", "s.mid", "logs/o.LOG"},
                   "output and the log would be one file: 'logs/o.LOG'"},
        clash_case{"log_is_the_input", {"-L", "o.LOG", "o.mid"}, "input and the log would be one file: 'o.LOG'"}));

// In backup mode the input's own name is both the input and the output; the
// clash is reported for the input, the first of the two.
TEST(cli_name_clash_backup_mode, LogOnTheInputsOwnNameIsRefused) {
    kt::sandbox box;
    box.write("x.LOG", input_song());
    const kt::run_result r = box.run({"-L", "x.LOG"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nerror: the input and the log would be one file: 'x.LOG'\n");
    EXPECT_EQ(r.files, (file_map{{"x.LOG", input_song()}}));
}

// ---------------------------------------------------------------------------

TEST(cli_existing_output, IsUntouchedWhenALaterWordEndsTheRun) {
    // Input and output are already known when a later word turns out wrong, so an output opened as
    // soon as its name is read would lose its old content. Of the two output names tried, o.mid
    // must keep its bytes and new.mid must not appear.
    struct late_case {
        words after;  // words after "s.mid o.mid"
        int status;
        std::string out;
    };
    // Wrong words end with status 1, even from a response file, whose name and line are then
    // given: list(2) is -Q in the second line. A response file that can not be opened, or has too
    // long a line, gives 2.
    const std::vector<late_case> cases = {
        {{"-x"}, 1, "\nerror: invalid option: '-x'\n"},
        {{"-Gb", "-Et3"}, 1, "\nerror: invalid option: '-Et3'\n"},
        {{"third.mid"}, 1, "\nerror: too many argument: 'third.mid'\n"},
        {{"@list"}, 1, "\nerror: list(2): invalid option: '-Q'\n"},
        {{"@"}, 1, "\nerror: invalid description: '@'\n"},
        {{"@missing"}, 2, "\nI/O error(can not open): 'missing': No such file or directory\n"},
        {{"@long"}, 2, "\nerror: long(1): line too long.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.after));
        for (const std::string output : {"o.mid", "new.mid"}) {
            SCOPED_TRACE(output);
            kt::sandbox box;
            box.write("s.mid", input_song());
            box.write("o.mid", kt::as_bytes("an output of an earlier run"));
            box.write_text("list", "-Et\n-Q\n");
            box.write_text("long", std::string(300, '-') + "\n");
            const file_map before = box.files();
            words args = {"s.mid", output};
            args.insert(args.end(), c.after.begin(), c.after.end());
            const kt::run_result r = box.run(args);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.files, before);
        }
    }
}

// ---------------------------------------------------------------------------

bool is_fifo(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A fatal error removes a partial output, but never a file that is not a
// regular one: here a FIFO, which stands for devices too.  Such an output
// gets the song only at the end of a run that succeeded.
TEST(cli_device_output, FifoSurvivesAFatalError) {
    struct fifo_case {
        bytes song;
        std::string out;
    };
    // One song is refused for its format and one fails after two whole tracks, when there is
    // already a partial result to throw away.
    const fifo_case cases[] = {
        {broken_songs()[0].song, "\nerror: not supported format 0.\n"},
        {broken_songs()[2].song, "\nerror: unexpected EOF.\n"},
    };
    for (const auto& c : cases) {
        for (const words& options : {words{}, words{"-Ec"}}) {
            SCOPED_TRACE(c.out + ::testing::PrintToString(options));
            kt::sandbox box;
            box.write("in.mid", c.song);
            const std::string fifo = box.path() + "/out.mid";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            // A reader that never blocks, so that kelvo's open for writing
            // returns at once; the pipe holds what kelvo writes.
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            words args = options;
            args.insert(args.end(), {"in.mid", "out.mid"});
            const kt::run_result r = box.run(args, {{"TMP", box.path()}});
            char byte = 0;
            // read gives 0 when the pipe is empty with no writer, -1 if a writer still holds it
            // open, and 1 only if the run wrote a byte.
            EXPECT_LE(::read(reader, &byte, 1), 0) << "a failed run wrote into the FIFO";
            ::close(reader);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, c.out);
            EXPECT_TRUE(is_fifo(fifo));
            EXPECT_EQ(r.files, (file_map{{"in.mid", c.song}}));
        }
    }
}

// ---------------------------------------------------------------------------

// A song in each wrapping the reader takes, and files that are none.
bytes in_riff(const bytes& song) {
    bytes riff = kt::as_bytes("RIFF");
    const std::uint32_t size = static_cast<std::uint32_t>(song.size() + 12);
    for (int shift = 0; shift < 32; shift += 8) riff.push_back(static_cast<std::uint8_t>(size >> shift));
    const bytes head = kt::as_bytes("RMIDdata");
    riff.insert(riff.end(), head.begin(), head.end());
    for (int shift = 0; shift < 32; shift += 8) riff.push_back(static_cast<std::uint8_t>(song.size() >> shift));
    riff.insert(riff.end(), song.begin(), song.end());
    return riff;
}

bytes in_macbinary(const bytes& song) {
    bytes mac(128, 0);
    mac[1] = 5;
    for (std::size_t i = 0; i < 4; ++i) mac[65 + i] = static_cast<std::uint8_t>("Midi"[i]);
    mac.insert(mac.end(), song.begin(), song.end());
    return mac;
}

const std::string song_refused = "\nerror: the output already holds a song: 'o.mid'\n";
const std::string song_hint =
    "hint: --overwrite replaces it; several songs are cleaned with --out-dir=DIR or --in-place\n";

// A song under the output's name is kept unless --overwrite is given; any
// other file there (an earlier log, an empty file) is replaced as always.
TEST(cli_existing_output, SongIsReplacedOnlyWhenAsked) {
    struct existing_case {
        std::string name;
        bytes data;
        bool song;
    };
    const bytes song = input_song();
    const std::vector<existing_case> cases = {
        {"smf", input_song(), true},
        {"riff_rmid", in_riff(input_song()), true},
        {"macbinary", in_macbinary(input_song()), true},
        // Judged by its first bytes alone: a song cut short is a song.
        {"smf_header_only", bytes(song.begin(), song.begin() + 14), true},
        {"earlier_log", kt::as_bytes(kt::banner + "\n\nCompleted.\n"), false},
        {"empty", {}, false},
        {"riff_wave", kt::as_bytes(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), false},
        {"macbinary_of_text", in_macbinary(kt::as_bytes("plain text")), false},
    };
    for (const auto& c : cases) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(c.name + (overwrite ? " --overwrite" : ""));
            kt::sandbox box;
            box.write("s.mid", input_song());
            box.write("o.mid", c.data);
            ASSERT_EQ(::chmod((box.path() + "/o.mid").c_str(), 0640), 0);
            const file_map before = box.files();
            const kt::run_result r = box.run(overwrite ? words{"--overwrite", "s.mid", "o.mid"} : words{"s.mid", "o.mid"});
            if (c.song && !overwrite) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, song_refused);
                EXPECT_EQ(r.err, kt::banner + "\n" + song_hint);
                EXPECT_EQ(r.files, before);
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(r.files, (file_map{{"s.mid", input_song()}, {"o.mid", result_song()}}));
                // A file replaced keeps its mode.
                EXPECT_EQ(mode_of(box.path() + "/o.mid"), mode_t{0640});
            }
        }
    }
}

// A run that fails leaves the song it was asked to replace as it was, in
// one pass or two, with the log or without.
TEST(cli_existing_output, FailedRunLeavesTheSongItWouldReplace) {
    for (const auto& c : broken_songs()) {
        for (const words& options : {words{}, words{"-Ec", "-L"}}) {
            SCOPED_TRACE(c.name + " " + ::testing::PrintToString(options));
            kt::sandbox box;
            box.write("s.mid", c.song);
            box.write("keep.mid", input_song());
            const kt::run_result r = box.run(kt::concat(options, {"--overwrite", "s.mid", "keep.mid"}));
            EXPECT_EQ(r.status, 2);
            file_map files = r.files;
            files.erase("keep.LOG");
            EXPECT_EQ(files, (file_map{{"s.mid", c.song}, {"keep.mid", input_song()}}));
        }
    }
}

// Refused before the input is read or a log is made; a link to a song is
// judged by the song, and with --overwrite the link stays and leads to the
// result.
TEST(cli_existing_output, RefusalComesFirstAndLinksAreFollowed) {
    kt::sandbox box;
    box.write("s.mid", input_song());
    box.write("keep.mid", input_song());
    ASSERT_EQ(::symlink("keep.mid", (box.path() + "/o.mid").c_str()), 0);
    const kt::run_result r = box.run({"-L", "-Ec", "s.mid", "o.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, song_refused);
    EXPECT_EQ(r.files, (file_map{{"s.mid", input_song()}, {"keep.mid", input_song()}}));

    const kt::run_result asked = box.run({"--overwrite", "s.mid", "o.mid"});
    EXPECT_EQ(asked.status, 0) << asked.out;
    EXPECT_EQ(asked.files, (file_map{{"s.mid", input_song()}, {"keep.mid", result_song()}}));
    struct stat st {};
    ASSERT_EQ(::lstat((box.path() + "/o.mid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A shell glob in a folder of two songs names the second as the output.
TEST(cli_existing_output, GlobOfTwoSongsReplacesNeither) {
    kt::sandbox box;
    box.write("a.mid", input_song());
    box.write("b.mid", kt::two_track_song());
    const file_map before = box.files();
    const kt::run_result r = kt::run_shell(box, "\"$KELVO\" -Ft *.mid");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nerror: the output already holds a song: 'b.mid'\n");
    EXPECT_NE(r.err.find(song_hint), std::string::npos) << r.err;
    EXPECT_EQ(r.files, before);
}

// A song that comes to stand under the output's name while the run makes
// its own is not replaced either; a file that is no song is, as before.
TEST(cli_existing_output, SongThatAppearsDuringTheRunIsNotReplaced) {
    const bytes song = input_song();
    for (const bool a_song : {true, false}) {
        SCOPED_TRACE(a_song ? "a song" : "a log");
        kt::sandbox box;
        const std::string fifo = box.path() + "/in.mid";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        kt::running run = box.start({"in.mid", "o.mid"});
        kt::fifo_writer writer(fifo);
        ASSERT_TRUE(writer.is_open());
        // The run has checked its output's name and reads its input.
        ASSERT_TRUE(writer.write(bytes(song.begin(), song.begin() + 14)));
        ASSERT_TRUE(kt::wait_until_blocked(run.pid()));
        const bytes standing = a_song ? kt::two_track_song() : kt::as_bytes("an earlier log\n");
        box.write("o.mid", standing);
        ASSERT_TRUE(writer.write(bytes(song.begin() + 14, song.end())));
        writer.close();
        const kt::run_result r = run.wait(60000);
        if (a_song) {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("error: the output already holds a song: 'o.mid'\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.files, (file_map{{"o.mid", standing}}));
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.files, (file_map{{"o.mid", result_song()}}));
        }
    }
}

// Owner-only from the first byte to the last: the file on its way, held
// open in the output's folder, is owner-only while it is written, and gets
// its final mode (the input's in backup mode) only once whole.
TEST(cli_output_mode, OutputIsOwnerOnlyUntilWhole) {
    const bytes song = kt::song_of_run_time(0.2);
    struct mode_case {
        std::string name;
        words args;
        mode_t input_mode;
        std::string written;
        mode_t final_mode;  // 0: that of a new file, less what the input lacks
    };
    const mode_case cases[] = {
        {"backup mode, private song", {"-Gb", "song.mid"}, 0600, "song.mid", 0600},
        {"backup mode, shared song", {"song.mid"}, 0644, "song.mid", 0644},
        {"new output, private song", {"-Gb", "song.mid", "out.mid"}, 0600, "out.mid", 0},
        {"new output, shared song", {"-Gb", "song.mid", "out.mid"}, 0644, "out.mid", 0},
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const mode_t final_mode =
            c.final_mode != 0 ? c.final_mode : static_cast<mode_t>(0666 & ~mask & c.input_mode);
        kt::sandbox box;
        box.write("song.mid", song);
        ASSERT_EQ(::chmod((box.path() + "/song.mid").c_str(), c.input_mode), 0);
        box.make_dir("t");
        kt::running run = box.start(c.args, {{"TMP", box.path() + "/t"}});
        int seen = 0;
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
                info.si_pid == run.pid()) {
                break;
            }
            for (const auto& held : kt::files_held_in(run.pid(), box.path())) {
                if (held.path == box.path() + "/song.mid") continue;  // the input
                seen += held.mode == 0600;
                EXPECT_TRUE(held.mode == 0600 || held.mode == final_mode) << held.path << " " << held.mode;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const kt::run_result r = run.wait(60000);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_GT(seen, 0) << "the output was never seen owner-only on its way";
        EXPECT_EQ(mode_of(box.path() + "/" + c.written), final_mode);
    }
}

}  // namespace
