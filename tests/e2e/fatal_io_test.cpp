// File errors found while a run is under way: each ends the run with the
// operation and the file named, after the clean-up.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;


// A directory named as the input is refused before it is read; as standard
// input it opens and then fails to read.
TEST(FatalIo, ReadErrorRemovesTheOutput) {
    kt::sandbox box;
    box.make_dir("d.mid");
    kt::launch_options options;
    options.input_file = "d.mid";
    const auto r = kt::launched(box, {"-", "out.mid"}, options).wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(read): '(standard input)'\n");
    EXPECT_TRUE(r.files.empty()) << ::testing::PrintToString(r.files);
}

TEST(FatalIo, LogThatCannotBeOpenedRemovesTheOutput) {
    kt::sandbox box;
    box.write("in.mid", kt::hundred_note_song());
    const auto r = box.run({"-Lnodir", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(can not open): 'nodir/out.LOG': No such file or directory\n");
    EXPECT_EQ(r.files, (file_map{{"in.mid", kt::hundred_note_song()}}));
}

// A file-size limit makes the writes fail instead of killing the run, so
// even in backup mode the input gets its own name back.
TEST(FatalIo, WriteErrorGivesTheInputBack) {
    const std::vector<std::vector<std::string>> command_lines = {
        {"in.mid", "out.mid"},
        {"in.mid"},
        {"-Gb", "in.mid"},
    };
    for (const auto& args : command_lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        kt::sandbox box;
        box.write("in.mid", kt::hundred_note_song());
        box.limit_file_size(100);
        const auto r = box.run(args, {{"TMP", box.path()}});
        EXPECT_EQ(r.status, 2);
        const std::string written = args.front() == "-Gb" ? "" : args.size() == 1 ? "in.mid" : "out.mid";
        if (written.empty()) {
            EXPECT_EQ(r.out.rfind("\nI/O error(write): '" + box.path() + "/@KLVTMP@", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, "\nI/O error(write): '" + written + "'\n");
        }
        EXPECT_EQ(r.files, (file_map{{"in.mid", kt::hundred_note_song()}}));
    }
}

}  // namespace

namespace {

// A song whose log under -Fr is many times its output: every repeat of the
// volume is removed with a line of its own.
bytes song_of_repeats() {
    std::vector<kt::item> repeats = {kt::delta(0), kt::cc(0, 7, 100)};
    for (int i = 0; i < 1000; ++i) {
        repeats.push_back(kt::delta(10));
        repeats.push_back(kt::rs(7, 100));
    }
    repeats.push_back(kt::delta(0));
    repeats.push_back(kt::eot());
    return kt::smf(1, 480).track(repeats).bytes();
}

// A log cut short tells less than the run did: like a failing write of the
// song, it ends the run, and the input stays as it was.
TEST(FatalIo, LogThatCannotBeWrittenEndsTheRun) {
    const bytes song = song_of_repeats();
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "backup mode" : "named output");
        kt::sandbox box;
        box.write("in.mid", song);
        box.limit_file_size(6000);
        std::vector<std::string> args = {"-L", "-Fr", "in.mid"};
        if (!backup) args.push_back("out.mid");
        const auto r = box.run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, std::string("\nI/O error(write): '") + (backup ? "in" : "out") + ".LOG'\n");
        file_map files = r.files;
        ASSERT_EQ(files.count(backup ? "in.LOG" : "out.LOG"), 1u);
        files.erase(backup ? "in.LOG" : "out.LOG");
        EXPECT_EQ(files, (file_map{{"in.mid", song}}));
    }
}

}  // namespace
