// The file system against the run: two runs at once, directories that may
// not be written, and writes that fail at many byte counts.  Whatever fails,
// the input is left byte for byte and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/generated_song.h"
#include "support/harness.h"
#include "support/smf_builder.h"

namespace {

using kt::bytes;
using kt::delta;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

std::map<std::string, std::string> temp_in(const kt::sandbox& box) { return {{"TMP", box.path() + "/t"}}; }

// A song that is not in the written form (every status byte given), so that
// a run changes it.
bytes small_song(int key) {
    std::vector<kt::item> items;
    for (int i = 0; i < 200; ++i) {
        items.insert(items.end(), {delta(10), kt::on(0, key, 100), delta(10), kt::on(0, key, 0)});
    }
    items.insert(items.end(), {delta(0), kt::eot()});
    return kt::smf(1, 480).track(items).bytes();
}

file_map result_of(const bytes& song, const words& args) {
    kt::sandbox box;
    box.write("song.mid", song);
    box.make_dir("t");
    const kt::run_result r = box.run(args, temp_in(box));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.files;
}

TEST(FaultFiles, TwoRunsOnOneInputLeaveOneResult) {
    const bytes song = kt::song_of_run_time(0.05);
    const auto start = std::chrono::steady_clock::now();
    const bytes result = result_of(song, {"song.mid"}).at("song.mid");
    const auto run_time = std::chrono::steady_clock::now() - start;
    int both_succeeded = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kt::sandbox box;
        box.write("song.mid", song);
        box.make_dir("t");
        kt::running first = box.start({"song.mid"}, temp_in(box));
        // At once, then later and later into the first run, and after it.
        std::this_thread::sleep_for(run_time * round / 6);
        kt::running second = box.start({"song.mid"}, temp_in(box));
        const kt::run_result a = first.wait(60000);
        const kt::run_result b = second.wait(60000);
        // Whichever comes second cleans the song or (once the first is
        // done) its result, which it leaves as it is; each result replaces
        // the song whole.
        for (const auto* r : {&a, &b}) EXPECT_TRUE(r->status == 0 || r->status == 2) << r->status << r->out;
        EXPECT_TRUE(a.status == 0 || b.status == 0);
        both_succeeded += a.status == 0 && b.status == 0;
        EXPECT_TRUE(box.files() == (file_map{{"song.mid", result}}));
    }
    std::printf("both runs succeeded in %d of 8 rounds\n", both_succeeded);
}

TEST(FaultFiles, RunsOnTwoInputsShareTheTemporaryDirectory) {
    // Long enough for the two runs to overlap.
    const std::map<std::string, bytes> songs = {{"a", kt::generated_song(160 << 10, 4)},
                                                {"b", kt::generated_song(200 << 10, 5)}};
    const auto args = [](const std::string& name) { return words{"-Gb", "-L", name + ".mid", name + "_out.mid"}; };
    file_map expected;
    for (const auto& [name, song] : songs) {
        kt::sandbox alone;
        alone.write(name + ".mid", song);
        const kt::run_result r = alone.run(args(name));
        EXPECT_EQ(r.status, 0);
        expected.insert(r.files.begin(), r.files.end());
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kt::sandbox box;
        for (const auto& [name, song] : songs) box.write(name + ".mid", song);
        box.make_dir("t");
        kt::running first = box.start(args("a"), temp_in(box));
        kt::running second = box.start(args("b"), temp_in(box));
        EXPECT_EQ(first.wait(60000).status, 0);
        EXPECT_EQ(second.wait(60000).status, 0);
        // Nothing left in t/: each run removed its own temporary file only.
        EXPECT_TRUE(box.files() == expected);
    }
}

