// Signals at many points of a long run, not at one chosen moment: through
// pass 1, the pass change, pass 2, the output put on storage and in place.  An interrupt leaves the input byte for byte and nothing
// else, or (once the run is past recall) the whole result; so does a
// SIGKILL, and a plain rerun then succeeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/generated_song.h"
#include "support/harness.h"
#include "support/launch.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;
using std::chrono::steady_clock;

// Runs whose console is a terminal, which shows where a run is: the pass
// headings of two passes, the first track being read in one.
kt::launch_options options_in(const kt::sandbox& box) {
    kt::launch_options options;
    options.console_on_terminal = true;
    options.env = {{"TMP", box.path() + "/t"}};
    return options;
}

std::vector<std::string> markers(const words& args) {
    const bool two_passes = std::find(args.begin(), args.end(), "-Gb") != args.end();
    if (two_passes) return {"<<<<<  Pass 1  >>>>>", "<<<<<  Pass 2  >>>>>"};
    return {"\rReading - Track 01"};
}

// Seconds from `start` until the process has ended (not until the files it
// left are read).
double seconds_until_ended(pid_t pid, steady_clock::time_point start) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid) {
            return std::chrono::duration<double>(steady_clock::now() - start).count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A moment of a run: so long after the console showed the marker.
struct moment {
    std::string marker;
    double delay;
};

struct reference_run {
    file_map files;
    std::vector<moment> moments;
};

// The run uninterrupted, and when to send the signals: across each phase
// (from its marker to the next, or to the end) and more closely over the
// last part of the run, where the output is finished, put on storage and
// the backup removed, and just past its end.
reference_run reference(const bytes& song, const words& args) {
    kt::sandbox box;
    box.write("song.mid", song);
    box.make_dir("t");
    kt::launched run(box, args, options_in(box));
    const std::vector<std::string> phases = markers(args);
    std::vector<double> shown;
    const auto start = steady_clock::now();
    for (const auto& marker : phases) {
        EXPECT_TRUE(run.console_shows(marker, 60000)) << marker;
        shown.push_back(std::chrono::duration<double>(steady_clock::now() - start).count());
    }
    shown.push_back(seconds_until_ended(run.pid(), start));
    const kt::run_result r = run.wait(60000);
    EXPECT_EQ(r.status, 0) << r.out;
    reference_run ref{r.files, {}};
    const int per_phase = phases.size() == 1 ? 12 : 8;
    for (std::size_t p = 0; p < phases.size(); ++p) {
        const double length = shown[p + 1] - shown[p];
        for (int i = 0; i < per_phase; ++i) ref.moments.push_back({phases[p], length * i / per_phase});
    }
    const double last = shown.back() - shown[shown.size() - 2];
    for (int i = 0; i < 6; ++i) ref.moments.push_back({phases.back(), last * (0.8 + 0.1 * i)});
    return ref;
}

// Long enough to be caught at many points, short enough for many.
const bytes& long_song() {
    static const bytes song = kt::song_of_run_time(0.15);
    return song;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

kt::run_result signalled(kt::sandbox& box, const words& args, const moment& when, int sig) {
    kt::launched run(box, args, options_in(box));
    EXPECT_TRUE(run.console_shows(when.marker, 60000)) << when.marker;
    std::this_thread::sleep_for(std::chrono::duration<double>(when.delay));
    run.signal(sig);
    return run.wait(60000);
}

// The temporary files a killed run left, taken out of the files.
std::vector<std::string> take_temp_files(file_map& files) {
    std::vector<std::string> names;
    for (auto it = files.begin(); it != files.end();) {
        if (it->first.rfind("t/@KLVTMP@", 0) == 0) {
            names.push_back(it->first);
            it = files.erase(it);
        } else {
            ++it;
        }
    }
    return names;
}

TEST(FaultSignals, InterruptAtAnyPointLeavesTheInputOrTheWholeResult) {
    struct mode {
        std::string name;
        words args;
        std::string log;
        bool two_passes;
        // Pass 2 takes a track no song edit touches as it stands: a song of
        // one track, the GS Reset's, keeps it as long as pass 1.
        const bytes& song;
        file_map existing = {};  // besides the song
    };
    static const bytes one_track = kt::one_track_song_of_run_time(0.15);
    const mode modes[] = {
        {"backup mode, two passes", {"-L", "-Gb", "-Rg", "song.mid"}, "song.LOG", true, one_track},
        {"named output, one pass", {"-L", "-Fr", "-Rp", "song.mid", "out.mid"}, "out.LOG", false, long_song()},
        {"over a song, asked, two passes", {"-L", "-Gb", "--overwrite", "song.mid", "out.mid"}, "out.LOG", true,
         one_track, {{"out.mid", kt::generated_song(4096, 2)}}},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        const bytes& song = m.song;
        const reference_run ref = reference(song, m.args);
        file_map done = ref.files;
        ASSERT_EQ(done.erase(m.log), 1u);
        file_map before = m.existing;
        before["song.mid"] = song;
        int interrupted = 0;
        int in_pass_2 = 0;
        for (const moment& when : ref.moments) {
            SCOPED_TRACE("SIGINT " + std::to_string(when.delay) + " s after " + when.marker);
            kt::sandbox box;
            for (const auto& [name, data] : before) box.write(name, data);
            box.make_dir("t");
            const kt::run_result r = signalled(box, m.args, when, SIGINT);
            file_map files = r.files;
            ASSERT_EQ(files.count(m.log), 1u);
            const std::string log = kt::text(files.at(m.log));
            files.erase(m.log);
            if (r.status == 3) {
                ++interrupted;
                in_pass_2 += log.find("<<<<<  Pass 2  >>>>>") != std::string::npos;
                // After the warnings of the run so far.
                EXPECT_TRUE(ends_with(r.out, "\nTerminated by user.\n"));
                EXPECT_TRUE(ends_with(log, "\nTerminated by user.\n"));
                EXPECT_TRUE(files == before) << "not the files as they were";
            } else {
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(files == done) << "not the whole result";
            }
        }
        std::printf("%s: %d of %zu runs interrupted, %d of them in pass 2\n", m.name.c_str(), interrupted,
                    ref.moments.size(), in_pass_2);
        EXPECT_GT(interrupted, 0);
        if (m.two_passes) {
            EXPECT_GT(in_pass_2, 0);
            EXPECT_GT(interrupted - in_pass_2, 0);
        }
    }
}

// The hidden names of outputs on their way, taken out of the files.
std::vector<std::string> take_hidden_outputs(file_map& files) {
    std::vector<std::string> names;
    for (auto it = files.begin(); it != files.end();) {
        if (it->first.find(".kelvo-") != std::string::npos) {
            names.push_back(it->first);
            it = files.erase(it);
        } else {
            ++it;
        }
    }
    return names;
}

// Killed outright at any moment, a run leaves every file as it was or its
// whole result, and nothing of its own; a plain rerun then finishes the job.
TEST(FaultSignals, KillAtAnyPointNeverLosesTheSong) {
    struct mode {
        std::string name;
        words args;
        std::string written;  // the name the result takes
        file_map existing;    // besides the song
    };
    const mode modes[] = {
        {"backup mode, two passes", {"-Gb", "song.mid"}, "song.mid", {}},
        {"backup mode, one pass", {"-Fr", "song.mid"}, "song.mid", {}},
        {"over an earlier log", {"-Fr", "song.mid", "out.mid"}, "out.mid",
         {{"out.mid", kt::as_bytes("an earlier run's log\n")}}},
        {"over a song, asked", {"-Gb", "--overwrite", "song.mid", "out.mid"}, "out.mid",
         {{"out.mid", kt::generated_song(4096, 2)}}},
    };
    const bytes& song = long_song();
    int between_link_and_rename = 0;
    for (const mode& m : modes) {
        SCOPED_TRACE(m.name);
        const reference_run ref = reference(song, m.args);
        const bytes result = ref.files.at(m.written);
        file_map before = m.existing;
        before["song.mid"] = song;
        for (const moment& when : ref.moments) {
            SCOPED_TRACE("SIGKILL " + std::to_string(when.delay) + " s after " + when.marker);
            kt::sandbox box;
            for (const auto& [name, data] : before) box.write(name, data);
            box.make_dir("t");
            const kt::run_result killed = signalled(box, m.args, when, SIGKILL);
            file_map files = killed.files;
            EXPECT_TRUE(take_temp_files(files).empty()) << "a temporary file was left in t/";
            const std::vector<std::string> hidden = take_hidden_outputs(files);
            file_map done = before;
            done[m.written] = result;
            const bool untouched = files == before;
            EXPECT_TRUE(untouched || files == done) << "not as before, nor the whole result";
            // Only a kill in the instant between the link of the finished
            // file to its hidden name and the rename can leave that name,
            // which then holds the whole result.
            if (!hidden.empty()) {
                ++between_link_and_rename;
                ASSERT_EQ(hidden.size(), 1u);
                EXPECT_TRUE(untouched);
                EXPECT_TRUE(killed.files.at(hidden[0]) == result);
                continue;
            }
            words rerun_args = m.args;
            rerun_args.insert(rerun_args.begin(), "--overwrite");
            const kt::run_result rerun = box.run(rerun_args, {{"TMP", box.path() + "/t"}});
            EXPECT_EQ(rerun.status, 0) << rerun.out;
            if (untouched) {
                EXPECT_TRUE(rerun.files == done);
            }
        }
    }
    std::printf("%d runs killed between the link and the rename\n", between_link_and_rename);
}

}  // namespace
