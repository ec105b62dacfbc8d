// What --repair adds to a single run: the strict run that met the defect
// leaves nothing behind, neither in the output nor in the log, whether the
// song came from a file or a pipe; the mended song is written whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

using namespace kt;

// A first track the strict run writes before it meets the second one's
// defect: a data byte right after a meta event, meant under the running
// status of the note before it.
bytes song_with(const item& note_off) {
    return kt::smf(1, 480)
        .track({delta(0), tempo(500000), delta(0), on(0, 60, 100), delta(480), on(0, 60, 0), delta(0), eot()})
        .track({delta(0), program(1, 5), delta(0), on(1, 64, 90), delta(240), text_meta(1, "verse"), delta(240),
                note_off, delta(0), eot()})
        .bytes();
}

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

TEST(cli_repair, TheStrictRunLeavesNothingAndTheMendedSongIsWrittenWhole) {
    const bytes damaged = song_with(rs(64, 0));
    const bytes clean = song_with(on(1, 64, 0));
    for (const words& options : {words{}, words{"-Gb"}, words{"-Et"}, words{"-Sc"}}) {
        for (const bool from_pipe : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(options) + (from_pipe ? " from a pipe" : " from a file"));
            sandbox box;
            box.write("damaged.mid", damaged);
            box.write("clean.mid", clean);
            const run_result expected = box.run(concat(options, {"-L", "clean.mid", "expected.mid"}));
            ASSERT_EQ(expected.status, 0) << expected.out;

            // Without --repair the run stops at the defect.
            const run_result refused = box.run(concat(options, {"damaged.mid", "refused.mid"}));
            EXPECT_EQ(refused.status, 2);
            EXPECT_NE(refused.out.find("error: unexpected byte."), std::string::npos) << refused.out;
            EXPECT_EQ(refused.files.count("refused.mid"), 0u);

            launch_options launch;
            launch.input_pipe = from_pipe;
            launched run(box, concat(options, {"--repair", "-L", from_pipe ? "-" : "damaged.mid", "out.mid"}), launch);
            if (from_pipe) {
                EXPECT_TRUE(run.feed(damaged));
                run.close_input();
            }
            const run_result r = run.wait();
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.files.at("out.mid"), expected.files.at("expected.mid"));
            // The log: the banner, the repair, then the log of the clean song.
            const std::string log = text_of(r.files.at("out.LOG"));
            const std::string clean_log = text_of(expected.files.at("expected.LOG"));
            const std::size_t banner = clean_log.find('\n') + 1;
            const std::size_t repair_end = log.find('\n', banner) + 1;
            const std::string repair_line = log.substr(banner, repair_end - banner);
            EXPECT_EQ(repair_line.rfind("   warning: repaired running_status: track 2, tick 480, byte offset ", 0), 0u)
                << log;
            EXPECT_EQ(log.substr(0, banner) + log.substr(repair_end), clean_log);
            // Standard output: the repair, as every warning, and no error.
            EXPECT_NE(r.out.find("\n" + repair_line), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
            // No temporary is left.
            EXPECT_EQ(r.files.size(), 6u) << ::testing::PrintToString(r.files);
        }
    }
}

}  // namespace
