// The core as a library: songs cleaned at once on several threads through
// the memory entry point give the bytes, the log and the messages of
// command-line runs of the same songs.  Run under ThreadSanitizer by
// `tools/test.sh --thread`.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filters/song_run.h"
#include "support/common.h"
#include "support/generated_song.h"
#include "support/harness.h"

namespace {

struct job {
    std::vector<std::string> words;
    filters::settings opt;
    kt::bytes song;
};

filters::settings every_option() {
    filters::settings s;
    s.Ec = s.Gb = s.Rg = s.Rp = s.Fe = s.Ft = 1;
    s.Et = s.Ge = s.Fr = 1;
    return s;
}

TEST(library_threads, TwoSongsAtOnceGiveWhatTheCommandLineGives) {
    filters::settings split = every_option();
    split.Sc = 1;
    const std::vector<job> jobs = {
        {{"-Ec", "-Et", "-Fe", "-Ft", "-Fr", "-Gb", "-Ge", "-Rg", "-Rp"}, every_option(), kt::generated_song(60000, 17)},
        {{"-Sc", "-Ec", "-Et", "-Fe", "-Ft", "-Fr", "-Gb", "-Ge", "-Rg", "-Rp"}, split, kt::generated_song(40000, 6)},
    };
    // What the command line gives.
    std::vector<kt::run_result> expected;
    for (const auto& j : jobs) {
        kt::sandbox box;
        box.write("in.mid", j.song);
        std::vector<std::string> args = j.words;
        for (const char* w : {"-L", "in.mid", "out.mid"}) args.push_back(w);
        expected.push_back(box.run(args));
        ASSERT_EQ(expected.back().status, 0) << expected.back().out;
    }
    for (int round = 0; round < 3; ++round) {
        std::vector<filters::clean_result> results(jobs.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            threads.emplace_back([&, i] { results[i] = filters::clean_song(jobs[i].song, jobs[i].opt); });
        }
        for (auto& t : threads) t.join();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[i].status, 0);
            EXPECT_TRUE(results[i].song == expected[i].files.at("out.mid"));
            EXPECT_EQ(results[i].log, kt::text(expected[i].files.at("out.LOG")));
            EXPECT_EQ(results[i].messages, expected[i].out);
        }
    }
}

}  // namespace
