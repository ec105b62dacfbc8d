// --files-from: a list of inputs, one name a line, taken byte for byte but
// for the line feed; a list that is no list stops the run before anything
// is written.  And the list an interrupted --in-place run writes, whose
// command a POSIX shell runs as shown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/collection.h"
#include "support/generated_song.h"
#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

// Waits (at most ten seconds) until the song under the name is a new file:
// the run has replaced it, so its songs are known.
bool wait_until_replaced(const kt::sandbox& box, const std::string& name) {
    const std::string path = box.path() + "/" + name;
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        return false;
    }
    const ino_t first = facts.st_ino;
    for (int i = 0; i < 20000; ++i) {
        if (::stat(path.c_str(), &facts) == 0 && facts.st_ino != first) {
            return true;
        }
        ::usleep(500);
    }
    return false;
}

TEST(batch_files_from, AListNamesTheInputs) {
    const bytes song = kt::lyric_song();
    const bytes cleaned = kt::single_run({"-Ft"}, song).song;
    ASSERT_NE(cleaned, song);
    const std::string none = "0 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n";
    struct list_case {
        std::string name;
        std::string list;
        words songs;  // written before the run
        words args;
        int status;
        std::string err;  // after the banner
        words outputs;    // cleaned songs the run leaves besides the inputs
        std::string out = "";
    };
    const std::vector<list_case> cases = {
        {"every byte but the line feed is the name's; empty lines name nothing",
         "a.mid\n\n -b.mid\n@c.mid\nsub dir/d e.mid",
         {"a.mid", " -b.mid", "@c.mid", "sub dir/d e.mid"},
         {"--out-dir=clean"},
         0,
         "4 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n",
         {"clean/a.mid", "clean/ -b.mid", "clean/@c.mid", "clean/d e.mid"}},
        {"a carriage return belongs to the name", "a.mid\r\n", {"a.mid", "a.mid\r"}, {"--out-dir=clean"}, 0,
         "1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n", {"clean/a.mid\r"}},
        {"a folder listed is walked, after the names before the list", "songs\n", {"songs/x.mid", "a.mid"},
         {"--out-dir=clean", "a.mid"}, 0, "2 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n",
         {"clean/a.mid", "clean/x.mid"}},
        {"in place", "a.mid\n", {"a.mid", "b.mid"}, {"--in-place"}, 0,
         "1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n", {"a.mid"}},
        {"an empty list is a job done", "", {"a.mid"}, {"--in-place"}, 0, none, {}},
        {"the one song of a dry run", "a.mid\n", {"a.mid"}, {"--dry-run"}, 0,
         "dry run, nothing written: 1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n"
         "-Ft would remove 1 meta event\n",
         {}},
        {"a NUL byte", std::string("a.mid\nb\0.mid\n", 13), {"a.mid"}, {"--out-dir=clean"}, 2,
         "\nerror: list(2): a NUL byte, which no file name holds.\n", {}},
        {"two songs of a report", "a.mid\nb.mid\n", {"a.mid", "b.mid"}, {"--report=r.jsonl"}, 1,
         "\nerror: without --out-dir or --in-place, --files-from names the one song of a report or a dry run, and "
         "nothing else may be named.\n",
         {}},
        {"no collection", "a.mid\n", {"a.mid"}, {"a.mid"}, 1, "", {},
         "\nerror: --files-from needs --out-dir or --in-place.\n"},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        file_map expected;
        for (const std::string& name : c.songs) {
            box.write(name, song);
            expected[name] = song;
        }
        box.write("list", kt::as_bytes(c.list));
        expected["list"] = kt::as_bytes(c.list);
        for (const std::string& name : c.outputs) {
            expected[name] = cleaned;
        }
        const kt::run_result r = box.run(kt::concat(kt::concat({"-Ft"}, c.args), {"--files-from=list"}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, kt::banner_line() + c.err);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.files, expected);
    }
}

TEST(batch_files_from, WhatIsNoListStopsTheRun) {
    struct bad_list {
        std::string name;
        std::string err;
    };
    const std::vector<bad_list> cases = {
        {"missing", "error: can not open the list 'missing': No such file or directory\n"},
        {"folder", "error: the list 'folder' is not a regular file or a pipe.\n"},
        {"../big", "error: the list '../big' is larger than 64 MiB.\n"},
    };
    for (const bad_list& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("a.mid", kt::lyric_song());
        box.make_dir("folder");
        // Sparse: a list longer than any list of names, without the bytes;
        // beside the box, where the run's files are not read back.
        const std::string big = box.path() + "/../big";
        ASSERT_EQ(::close(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)), 0);
        ASSERT_EQ(::truncate(big.c_str(), (off_t{64} << 20) + 1), 0);
        const kt::run_result r = box.run({"-Ft", "--out-dir=clean", "a.mid", "--files-from=" + c.name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, kt::banner_line() + "\n" + c.err);
        EXPECT_FALSE(r.files.contains("clean/a.mid"));
    }
}

TEST(batch_files_from, StandardInputIsAList) {
    kt::sandbox box;
    box.write("a.mid", kt::lyric_song());
    box.write("b.mid", kt::lyric_song());
    kt::launch_options how;
    how.input_pipe = true;
    kt::launched run(box, {"-Ft", "--out-dir=clean", "--files-from=-"}, how);
    ASSERT_TRUE(run.feed(kt::as_bytes("a.mid\nb.mid\n")));
    run.close_input();
    const kt::run_result r = run.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.files.contains("clean/a.mid"));
    EXPECT_TRUE(r.files.contains("clean/b.mid"));
}

