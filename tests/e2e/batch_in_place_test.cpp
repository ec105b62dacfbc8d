// --in-place: each song found is replaced by its cleaned song, keeping its
// permission bits; a song refused, or one whose result can not be written,
// stays byte for byte; nothing else is left in its folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/collection.h"
#include "support/common.h"
#include "support/harness.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

mode_t mode_of(const kt::sandbox& box, const std::string& name) {
    struct stat facts {};
    EXPECT_EQ(::stat((box.path() + "/" + name).c_str(), &facts), 0) << name;
    return facts.st_mode & 07777;
}

TEST(batch_in_place, SongsAreReplacedAndRefusedOnesStayByteForByte) {
    const bytes cleaned = kt::single_run({"-Ft"}, kt::lyric_song()).song;
    ASSERT_FALSE(cleaned.empty());
    kt::sandbox box;
    box.write("songs/a.mid", kt::lyric_song());
    box.write("songs/sub/b.mid", kt::format0_song());
    box.write("songs/sub/c.MID", kt::lyric_song());
    box.write("songs/readme", kt::as_bytes("notes"));
    ASSERT_EQ(::chmod((box.path() + "/songs/a.mid").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((box.path() + "/songs/sub/c.MID").c_str(), 0604), 0);
    // A link is not replaced by a file: skipped in a folder, refused when
    // named.
    ASSERT_EQ(::symlink("a.mid", (box.path() + "/songs/link.mid").c_str()), 0);
    const kt::run_result r = box.run({"-Ft", "--in-place", "songs", "songs/link.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kt::banner_line() +
                         "songs/sub/b.mid: error: not supported format 0.\n"
                         "songs/link.mid: error: a link: not replaced\n"
                         "hint: format 0 songs and tracks that mix channels: try -Sc\n"
                         "2 cleaned, 1 refused, 1 failed, 2 skipped, 0 exist\n");
    EXPECT_EQ(r.files, (file_map{{"songs/a.mid", cleaned},
                                 {"songs/readme", kt::as_bytes("notes")},
                                 {"songs/sub/b.mid", kt::format0_song()},
                                 {"songs/sub/c.MID", cleaned}}));
    EXPECT_EQ(mode_of(box, "songs/a.mid"), 0640u);
    EXPECT_EQ(mode_of(box, "songs/sub/c.MID"), 0604u);
}

// A name near the longest a folder takes still leaves room for the hidden
// name its result is made under.
TEST(batch_in_place, ASongOfTheLongestNameIsReplacedToo) {
    const bytes cleaned = kt::single_run({"-Ft"}, kt::lyric_song()).song;
    const std::string name = "songs/" + std::string(251, 'a') + ".mid";
    kt::sandbox box;
    box.write(name, kt::lyric_song());
    const kt::run_result r = box.run({"-Ft", "--in-place", "songs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.files, (file_map{{name, cleaned}}));
}

TEST(batch_in_place, ASongThatCanNotBeWrittenIsGivenBackByteForByte) {
    struct failing_case {
        std::string name;
        bool read_only_folder;
        std::size_t file_size_limit;
        std::string reason;
    };
    const std::vector<failing_case> cases = {
        {"read-only folder", true, 0,
         "songs/a.mid: error: 'songs/a.mid': can not create a temporary file: Permission denied\n"},
        // The input stands already: only the result's writes are limited,
        // and the console's (a file of the harness), so its text is not
        // checked.
        {"file size limit", false, 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        const bytes song = kt::lyric_song();
        box.write("songs/a.mid", song);
        if (c.read_only_folder) {
            box.run_unprivileged();
            ASSERT_EQ(::chmod((box.path() + "/songs").c_str(), 0555), 0);
            ASSERT_EQ(::chmod((box.path() + "/songs/a.mid").c_str(), 0666), 0);
        }
        if (c.file_size_limit != 0) {
            box.limit_file_size(c.file_size_limit);
        }
        const kt::run_result r = box.run({"-Ft", "--in-place", "songs"});
        ::chmod((box.path() + "/songs").c_str(), 0755);
        EXPECT_EQ(r.status, 2);
        if (!c.reason.empty()) {
            EXPECT_EQ(r.err, kt::banner_line() + c.reason + "0 cleaned, 0 refused, 1 failed, 0 skipped, 0 exist\n");
        }
        EXPECT_EQ(r.files, (file_map{{"songs/a.mid", song}}));
    }
}

}  // namespace
