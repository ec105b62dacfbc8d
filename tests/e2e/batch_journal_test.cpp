// The journal of an --in-place collection, as a run killed outright leaves
// it: the next run starts no song, lists those the killed one did not
// clean (a song under way told by its inode) and shows the command that
// cleans them; a journal of a run still running, or of another user, is
// left alone, and one never finished is of a run that began no song.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/collection.h"
#include "support/common.h"
#include "support/harness.h"

namespace {

using kt::bytes;
using words = std::vector<std::string>;


struct stat facts_of(const kt::sandbox& box, const std::string& name) {
    struct stat facts {};
    ::lstat((box.path() + "/" + name).c_str(), &facts);
    return facts;
}

// The journal of `names` as they stand now, by the run `pid`, with the
// songs numbered in `done` recorded as tried.
void write_journal(const kt::sandbox& box, pid_t pid, const std::vector<std::string>& names, const std::string& done,
                   bool whole = true, const std::string& folder = "") {
    const std::string stem = folder + "kelvo-journal-" + std::to_string(pid);
    std::string list;
    std::string header = "kelvo-journal 1\nkelvo -Ft --in-place\n";
    for (const std::string& name : names) {
        const struct stat facts = facts_of(box, name);
        header += std::to_string(facts.st_dev) + " " + std::to_string(facts.st_ino);
        if (name.find('\n') == std::string::npos) {
            list += name + "\n";
        } else {
            header += " ";
            for (const char c : name) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                header += hex;
            }
        }
        header += "\n";
    }
    box.write_text(stem + ".txt", list);
    box.write_text(stem + ".cmd", header + (whole ? "end\n" : ""));
    box.write_text(stem + ".done", done);
}

// A song cleaned as the killed run would have: a new file renamed over it.
void replace_with(const kt::sandbox& box, const std::string& name, const bytes& data) {
    box.write(name + ".new", data);
    ASSERT_EQ(::rename((box.path() + "/" + name + ".new").c_str(), (box.path() + "/" + name).c_str()), 0);
}

TEST(batch_journal, ARestartAfterAKillCleansWhatTheKilledRunDidNot) {
    const bytes song = kt::lyric_song();
    const bytes cleaned = kt::single_run({"-Ft"}, song).song;
    // In the current folder, or beside the first song where that took none.
    for (const std::string folder : {"", "songs/"}) {
        SCOPED_TRACE("journal in '" + folder + "'");
        kt::sandbox box;
        const std::vector<std::string> names = {"songs/a.mid", "songs/b.mid", "songs/c.mid", "songs/d.mid",
                                                "songs/e\nf.mid"};
        for (const std::string& name : names) {
            box.write(name, song);
        }
        const pid_t dead = kt::ended_process();
        write_journal(box, dead, names, "1\n", true, folder);
        // a cleaned and recorded; b renamed over but killed before its record;
        // c under way and not yet renamed; d and e not begun.
        replace_with(box, "songs/a.mid", cleaned);
        replace_with(box, "songs/b.mid", cleaned);
        const ino_t a = facts_of(box, "songs/a.mid").st_ino;
        const ino_t b = facts_of(box, "songs/b.mid").st_ino;

        kt::running run = box.start({"-Ft", "--in-place", "songs"});
        const std::string list = "kelvo-unfinished-" + std::to_string(run.pid()) + ".txt";
        const kt::run_result refused = run.wait();
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_EQ(refused.err, kt::banner_line() + "error: " + folder + "kelvo-journal-" + std::to_string(dead) +
                                   ".cmd is the journal of a run (process " + std::to_string(dead) +
                                   ") killed outright while it cleaned songs in place: this run starts none, or some "
                                   "would be cleaned twice.\nThe songs it did not clean are listed in " + list +
                                   ".\nTo clean them, run here:\n    kelvo -Ft --in-place --files-from=" + list +
                                   " -- $'songs/e\\x0af.mid'\n");
        EXPECT_EQ(kt::text(refused.files.at(list)), "songs/c.mid\nsongs/d.mid\n");
        EXPECT_EQ(facts_of(box, list).st_mode & 0777, 0600u);
        EXPECT_EQ(kt::names_with(refused.files, "kelvo-journal-"), std::vector<std::string>{});
        for (const std::string name : {"songs/c.mid", "songs/d.mid", "songs/e\nf.mid"}) {
            EXPECT_EQ(refused.files.at(name), song) << name;
        }

        const kt::run_result finished = box.run({"-Ft", "--in-place", "--files-from=" + list, "--", "songs/e\nf.mid"});
        EXPECT_EQ(finished.status, 0) << finished.err;
        for (const std::string& name : names) {
            EXPECT_EQ(finished.files.at(name), cleaned) << name;
        }
        // Those the killed run had cleaned are not written again.
        EXPECT_EQ(facts_of(box, "songs/a.mid").st_ino, a);
        EXPECT_EQ(facts_of(box, "songs/b.mid").st_ino, b);
        EXPECT_EQ(kt::names_with(finished.files, "kelvo-journal-"), std::vector<std::string>{});
    }
}

TEST(batch_journal, AJournalNotOfAKilledRunOfThisUserIsNoBar) {
    const bytes song = kt::lyric_song();
    const bytes cleaned = kt::single_run({"-Ft"}, song).song;
    struct journal_case {
        std::string name;
        pid_t pid;
        bool whole;
        bool foreign;
        bool kept;
    };
    const bool as_root = ::geteuid() == 0;
    const std::vector<journal_case> cases = {
        {"of a process that runs (this test)", ::getpid(), true, false, true},
        {"of another user", kt::ended_process(), true, true, as_root},
        // Killed before its journal was whole, so before its first song.
        {"never finished", kt::ended_process(), false, false, false},
    };
    for (const journal_case& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("songs/a.mid", song);
        write_journal(box, c.pid, {"songs/a.mid"}, "", c.whole);
        const std::string stem = "kelvo-journal-" + std::to_string(c.pid);
        if (c.foreign && as_root) {
            for (const char* ending : {".cmd", ".txt", ".done"}) {
                ASSERT_EQ(::chown((box.path() + "/" + stem + ending).c_str(), 65534, 65534), 0);
            }
        }
        const kt::run_result r = box.run({"-Ft", "--in-place", "songs"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, kt::banner_line() + "1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n");
        EXPECT_EQ(r.files.at("songs/a.mid"), cleaned);
        EXPECT_EQ(r.files.contains(stem + ".cmd"), c.kept);
        EXPECT_EQ(kt::names_with(r.files, "kelvo-journal-").size(), c.kept ? 3u : 0u);
    }
}

}  // namespace
