// A collection hit at many moments (SIGINT and SIGKILL, a full disk, a
// read-only folder), in both forms: every input and every file that stood
// at an output's name is as it was or the whole result, and a restart
// (under --in-place the command the interrupted run showed, or after a
// kill the one the refused plain restart showed) cleans every song exactly
// once: -Ec would cut a second measure again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/collection.h"
#include "support/common.h"
#include "support/harness.h"

namespace {

using kt::bytes;
using words = std::vector<std::string>;

constexpr int song_count = 64;

std::string song_name(int i) {
    char name[24];
    std::snprintf(name, sizeof name, "songs/s%03d.mid", i);
    return name;
}

// Two empty measures after the first, so that each -Ec cuts one, then
// notes in about `size` bytes.
bytes gap_song(std::size_t size) {
    bytes events;
    for (int i = 0; events.size() < size; ++i) {
        const auto key = static_cast<std::uint8_t>(0x30 + i % 24);
        events.insert(events.end(), {0x0A, 0x90, key, 0x64, 0x0A, 0x80, key, 0x40});
    }
    return kt::smf(1, 480)
        .track({kt::delta(0), kt::tempo(500000), kt::delta(0), kt::eot()})
        .track({kt::delta(0), kt::on(0, 60, 100), kt::delta(480), kt::off(0, 60), kt::delta(5760),
                kt::on(0, 62, 100), kt::delta(480), kt::off(0, 62), kt::raw(events), kt::delta(0), kt::eot()})
        .bytes();
}

const words options = {"-Ec", "--jobs=2"};

struct expected_songs {
    bytes original;
    bytes once;
};

const expected_songs& expected() {
    static const expected_songs songs = [] {
        expected_songs e;
        // Some 20 ms a song in this build, whatever a sanitizer costs: the
        // signals land while songs are left (finished songs are named in
        // groups, a flush of the file system at a time), and the table
        // stays quick.
        constexpr std::size_t probe = 200000;
        const auto start = std::chrono::steady_clock::now();
        kt::single_run({"-Ec"}, gap_song(probe));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto size = static_cast<std::size_t>(static_cast<double>(probe) * 0.02 / std::max(took, 1e-4));
        e.original = gap_song(std::clamp<std::size_t>(size, 40000, 1600000));
        e.once = kt::single_run({"-Ec"}, e.original).song;
        return e;
    }();
    return songs;
}

bool is_temporary(const std::string& name) { return name.find(".kelvo-") != std::string::npos; }
bool is_journal(const std::string& name) { return name.find("kelvo-journal-") != std::string::npos; }

// Whether a run left a journal that it had finished writing.
bool journal_whole(const std::map<std::string, bytes>& files) {
    return std::any_of(files.begin(), files.end(), [](const auto& file) {
        return is_journal(file.first) && file.first.ends_with(".cmd") && kt::text(file.second).ends_with("\nend\n");
    });
}

ino_t inode_of(const kt::sandbox& box, const std::string& name) {
    struct stat facts {};
    return ::stat((box.path() + "/" + name).c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// Songs done: outputs standing under --out-dir, songs renamed over under
// --in-place.
int songs_done(const kt::sandbox& box, bool in_place, const std::vector<ino_t>& inodes) {
    int done = 0;
    for (int i = 0; i < song_count; ++i) {
        if (!in_place && i == 3) {
            continue;  // it stood there before
        }
        if (in_place ? inode_of(box, song_name(i)) != inodes[static_cast<std::size_t>(i)]
                     : inode_of(box, "clean/" + song_name(i).substr(6)) != 0) {
            ++done;
        }
    }
    return done;
}

bool wait_for_songs(const kt::sandbox& box, bool in_place, const std::vector<ino_t>& inodes, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (songs_done(box, in_place, inodes) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// The words of the command the interrupted run showed, without the
// program; every word here is plain.
words finishing_words(const std::string& err) {
    const std::string head = "To clean them, run here:\n    ";
    const std::size_t at = err.find(head);
    if (at == std::string::npos) {
        return {};
    }
    std::istringstream line(err.substr(at + head.size(), err.find('\n', at + head.size()) - at - head.size()));
    words command;
    for (std::string word; line >> word;) {
        command.push_back(word);
    }
    if (!command.empty()) {
        command.erase(command.begin());
    }
    return command;
}

enum class fault { interrupt, kill, full_disk, read_only };

struct fault_case {
    std::string name;
    bool in_place;
    fault what;
    int songs_before = 0;  // the signal lands once this many songs are done
};

std::vector<fault_case> fault_cases() {
    std::vector<fault_case> cases;
    for (const bool in_place : {false, true}) {
        const std::string form = in_place ? "in place, " : "out-dir, ";
        // The last moment leaves most songs to go, however fast the machine
        // runs them then.
        for (const int moment : {0, 1, song_count / 8}) {
            cases.push_back({form + "SIGINT after " + std::to_string(moment), in_place, fault::interrupt, moment});
            cases.push_back({form + "SIGKILL after " + std::to_string(moment), in_place, fault::kill, moment});
        }
        cases.push_back({form + "full disk", in_place, fault::full_disk});
        cases.push_back({form + "read-only folder", in_place, fault::read_only});
    }
    return cases;
}

TEST(batch_fault, EveryFileIsWholeAndARestartCleansEachSongOnce) {
    const expected_songs& e = expected();
    ASSERT_FALSE(e.once.empty());
    // Else a song cleaned twice could not be told.
    ASSERT_NE(kt::single_run({"-Ec"}, e.once).song, e.once);
    const bytes kept = kt::as_bytes("not a song, and not to be touched\n");
    for (const fault_case& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        for (int i = 0; i < song_count; ++i) {
            box.write(song_name(i), e.original);
        }
        // A file at an output's name: under --out-dir a song's, left alone
        // as existing; in place, the log's, replaced only by the whole log.
        const std::string standing = c.in_place ? "songs/s003.LOG" : "clean/s003.mid";
        box.write(standing, kept);
        std::vector<ino_t> inodes;
        for (int i = 0; i < song_count; ++i) {
            inodes.push_back(inode_of(box, song_name(i)));
        }
        words args = options;
        if (c.in_place) {
            args.insert(args.end(), {"-L", "--in-place", "songs"});
        } else {
            args.insert(args.end(), {"--out-dir=clean", "songs"});
        }
        const std::string written_folder = c.in_place ? "songs" : "clean";
        if (c.what == fault::full_disk) {
            box.limit_file_size(e.once.size() / 2);
        }
        if (c.what == fault::read_only) {
            box.run_unprivileged();
            ASSERT_EQ(::chmod((box.path() + "/" + written_folder).c_str(), 0555), 0);
            for (int i = 0; i < song_count; ++i) {
                ::chmod((box.path() + "/" + song_name(i)).c_str(), 0666);
            }
        }
        kt::run_result first;
        pid_t first_pid = 0;
        if (c.what == fault::interrupt || c.what == fault::kill) {
            kt::running run = box.start(args);
            first_pid = run.pid();
            ASSERT_TRUE(kt::handles_interrupts(run.pid()));
            if (c.songs_before != 0) {
                ASSERT_TRUE(wait_for_songs(box, c.in_place, inodes, c.songs_before));
            }
            run.signal(c.what == fault::kill ? SIGKILL : SIGINT);
            first = run.wait(60000);
            EXPECT_EQ(first.status, c.what == fault::kill ? 128 + SIGKILL : 3) << first.err;
        } else {
            first = box.run(args);
            // The restart runs as the same user.
            ::chmod((box.path() + "/" + written_folder).c_str(), 0777);
            if (first.status == 124) {
                GTEST_SKIP() << "kelvo could not be run as an unprivileged user";
            }
            EXPECT_EQ(first.status, 2) << first.err;
        }
        box.limit_file_size(0);

        // After the fault: each song the original or cleaned once, whole.
        std::set<std::string> left;
        for (int i = 0; i < song_count; ++i) {
            const std::string input = song_name(i);
            const bytes& now = first.files[input];
            if (c.in_place) {
                EXPECT_TRUE(now == e.original || now == e.once) << input;
                if (now == e.original) {
                    left.insert(input);
                }
            } else {
                EXPECT_EQ(now, e.original) << input;
                const auto out = first.files.find("clean/" + input.substr(6));
                if (out != first.files.end() && input != "songs/s003.mid") {
                    EXPECT_EQ(out->second, e.once) << input;
                }
            }
        }
        // Under --in-place the log of a song reached is replaced, whole.
        const bytes& standing_now = first.files[standing];
        EXPECT_TRUE(standing_now == kept || (c.in_place && kt::text(standing_now).starts_with(kt::banner_line())))
            << standing;
        if (c.what != fault::kill) {
            for (const auto& [name, data] : first.files) {
                EXPECT_FALSE(is_temporary(name) || is_journal(name)) << name;
            }
        }
        // The command shown and the list it names: exactly the songs still
        // as they were, owner-only.
        const auto finishing = [&](const kt::run_result& shown) {
            words command = finishing_words(shown.err);
            if (left.empty()) {
                EXPECT_TRUE(command.empty()) << shown.err;
                return command;
            }
            EXPECT_FALSE(command.empty()) << shown.err;
            if (command.empty() || !command.back().starts_with("--files-from=")) {
                ADD_FAILURE() << shown.err;
                return words{};
            }
            const std::string list = command.back().substr(13);
            std::string names;
            for (const std::string& name : left) {
                names += name + "\n";
            }
            EXPECT_EQ(kt::text(shown.files.at(list)), names);
            struct stat facts {};
            EXPECT_EQ(::stat((box.path() + "/" + list).c_str(), &facts), 0);
            EXPECT_EQ(facts.st_mode & 0777, 0600u);
            return command;
        };

        // The restart.
        words again = args;
        if (c.in_place && c.what == fault::interrupt && first.err.find("Terminated by user.\n") == 
                                                                   kt::banner_line().size() + 1) {
            // It landed before the songs were known, as the words were read:
            // nothing was done, and the same command starts it again.
            EXPECT_EQ(left.size(), static_cast<std::size_t>(song_count));
        } else if (c.in_place && c.what == fault::interrupt) {
            again = finishing(first);
        } else if (c.in_place && c.what == fault::kill && !journal_whole(first.files)) {
            // Killed before its journal was whole: it had begun no song.
            EXPECT_EQ(left.size(), static_cast<std::size_t>(song_count));
        } else if (c.in_place && c.what == fault::kill) {
            // The same command again starts no song: it finds the journal
            // and shows the command that finishes the job.
            const kt::run_result refused = box.run(args);
            EXPECT_EQ(refused.status, 1) << refused.err;
            EXPECT_NE(refused.err.find("is the journal of a run (process " + std::to_string(first_pid) +
                                       ") killed outright"),
                      std::string::npos)
                << refused.err;
            for (int i = 0; i < song_count; ++i) {
                EXPECT_EQ(refused.files.at(song_name(i)), first.files.at(song_name(i))) << song_name(i);
            }
            for (const auto& [name, data] : refused.files) {
                EXPECT_FALSE(is_journal(name)) << name;
            }
            again = finishing(refused);
        }
        if (again.empty()) {
            continue;
        }
        const kt::run_result second = box.run(again);
        EXPECT_EQ(second.status, 0) << second.err;
        for (int i = 0; i < song_count; ++i) {
            const std::string input = song_name(i);
            if (c.in_place) {
                EXPECT_EQ(second.files.at(input), e.once) << input;
            } else {
                EXPECT_EQ(second.files.at(input), e.original) << input;
                EXPECT_EQ(second.files.at("clean/" + input.substr(6)), input == "songs/s003.mid" ? kept : e.once)
                    << input;
            }
        }
        for (const auto& [name, data] : second.files) {
            EXPECT_FALSE(is_temporary(name) || is_journal(name)) << name;
        }
    }
}

}  // namespace
