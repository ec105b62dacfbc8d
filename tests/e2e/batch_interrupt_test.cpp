// A collection stopped part way: by an interrupt, no new song starts, the
// songs under way are finished, the summary still comes, status 3, and no
// temporary file is left; killed outright, only finished songs stand under
// their names.  Started again, it goes on where it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/collection.h"
#include "support/common.h"
#include "support/generated_song.h"
#include "support/harness.h"

namespace {

using kt::bytes;
using words = std::vector<std::string>;

constexpr int song_count = 60;

std::string song_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.mid", i);
    return name;
}

bool exists(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0;
}

// Until the first song stands in the output folder.
bool first_song_written(const kt::sandbox& box) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exists(box.path() + "/clean/" + song_name(0))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(batch_interrupt, AStoppedCollectionLeavesFinishedSongsAndGoesOnWhenStartedAgain) {
    // Each song takes some 50 ms: the signal lands while songs are left,
    // even though finished songs get their names a flush of the file
    // system later, in groups.
    const bytes song = kt::song_of_run_time(0.05);
    const bytes cleaned = kt::single_run({"-Gb"}, song).song;
    ASSERT_FALSE(cleaned.empty());
    const words args = {"-Gb", "--jobs=1", "--out-dir=clean", "songs"};
    for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        kt::sandbox box;
        for (int i = 0; i < song_count; ++i) {
            box.write("songs/" + song_name(i), song);
        }
        kt::running run = box.start(args);
        ASSERT_TRUE(first_song_written(box));
        run.signal(sig);
        const kt::run_result stopped = run.wait(30000);

        // Where songs are written to unnamed files, not even a killed run
        // leaves a temporary one.
        const bool may_leave_temporary = sig == SIGKILL && !kt::offers_unnamed_files(box.path() + "/clean");
        int finished = 0;
        for (const auto& [name, data] : stopped.files) {
            if (name.starts_with("clean/")) {
                const bool temporary = name.find(".kelvo-") != std::string::npos;
                // Never under a song's name.
                EXPECT_TRUE(!temporary || may_leave_temporary) << name;
                if (!temporary) {
                    EXPECT_EQ(data, cleaned) << name;
                    ++finished;
                }
            }
        }
        EXPECT_GE(finished, 1);
        EXPECT_LT(finished, song_count);
        if (sig == SIGKILL) {
            EXPECT_EQ(stopped.status, 128 + SIGKILL);
        } else {
            EXPECT_EQ(stopped.status, 3);
            EXPECT_EQ(stopped.err, kt::banner_line() + "Terminated by user.\n" + std::to_string(finished) +
                                       " cleaned, 0 refused, 0 failed, 0 skipped, 0 exist, " +
                                       std::to_string(song_count - finished) + " not started\n");
        }

        const kt::run_result again = box.run(args, {});
        EXPECT_EQ(again.status, 0);
        const std::string left_alone =
            finished == 1 ? "hint: 1 output exists and was left alone: --overwrite cleans it again\n"
                          : "hint: " + std::to_string(finished) +
                                " outputs exist and were left alone: --overwrite cleans them again\n";
        EXPECT_EQ(again.err, kt::banner_line() + (finished == 0 ? std::string() : left_alone) +
                                 std::to_string(song_count - finished) + " cleaned, 0 refused, 0 failed, 0 skipped, " +
                                 std::to_string(finished) + " exist\n");
        for (int i = 0; i < song_count; ++i) {
            const auto out = again.files.find("clean/" + song_name(i));
            ASSERT_NE(out, again.files.end()) << song_name(i);
            EXPECT_EQ(out->second, cleaned) << song_name(i);
        }
    }
}

}  // namespace