// The names an interrupted run lists are those of its songs not started;
// its command, every word quoted, runs in a POSIX shell as shown.  A name
// that holds a line feed stands in the command itself, as $'...'.
TEST(batch_files_from, TheShownCommandRunsInAShell) {
    // Long enough that a slow flush of a busy disk, which the first name
    // waits for, leaves songs to go.
    const bytes filler = kt::song_of_run_time(0.05);
    const bytes song = kt::lyric_song();
    const bytes cleaned = kt::single_run({"-Gb"}, song).song;
    kt::sandbox box;
    // Walked last, so still left when the interrupt lands.
    const words names = {"z it's.mid", "z$HOME.mid", "z\there.mid", "z\nline.mid"};
    for (int i = 0; i < 40; ++i) {
        box.write("songs/f" + std::to_string(100 + i) + ".mid", filler);
    }
    for (const std::string& name : names) {
        box.write("songs/" + name, song);
    }
    const words args = {"-Gb", "-Llogs/it's", "--jobs=1", "--report=r $x.jsonl", "--in-place", "songs"};
    kt::running run = box.start(args);
    const std::string list = "kelvo-unfinished-" + std::to_string(run.pid()) + ".txt";
    // Once the first song is replaced, the songs are known.
    ASSERT_TRUE(wait_until_replaced(box, "songs/f100.mid"));
    run.signal(SIGTERM);
    const kt::run_result stopped = run.wait(30000);
    ASSERT_EQ(stopped.status, 3) << stopped.err;
    ASSERT_TRUE(stopped.files.contains(list)) << stopped.err;
    const std::string listed = kt::text(stopped.files.at(list));
    EXPECT_TRUE(listed.ends_with("songs/z\there.mid\nsongs/z it's.mid\nsongs/z$HOME.mid\n")) << listed;
    const std::string head = "To clean them, run here:\n    ";
    const std::size_t at = stopped.err.find(head);
    ASSERT_NE(at, std::string::npos) << stopped.err;
    const std::string command = stopped.err.substr(at + head.size());
    EXPECT_TRUE(command.ends_with(" '-Llogs/it'\\''s' -Gb --in-place --jobs=1 '--report=r $x.jsonl' --files-from=" +
                                  list + " -- $'songs/z\\x0aline.mid'\n"))
        << command;
    EXPECT_TRUE(stopped.err.ends_with("The songs not started are listed in " + list + ".\n" + head + command));
    // /bin/sh need not read $'...': the name with a line feed is left out.
    const std::string shown = command.substr(0, command.find(" -- "));
    kt::launched again = kt::launched::shell(box, "\"$KELVO\"" + shown.substr(shown.find(' ')));
    const kt::run_result r = again.wait(30000);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : names) {
        EXPECT_EQ(r.files.at("songs/" + name), name == "z\nline.mid" ? song : cleaned) << name;
    }
    EXPECT_TRUE(r.files.contains("logs/it's/z it's.LOG"));
    EXPECT_TRUE(r.files.contains("r $x.jsonl"));
}

// Where the current folder takes no file, the list goes beside the first
// song it names.
TEST(batch_files_from, AListGoesBesideTheSongsWhenTheCurrentFolderIsReadOnly) {
    const bytes filler = kt::song_of_run_time(0.05);
    kt::sandbox box;
    for (int i = 0; i < 40; ++i) {
        box.write("songs/f" + std::to_string(100 + i) + ".mid", filler);
        ::chmod((box.path() + "/songs/f" + std::to_string(100 + i) + ".mid").c_str(), 0666);
    }
    const auto inode_of = [&box](const std::string& name) {
        struct stat facts {};
        return ::stat((box.path() + "/" + name).c_str(), &facts) == 0 ? facts.st_ino : 0;
    };
    std::vector<ino_t> inodes;
    for (int i = 0; i < 40; ++i) {
        inodes.push_back(inode_of("songs/f" + std::to_string(100 + i) + ".mid"));
    }
    box.run_unprivileged();
    ASSERT_EQ(::chmod((box.path() + "/songs").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(box.path().c_str(), 0555), 0);
    kt::running run = box.start({"-Gb", "--jobs=1", "--in-place", "songs"});
    const std::string list = "songs/kelvo-unfinished-" + std::to_string(run.pid()) + ".txt";
    // Not asserted: a run that could not start as that user is skipped below.
    wait_until_replaced(box, "songs/f100.mid");
    run.signal(SIGTERM);
    const kt::run_result r = run.wait(30000);
    ::chmod(box.path().c_str(), 0755);
    if (r.status == 124) {
        GTEST_SKIP() << "kelvo could not be run as an unprivileged user";
    }
    ASSERT_EQ(r.status, 3) << r.err;
    ASSERT_TRUE(r.files.contains(list)) << r.err;
    EXPECT_NE(r.err.find("The songs not started are listed in " + list + ".\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" --files-from=" + list + "\n"), std::string::npos) << r.err;
    // The songs not yet replaced.
    std::string left;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "songs/f" + std::to_string(100 + i) + ".mid";
        if (inode_of(name) == inodes[static_cast<std::size_t>(i)]) {
            left += name + "\n";
        }
    }
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(kt::text(r.files.at(list)), left);
}

}  // namespace