// As root no permission bit stops a write; the runs then go as nobody.
TEST(FaultFiles, ReadOnlyDirectoriesEndTheRunWithNothingLeft) {
    const bytes song = small_song(60);
    struct {
        std::string name;
        std::string input;  // where the song is
        words args;
        bool temp_read_only;
        std::string message;  // up to a temporary file's unique part
        // A file in ro/ that anyone may write: the folder still stops the
        // run, since the song is made beside it.
        std::string existing = {};
    } const cases[] = {
        {"the output", "song.mid", {"song.mid", "ro/out.mid"}, false, "\nI/O error(can not open): 'ro/out.mid': Permission denied\n"},
        {"an existing output", "song.mid", {"--overwrite", "song.mid", "ro/out.mid"}, false,
         "\nI/O error(can not open): 'ro/out.mid': Permission denied\n", "ro/out.mid"},
        {"the log", "song.mid", {"-Lro", "song.mid", "out.mid"}, false, "\nI/O error(can not open): 'ro/out.LOG': Permission denied\n"},
        {"the temporary file", "song.mid", {"-Gb", "song.mid", "out.mid"}, true,
         "\nI/O error(can not open): '<box>/ro/@KLVTMP@"},
        // The song would go there once the run is done.
        {"the temporary file of standard output", "song.mid", {"song.mid", "-"}, true,
         "\nI/O error(can not open): '<box>/ro/@KLVTMP@"},
        // The result is made beside the song it replaces.
        {"the result beside the input", "ro/song.mid", {"ro/song.mid"}, false,
         "\nI/O error(can not open): 'ro/song.mid': Permission denied\n"},
        {"the log of backup mode in the -L directory", "song.mid", {"-Lro", "song.mid"}, false,
         "\nI/O error(can not open): 'ro/song.LOG': Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.make_dir("ro");
        box.write(c.input, song);
        file_map before = {{c.input, song}};
        if (!c.existing.empty()) {
            box.write(c.existing, small_song(70));
            ASSERT_EQ(::chmod((box.path() + "/" + c.existing).c_str(), 0666), 0);
            before[c.existing] = small_song(70);
        }
        const std::string ro = box.path() + "/ro";
        ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
        // Whether the bits bind this process.
        const std::string probe = ro + "/probe";
        if (std::FILE* f = std::fopen(probe.c_str(), "w")) {
            std::fclose(f);
            ::unlink(probe.c_str());
            box.run_unprivileged();
        }
        std::map<std::string, std::string> env;
        if (c.temp_read_only) env["TMP"] = ro;
        const kt::run_result r = box.run(c.args, env);
        if (r.status == 124 || r.status == 126 || r.status == 127) {
            GTEST_SKIP() << "kelvo could not be run as an unprivileged user (status " << r.status << ")";
        }
        EXPECT_EQ(r.status, 2);
        std::string message = c.message;
        if (const auto at = message.find("<box>"); at != std::string::npos) message.replace(at, 5, box.path());
        if (c.args.back() == "-") {
            // Standard output stays empty; the message goes to standard error.
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.out.rfind(message, 0), 0u) << r.out;
        }
        EXPECT_TRUE(r.files == before) << ::testing::PrintToString(r.files.size());
    }
}

// A file-size limit makes every write beyond it fail: wherever that falls,
// in the output or the temporary file, in one pass or two, the run ends and
// the input, and a file that stood under the output's name, are left as
// they were.
TEST(FaultFiles, WriteFailingAtManyByteCountsLeavesTheInput) {
    // Larger than a write of the file sink (64 KiB) and than the old file
    // buffer (256 KiB), so that writes fail inside a track's chunk as well
    // as between chunks.
    const bytes song = kt::generated_song(320 << 10, 4);
    // Not a song, so that it is replaced without --overwrite.
    const bytes earlier_log = kt::as_bytes("an earlier run's log\n");
    struct mode {
        words args;
        file_map existing;
    };
    const mode modes[] = {
        {{"song.mid", "out.mid"}, {}},
        {{"-Gb", "song.mid"}, {}},
        {{"-Ec", "song.mid", "out.mid"}, {}},
        {{"song.mid", "out.mid"}, {{"out.mid", earlier_log}}},
        {{"-Gb", "--overwrite", "song.mid", "out.mid"}, {{"out.mid", small_song(70)}}},
    };
    for (const mode& m : modes) {
        const words& args = m.args;
        SCOPED_TRACE(::testing::PrintToString(args));
        const file_map done = result_of(song, args);
        const std::size_t size = done.at(args.back() == "song.mid" ? "song.mid" : "out.mid").size();
        // In the header, the first chunk, at the buffer's edge, in a later
        // track, at the last byte.
        const std::size_t limits[] = {1, 14, 22, 4096, 262143, 262145, size / 3, size - 1, size};
        const std::string written = args.back() == "song.mid" ? "song.mid" : "out.mid";
        const bool two_passes = args.front()[0] == '-';
        file_map before = m.existing;
        before["song.mid"] = song;
        for (const std::size_t limit : limits) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            kt::sandbox box;
            for (const auto& [name, data] : before) box.write(name, data);
            box.make_dir("t");
            box.limit_file_size(limit);
            const kt::run_result r = box.run(args, temp_in(box));
            if (r.status == 0) {
                // Whatever the run wrote fits.
                EXPECT_GE(limit, size);
                EXPECT_TRUE(r.files == done);
                continue;
            }
            EXPECT_EQ(r.status, 2);
            // Standard output is a file of the harness: the limit cuts the
            // message too.
            const auto cut = [limit](const std::string& text) { return text.substr(0, std::min(limit, text.size())); };
            const bool in_output = r.out == cut("\nI/O error(write): '" + written + "'\n");
            const std::string temp = cut("\nI/O error(write): '" + box.path() + "/t/@KLVTMP@");
            const bool in_temp = r.out.rfind(temp, 0) == 0;
            EXPECT_TRUE(in_output || (in_temp && two_passes)) << r.out;
            EXPECT_TRUE(r.files == before) << ::testing::PrintToString(r.files.size());
        }
        kt::sandbox box;
        for (const auto& [name, data] : before) box.write(name, data);
        box.make_dir("t");
        box.limit_file_size(4 * size);
        EXPECT_EQ(box.run(args, temp_in(box)).status, 0) << "a generous limit stops the run";
    }
}

}  // namespace
