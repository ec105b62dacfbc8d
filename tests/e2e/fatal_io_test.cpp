// File errors found while a run is under way: each ends the run with the
// operation and the file named, after the clean-up.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/launch.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;

// Big enough that its output cannot be written under a 100-byte limit.
bytes long_song() {
    std::vector<kt::item> notes;
    for (int i = 0; i < 100; ++i) {
        notes.push_back(kt::delta(10));
        notes.push_back(kt::on(0, 60, i % 2 == 0 ? 100 : 0));
    }
    notes.push_back(kt::delta(0));
    notes.push_back(kt::eot());
    return kt::smf(1, 480).track(notes).bytes();
}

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
    box.write("in.mid", long_song());
    const auto r = box.run({"-Lnodir", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(can not open): 'nodir/out.LOG'\n");
    EXPECT_EQ(r.files, (file_map{{"in.mid", long_song()}}));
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
        box.write("in.mid", long_song());
        box.limit_file_size(100);
        const auto r = box.run(args, {{"TMP", box.path()}});
        EXPECT_EQ(r.status, 2);
        const std::string written = args.front() == "-Gb" ? "" : args.size() == 1 ? "in.mid" : "out.mid";
        if (written.empty()) {
            EXPECT_EQ(r.out.rfind("\nI/O error(write): '" + box.path() + "/@KLVTMP@", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, "\nI/O error(write): '" + written + "'\n");
        }
        EXPECT_EQ(r.files, (file_map{{"in.mid", long_song()}}));
    }
}

}  // namespace
