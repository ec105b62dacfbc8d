// Signals at many points of a long run, not at one chosen moment: through
// pass 1, the pass change, pass 2, the output put on storage and the backup
// removed.  An interrupt leaves the input byte for byte and nothing else, or
// (once the run is past recall) the whole result; a SIGKILL may leave a
// partial output, but the song is always under its own name or under the
// backup name, and a plain rerun either refuses or succeeds.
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

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;
using std::chrono::steady_clock;

std::map<std::string, std::string> temp_in(const kt::sandbox& box) { return {{"TMP", box.path() + "/t"}}; }

struct finished_run {
    kt::run_result result;
    double seconds = 0;
};

// Seconds from the start of the process until it has ended (not until the
// files it left are read).
double seconds_until_ended(const kt::running& run, steady_clock::time_point start) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
            info.si_pid == run.pid()) {
            return std::chrono::duration<double>(steady_clock::now() - start).count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

finished_run timed_run(const bytes& song, const words& args) {
    kt::sandbox box;
    box.write("song.mid", song);
    box.make_dir("t");
    const auto start = steady_clock::now();
    kt::running run = box.start(args, temp_in(box));
    const double seconds = seconds_until_ended(run, start);
    finished_run done{run.wait(60000), seconds};
    EXPECT_EQ(done.result.status, 0) << done.result.out;
    return done;
}

// Long enough to be caught at many points, short enough for many.
const bytes& long_song() {
    static const bytes song = kt::song_of_run_time(0.15);
    return song;
}

// How long kelvo takes to start and end doing nothing: signals before that
// find the run not yet begun.
double startup_seconds() {
    static const double seconds = [] {
        kt::sandbox box;
        const auto start = steady_clock::now();
        kt::running run = box.start({"--version"});
        const double took = seconds_until_ended(run, start);
        run.wait();
        return took;
    }();
    return seconds;
}

// When to send the signal, for a run that takes `seconds`: across the run
// from its start and past its end, and more closely over its last part,
// where the output is finished, put on storage and the backup removed.
std::vector<double> moments(double seconds) {
    const double begin = std::min(startup_seconds(), seconds / 2);
    std::vector<double> at;
    for (int i = 0; i < 14; ++i) at.push_back(begin + (seconds * 1.05 - begin) * i / 13);
    for (int i = 0; i < 6; ++i) at.push_back(seconds * (0.86 + 0.025 * i));
    return at;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

kt::run_result signalled(kt::sandbox& box, const words& args, double delay, int sig) {
    kt::running run = box.start(args, temp_in(box));
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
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
    const bytes& song = long_song();
    struct mode {
        std::string name;
        words args;
        std::string log;
        bool two_passes;
    };
    const mode modes[] = {
        {"backup mode, two passes", {"-L", "-Gb", "-Rg", "song.mid"}, "song.LOG", true},
        {"named output, one pass", {"-L", "-Fr", "-Rp", "song.mid", "out.mid"}, "out.LOG", false},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        const finished_run reference = timed_run(song, m.args);
        file_map done = reference.result.files;
        ASSERT_EQ(done.erase(m.log), 1u);
        int interrupted = 0;
        int in_pass_2 = 0;
        for (const double delay : moments(reference.seconds)) {
            SCOPED_TRACE("SIGINT after " + std::to_string(delay) + " s");
            kt::sandbox box;
            box.write("song.mid", song);
            box.make_dir("t");
            const kt::run_result r = signalled(box, m.args, delay, SIGINT);
            file_map files = r.files;
            // The log is opened once the names are settled, and then kept.
            const auto log = files.find(m.log);
            const bool logged = log != files.end();
            const std::string log_text = logged ? kt::text(log->second) : "";
            if (logged) files.erase(log);
            if (r.status == 3) {
                ++interrupted;
                in_pass_2 += log_text.find("<<<<<  Pass 2  >>>>>") != std::string::npos;
                // After the warnings of the run so far.
                EXPECT_TRUE(ends_with(r.out, "\nTerminated by user.\n"));
                EXPECT_TRUE(files == (file_map{{"song.mid", song}})) << "not the input alone";
                EXPECT_TRUE(!logged || ends_with(log_text, "\nTerminated by user.\n"));
            } else if (r.status == 0) {
                EXPECT_TRUE(files == done) << "not the whole result";
            } else {
                // Before kelvo took the signal over: nothing was touched yet.
                EXPECT_EQ(r.status, 128 + SIGINT);
                EXPECT_TRUE(files == (file_map{{"song.mid", song}}));
            }
        }
        std::printf("%s: %d of %zu runs interrupted, %d of them in pass 2\n", m.name.c_str(), interrupted,
                    moments(reference.seconds).size(), in_pass_2);
        EXPECT_GT(interrupted, 0);
        if (m.two_passes) {
            EXPECT_GT(in_pass_2, 0);
            EXPECT_GT(interrupted - in_pass_2, 0);
        }
    }
}

TEST(FaultSignals, KillAtAnyPointNeverLosesTheSong) {
    const bytes& song = long_song();
    const words args = {"-Gb", "song.mid"};
    const finished_run reference = timed_run(song, args);
    const bytes result = reference.result.files.at("song.mid");
    // A rerun after a run that was killed only once it had finished.
    const bytes result_again = timed_run(result, args).result.files.at("song.mid");
    int with_backup = 0;
    for (const double delay : moments(reference.seconds)) {
        SCOPED_TRACE("SIGKILL after " + std::to_string(delay) + " s");
        kt::sandbox box;
        box.write("song.mid", song);
        box.make_dir("t");
        const kt::run_result killed = signalled(box, args, delay, SIGKILL);
        file_map files = killed.files;
        const std::vector<std::string> left_behind = take_temp_files(files);
        const bool backup = files.count("song.BAK") != 0;
        bool original = false;
        if (backup) {
            ++with_backup;
            // The input under its own name is a partial result, or gone.
            EXPECT_TRUE(files.at("song.BAK") == song) << "the backup is not the song";
            EXPECT_EQ(files.size() - files.count("song.mid"), 1u);
        } else {
            ASSERT_EQ(files.size(), 1u);
            original = files.at("song.mid") == song;
            EXPECT_TRUE(original || files.at("song.mid") == result) << "the song is lost";
        }

        const kt::run_result rerun = box.run(args, temp_in(box));
        file_map after = rerun.files;
        EXPECT_EQ(take_temp_files(after), left_behind);
        if (backup) {
            EXPECT_EQ(rerun.status, 2);
            const bool refused = rerun.out == "\nerror: backup file already exists: 'song.BAK'\n" ||
                                 rerun.out == "\nI/O error(can not open): 'song.mid'\n";
            EXPECT_TRUE(refused) << rerun.out;
            EXPECT_TRUE(after == files) << "the rerun touched the files";
        } else {
            EXPECT_EQ(rerun.status, 0) << rerun.out;
            EXPECT_TRUE(after == (file_map{{"song.mid", original ? result : result_again}}));
        }
    }
    std::printf("%d of %zu runs killed with the song under the backup name\n", with_backup,
                moments(reference.seconds).size());
    EXPECT_GT(with_backup, 0);
}

}  // namespace
