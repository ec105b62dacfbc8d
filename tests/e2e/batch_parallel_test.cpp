// The README's recipe for a collection too large for one machine: GNU
// parallel hands each top folder to one of several hosts, each running
// kelvo --out-dir on its share.  Two local "hosts" here; the union of
// their outputs must be what one run over the whole collection gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/collection.h"
#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;

file_map below(const file_map& files, const std::string& folder) {
    file_map result;
    for (const auto& [name, data] : files) {
        if (name.starts_with(folder + "/")) {
            result[name.substr(folder.size() + 1)] = data;
        }
    }
    return result;
}

TEST(batch_parallel, TheRecipeOverTwoHostsGivesWhatOneRunGives) {
    const std::string parallel = kt::parallel_program();
    if (parallel.empty()) {
        const char* missing = "GNU parallel was not found where the build was configured";
        if (std::getenv("CI") != nullptr) FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    kt::sandbox box;
    box.write("songs/jazz/a.mid", kt::lyric_song());
    box.write("songs/jazz/old/b.mid", kt::lyric_song());
    box.write("songs/pop/c.MID", kt::two_track_song());
    box.write("songs/pop/d.kar", kt::lyric_song());
    box.write("songs/rock/e.mid", kt::song_with_empty_track());
    box.write("songs/rock/f.txt", kt::as_bytes("no song"));
    box.write("songs/top.mid", kt::lyric_song());
    kt::launch_options options;
    // GNU parallel keeps its own files under $HOME: the sandbox's.
    options.env = {{"HOME", box.path()}};
    const kt::run_result spread = kt::run_shell(
        box,
        "find songs -mindepth 1 -maxdepth 1 -type d -printf '%f\\n' | '" + parallel +
            "' --will-cite -S 1/:,1/: --workdir . \"$KELVO\" -Ft -Et --out-dir=clean/{} songs/{}",
        options);
    EXPECT_EQ(spread.status, 0) << spread.err;
    // The songs at the top, in one more run.
    EXPECT_EQ(kt::run_shell(box, "\"$KELVO\" -Ft -Et --out-dir=clean songs/*.mid", options).status, 0);
    const kt::run_result whole = box.run({"-Ft", "-Et", "--out-dir=whole", "songs"});
    EXPECT_EQ(whole.status, 0);
    const file_map one_run = below(whole.files, "whole");
    EXPECT_EQ(one_run.size(), 6u);
    EXPECT_EQ(below(whole.files, "clean"), one_run);
}

}  // namespace
