// Ending a run by a signal: the run is held on a FIFO input (blocked in
// opening it, or in reading it) and the signal must end it with status 3
// and the same clean-up as any fatal error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/fifo_writer.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

namespace fs = std::filesystem;
using kt::banner;
using kt::bytes;
using file_map = std::map<std::string, bytes>;

const std::string terminated = "Terminated by user.\n";

// The header, the first track whole, and the start of the second.
bytes song_head() {
    const bytes all = kt::two_track_song();
    const std::size_t first_track_end = 14 + 8 + 12;
    return bytes(all.begin(), all.begin() + first_track_end + 8 + 2);
}

// The progress lines tell where a run is; they are shown only on a terminal.
const kt::launch_options on_terminal = [] {
    kt::launch_options options;
    options.console_on_terminal = true;
    return options;
}();

// The run goes from the console line into the blocking call.
void settle(pid_t pid) { EXPECT_TRUE(kt::wait_until_blocked(pid)) << "kelvo never waited for its input"; }

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        default: return "?";
    }
}

class cli_interrupt : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        fifo_ = box_.path() + "/in.mid";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0644), 0);
    }
    kt::sandbox box_;
    std::string fifo_;
};

TEST_P(cli_interrupt, WhileReadingTheInputRemovesTheOutput) {
    kt::launched run(box_, {"-L", "in.mid", "out.mid"}, on_terminal);
    kt::fifo_writer writer(fifo_);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.write(song_head()));
    ASSERT_TRUE(run.console_shows("\rReading - Track 02"));
    settle(run.pid());
    // The run is under way, the output not yet under its name.
    ASSERT_FALSE(fs::exists(box_.path() + "/out.mid"));
    run.signal(GetParam());
    const kt::run_result r = run.wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "\n" + terminated);
    EXPECT_EQ(r.files, (file_map{{"out.LOG", kt::as_bytes(banner + "\n\n"
                                                                   "***** Track 01 *****\n"
                                                                   "***** Track 02 *****\n" +
                                                          terminated)}}));
}

TEST_P(cli_interrupt, WhileOpeningTheInputEndsTheRun) {
    kt::launched run(box_, {"in.mid", "out.mid"}, on_terminal);
    ASSERT_TRUE(run.console_shows(banner + "\n"));
    settle(run.pid());
    run.signal(GetParam());
    const kt::run_result r = run.wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "\n" + terminated);
    EXPECT_TRUE(r.files.empty()) << ::testing::PrintToString(r.files);
}

TEST_P(cli_interrupt, InTwoPassRunRemovesTheTemporaryFileToo) {
    box_.make_dir("t");
    kt::launch_options options = on_terminal;
    options.env = {{"TMP", box_.path() + "/t"}};
    kt::launched run(box_, {"-Gb", "-L", "in.mid", "out.mid"}, options);
    kt::fifo_writer writer(fifo_);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.write(song_head()));
    ASSERT_TRUE(run.console_shows("\rReading - Track 02"));
    settle(run.pid());
    EXPECT_EQ(kt::files_held_in(run.pid(), box_.path() + "/t").size(), 1u);  // the temporary file is there
    run.signal(GetParam());
    const kt::run_result r = run.wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "\n" + terminated);
    EXPECT_EQ(r.files, (file_map{{"out.LOG", kt::as_bytes(banner + "\n\n"
                                                                   "<<<<<  Pass 1  >>>>>\n"
                                                                   "***** Track 01 *****\n"
                                                                   "***** Track 02 *****\n" +
                                                          terminated)}}));
    EXPECT_TRUE(fs::is_empty(box_.path() + "/t"));
}

INSTANTIATE_TEST_SUITE_P(Signals, cli_interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& param) { return signal_name(param.param); });

}  // namespace
