// A collection where the system says no or keeps it waiting: threads that
// can not be started, a report or a list that is a FIFO nobody opens, and
// the temporaries a killed run left beside the outputs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/collection.h"
#include "support/common.h"
#include "support/harness.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

// RLIMIT_NPROC, which holds for a user other than root: with room for no
// thread, the main thread cleans every song; with room for one, the pool
// runs with it (unless another process of that user takes the room).
TEST(batch_limits, ThreadsThatCanNotStartLeaveTheSongsToFewer) {
    const bytes cleaned = kt::single_run({"-Ft"}, kt::lyric_song()).song;
    const std::string none = "warning: 3 of 3 threads could not be started (Resource temporarily unavailable): "
                             "cleaning 1 song at once\n";
    const std::string one = "warning: 2 of 3 threads could not be started (Resource temporarily unavailable): "
                            "cleaning 1 song at once\n";
    for (const std::size_t processes : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(processes);
        kt::sandbox box;
        for (const char* name : {"songs/a.mid", "songs/b.mid", "songs/c.mid"}) {
            box.write(name, kt::lyric_song());
        }
        box.run_unprivileged();
        box.limit_processes(processes);
        // The leak checker's own thread could not start either.
        kt::run_result r =
            box.run({"-Ft", "--jobs=4", "--out-dir=clean", "songs"}, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        if (r.status == 124) {
            GTEST_SKIP() << "kelvo could not be run as an unprivileged user";
        }
        EXPECT_EQ(r.status, 0);
        const std::string totals = "3 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n";
        if (processes == 1 || r.err != kt::banner_line() + none + totals) {
            EXPECT_EQ(r.err, kt::banner_line() + (processes == 1 ? none : one) + totals);
        }
        for (const char* name : {"clean/a.mid", "clean/b.mid", "clean/c.mid"}) {
            EXPECT_EQ(r.files[name], cleaned) << name;
        }
    }
}

// The open of a FIFO waits for its other end; an interrupt then ends the run
// as the console interrupt, before any song is touched.
TEST(batch_limits, AnInterruptWhileAFifoOpensEndsTheRun) {
    const std::vector<words> cases = {
        {"--out-dir=clean", "--report=held", "a.mid"},
        {"--in-place", "--report=held", "a.mid"},
        {"--in-place", "--files-from=held", "a.mid"},
    };
    for (const words& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        kt::sandbox box;
        box.write("a.mid", kt::lyric_song());
        ASSERT_EQ(::mkfifo((box.path() + "/held").c_str(), 0600), 0);
        kt::running run = box.start(kt::concat({"-Ft"}, args));
        ASSERT_TRUE(kt::wait_until_blocked(run.pid()));
        run.signal(SIGINT);
        const kt::run_result r = run.wait();
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, kt::banner_line() + "\nTerminated by user.\n");
        EXPECT_EQ(r.files, (file_map{{"a.mid", kt::lyric_song()}}));
        struct stat facts {};
        ASSERT_EQ(::lstat((box.path() + "/held").c_str(), &facts), 0);
        EXPECT_TRUE(S_ISFIFO(facts.st_mode));
    }
}


TEST(batch_limits, ARunRemovesWhatARunKilledOutrightLeft) {
    const bytes song = kt::lyric_song();
    const bytes cleaned = kt::single_run({"-Ft"}, song).song;
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "out-dir");
        kt::sandbox box;
        box.write("songs/a.mid", song);
        const std::string folder = in_place ? "songs/" : "clean/";
        const std::string dead = folder + ".a.mid.kelvo-" + std::to_string(kt::ended_process()) + "-0.tmp";
        // Of a process that runs (this test), and of another user: kept.
        const std::string live = folder + ".a.mid.kelvo-" + std::to_string(::getpid()) + "-3.tmp";
        const std::string foreign = folder + ".b.mid.kelvo-" + std::to_string(kt::ended_process()) + "-1.tmp";
        box.write(dead, cleaned);
        box.write(live, cleaned);
        box.write(foreign, cleaned);
        const bool as_root = ::geteuid() == 0;
        if (as_root) {
            ASSERT_EQ(::chown((box.path() + "/" + foreign).c_str(), 65534, 65534), 0);
        }
        kt::run_result r = box.run({"-Ft", in_place ? "--in-place" : "--out-dir=clean", "songs"});
        EXPECT_EQ(r.status, 0);
        // Neither a song nor a file skipped.
        EXPECT_EQ(r.err, kt::banner_line() + "1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n");
        EXPECT_FALSE(r.files.contains(dead));
        EXPECT_TRUE(r.files.contains(live));
        EXPECT_EQ(r.files.contains(foreign), as_root);
        EXPECT_EQ(r.files[in_place ? "songs/a.mid" : "clean/a.mid"], cleaned);
    }
}

}  // namespace
