// The files a single run makes and the ones it takes: temporaries that a
// killed run does not leave behind, /tmp when TMP and TMPDIR are unset, an
// input without an extension, and a song replaced in place that keeps its
// mode and group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/common.h"
#include "support/fifo_writer.h"
#include "support/harness.h"
#include "support/smf_builder.h"

namespace fs = std::filesystem;

namespace {

using kt::bytes;
using kt::delta;
using kt::eot;
using kt::words;
using file_map = std::map<std::string, bytes>;

// A song that a run without options writes back byte for byte, and that
// differs from two_track_song(), so that a test can tell which was read.
bytes other_song() {
    return kt::smf(1, 480).track({delta(0), kt::on(0, 64, 90), delta(240), kt::raw({64, 0}), delta(0), eot()}).bytes();
}

// Killed outright (SIGKILL, no clean-up) while each kind of temporary is
// held: the split's, the two passes', the copy of a FIFO for the census, the
// song on its way to standard output.  Nothing is left in TMP, and a file
// under the output's name is as it was.
TEST(cli_files, HardKilledRunLeavesNoTemporaryFile) {
    const std::vector<words> commands = {
        {"-Ec", "in.mid", "out.mid"},
        {"-Sc", "in.mid", "out.mid"},
        {"-Fr", "in.mid", "out.mid"},
        {"in.mid", "-"},
    };
    const bytes song = kt::two_track_song();
    for (const auto& args : commands) {
        SCOPED_TRACE(::testing::PrintToString(args));
        kt::sandbox box;
        box.make_dir("t");
        const bytes earlier = kt::as_bytes("an earlier run's log\n");
        box.write("out.mid", earlier);
        const std::string fifo = box.path() + "/in.mid";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        kt::running run = box.start(args, {{"TMP", box.path() + "/t"}});
        kt::fifo_writer writer(fifo);
        ASSERT_TRUE(writer.is_open());
        // The header and part of the first track: the run waits for more.
        ASSERT_TRUE(writer.write(bytes(song.begin(), song.begin() + 14 + 8 + 2)));

        std::vector<kt::held_file> held;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (held.empty() && std::chrono::steady_clock::now() < deadline) {
            held = kt::files_held_in(run.pid(), box.path() + "/t");
            if (held.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(held.size(), 1u);
        if (!kt::offers_unnamed_files(box.path() + "/t")) {
            GTEST_SKIP() << "the file system of " << box.path() << " offers no unnamed temporary file";
        }
        EXPECT_TRUE(held[0].unnamed) << held[0].path;
        EXPECT_EQ(held[0].mode, 0600u);
        ASSERT_TRUE(kt::wait_until_blocked(run.pid()));
        run.signal(SIGKILL);
        const kt::run_result r = run.wait();
        EXPECT_EQ(r.status, 128 + SIGKILL);
        EXPECT_TRUE(fs::is_empty(box.path() + "/t"));
        EXPECT_EQ(r.files, (file_map{{"out.mid", earlier}}));
    }
}

// With TMP and TMPDIR unset the temporaries go to /tmp, so a run from a
// folder it may not write to works (as root, which no permission bit stops,
// the runs go as nobody).
TEST(cli_files, ReadOnlyCurrentFolderWithoutTmpWorks) {
    const std::vector<words> option_sets = {{"-Ec"}, {"-Sc"}, {"-Gb", "-Ge", "-Fr"}};
    for (const auto& options : option_sets) {
        SCOPED_TRACE(::testing::PrintToString(options));
        kt::sandbox box;
        box.write("in.mid", kt::two_track_song());
        box.make_dir("ref");
        box.make_dir("out");
        // What the same run writes with a temporary folder of its own.
        const kt::run_result reference =
            box.run(kt::concat(options, {"in.mid", "ref/out.mid"}), {{"TMP", box.path() + "/ref"}});
        ASSERT_EQ(reference.status, 0) << reference.out;
        box.run_unprivileged();
        ASSERT_EQ(::chmod((box.path() + "/out").c_str(), 0777), 0);
        ASSERT_EQ(::chmod(box.path().c_str(), 0555), 0);
        const kt::run_result r =
            box.run(kt::concat(options, {"in.mid", "out/out.mid"}), {{"TMP", "\x01unset"}, {"TMPDIR", "\x01unset"}});
        ::chmod(box.path().c_str(), 0777);
        if (r.status == 124) GTEST_SKIP() << "kelvo could not be run as an unprivileged user";
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, reference.out);
        ASSERT_EQ(r.files.count("out/out.mid"), 1u) << ::testing::PrintToString(r.files);
        EXPECT_EQ(r.files.at("out/out.mid"), reference.files.at("ref/out.mid"));
        EXPECT_EQ(r.files.size(), 3u);
    }
}

// A name without an extension: NAME.MID, else NAME.mid, else the file of
// that very name, read as it is.
TEST(cli_files, InputWithoutAnExtensionIsReadAsItIsWhenNothingElseIs) {
    struct name_case {
        std::string name;
        file_map before;
        std::string read;  // the file whose song comes out
    };
    const bytes a = kt::two_track_song();
    const bytes b = other_song();
    const std::vector<name_case> cases = {
        {"alone", {{"noext", a}}, "noext"},
        {"lower_case_first", {{"noext", a}, {"noext.mid", b}}, "noext.mid"},
        {"upper_case_first", {{"noext", a}, {"noext.MID", b}}, "noext.MID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        for (const auto& [name, song] : c.before) box.write(name, song);
        const kt::run_result r = box.run({"noext", "out"});
        EXPECT_EQ(r.status, 0) << r.out;
        file_map after = c.before;
        after["out.MID"] = c.before.at(c.read);
        EXPECT_EQ(r.files, after);
    }

    // Replaced in place under its own name, with no backup left.
    kt::sandbox box;
    box.write("noext", kt::smf(1, 480).track({delta(0), kt::on(0, 60, 100), delta(10), kt::off(0, 60), delta(0), eot()}).bytes());
    const kt::run_result r = box.run({"noext"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files, (file_map{{"noext", kt::smf(1, 480)
                                               .track({delta(0), kt::on(0, 60, 100), delta(10), kt::raw({60, 0}),
                                                       delta(0), eot()})
                                               .bytes()}}));
}

// A group of this process other than its own, to give a file; -1 if none.
gid_t another_group() {
    if (::geteuid() == 0) return 65534;
    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] != ::getegid()) return groups[static_cast<std::size_t>(i)];
    return static_cast<gid_t>(-1);
}

// The song replaced in place keeps the input's permission bits and group.
TEST(cli_files, InPlaceKeepsTheModeAndTheGroup) {
    const gid_t group = another_group();
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0755}, mode_t{0444}, mode_t{02750}}) {
        SCOPED_TRACE(std::to_string(mode));
        kt::sandbox box;
        box.write("s.mid", kt::two_track_song());
        const std::string path = box.path() + "/s.mid";
        if (group != static_cast<gid_t>(-1)) {
            ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const kt::run_result r = box.run({"s.mid"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.files, (file_map{{"s.mid", kt::two_track_song()}}));
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);  // a new file, not the old one
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
}

}  // namespace
