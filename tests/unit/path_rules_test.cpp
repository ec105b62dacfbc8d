/*
 * Exercises the path helpers with the rule set passed as a value, so the Windows and POSIX results
 * are both checked on whichever host runs the tests. The Windows rules know drives, turn slashes
 * into backslashes and cut long parts, while the POSIX rules treat only the slash as special and
 * cut nothing. Splitting is tested first, then the names built from an output path, the prefix for
 * temporary files and the test for option words.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::path_rules;
using platform::posix_rules;
using platform::windows_rules;

// The extension includes its dot, so a lone "." means that the path ended in a dot, and "" that it
// had none.
struct split_case {
    const char* path;
    path_rules rules;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
};

TEST(SplitPath, TakesNamesApartByTheHostsRules) {
    // Under the Windows rules the name is cut to 8 characters and the extension to 4 with its dot:
    // VERYLONGNAME.MIDI gives VERYLONG and .MID. A dot counts only behind the last separator, so
    // DIR.X\SONG has no extension there. Under POSIX the same backslash is part of the name, and
    // dir.x\song splits at its dot.
    const split_case cases[] = {
        {"SONG", windows_rules, "", "", "SONG", ""},
        {"D:SONG", windows_rules, "D:", "", "SONG", ""},
        {"DIR.X\\SONG", windows_rules, "", "DIR.X\\", "SONG", ""},
        {"MUSIC/SONG.MID", windows_rules, "", "MUSIC\\", "SONG", ".MID"},
        {"D:\\OUT\\VERYLONGNAME.MIDI", windows_rules, "D:", "\\OUT\\", "VERYLONG", ".MID"},
        {"SONG.", windows_rules, "", "", "SONG", "."},
        // On POSIX a backslash and a colon are ordinary characters, and
        // nothing is cut.
        {"D:SONG", posix_rules, "", "", "D:SONG", ""},
        {"dir.x\\song", posix_rules, "", "", "dir", ".x\\song"},
        {"music/VeryLongName.midi", posix_rules, "", "music/", "VeryLongName", ".midi"},
        {"/abs/dir.d/song", posix_rules, "", "/abs/dir.d/", "song", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.rules.windows ? " (windows)" : " (posix)"));
        const auto parts = platform::split_path(c.path, c.rules);
        EXPECT_EQ(parts.drive, c.drive);
        EXPECT_EQ(parts.directory, c.directory);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.extension, c.extension);
    }
}

TEST(SplitPath, WindowsDirectoryIsCutAt129Characters) {
    const std::string directory(200, 'd');
    const auto parts = platform::split_path(directory + "\\SONG.MID", windows_rules);
    // The cut takes the trailing separator with it: 200 letters and a backslash shrink to 129
    // letters. The name is still found behind the real separator.
    EXPECT_EQ(parts.directory, std::string(129, 'd'));
    EXPECT_EQ(parts.name, "SONG");
}

// The given name comes back whole even under the Windows rules: VERYLONGNAME becomes
// VERYLONGNAME.MID, without the cut to 8 characters that splitting makes. A final dot counts as an
// extension, so SONG. stays as it is, but a dot in the directory does not.
TEST(AddDefaultExtension, AppendsMidOnlyWithoutExtension) {
    struct {
        const char* name;
        path_rules rules;
        const char* expected;
    } const cases[] = {
        {"SONG", windows_rules, "SONG.MID"},
        {"SONG.MID", windows_rules, "SONG.MID"},
        {"SONG.mid", windows_rules, "SONG.mid"},
        {"SONG.", windows_rules, "SONG."},
        {"SONG.MIDI", windows_rules, "SONG.MIDI"},
        {"DIR.X\\SONG", windows_rules, "DIR.X\\SONG.MID"},
        {"VERYLONGNAME", windows_rules, "VERYLONGNAME.MID"},
        {"song", posix_rules, "song.MID"},
        {"dir.x/song", posix_rules, "dir.x/song.MID"},
        {"/tmp/a.b/song.", posix_rules, "/tmp/a.b/song."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::add_default_extension(c.name, c.rules), c.expected);
    }
}

TEST(DerivedName, BackupAndLogFollowTheOutput) {
    // The table holds pointers to these strings, so they must be declared before it and outlive
    // the loop.
    const std::string logs = "E:\\LOGS";
    const std::string logs_slash = "E:\\LOGS\\";
    const std::string posix_logs = "logs";
    const std::string posix_logs_slash = "/var/log/";
    struct {
        const char* output;
        const std::string* directory;
        const char* extension;
        path_rules rules;
        const char* expected;
    } const cases[] = {
        {"D:\\OUT\\RESULT.MID", nullptr, ".LOG", windows_rules, "D:\\OUT\\RESULT.LOG"},
        {"D:\\OUT\\RESULT.MID", &logs, ".LOG", windows_rules, "E:\\LOGS\\RESULT.LOG"},
        {"D:\\OUT\\RESULT.MID", &logs_slash, ".LOG", windows_rules, "E:\\LOGS\\RESULT.LOG"},
        {"MUSIC/SONG.MID", nullptr, ".BAK", windows_rules, "MUSIC\\SONG.BAK"},
        {"VERYLONGNAME.MID", nullptr, ".BAK", windows_rules, "VERYLONG.BAK"},
        {"VERYLONGNAME.MID", nullptr, ".LOG", windows_rules, "VERYLONG.LOG"},
        {"music/VeryLongName.mid", nullptr, ".BAK", posix_rules, "music/VeryLongName.BAK"},
        {"music/song.mid", &posix_logs, ".LOG", posix_rules, "logs/song.LOG"},
        {"song.mid", &posix_logs_slash, ".LOG", posix_rules, "/var/log/song.LOG"},
        {"a.b/song", nullptr, ".LOG", posix_rules, "a.b/song.LOG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(platform::derived_name(c.output, c.directory, c.extension, c.rules), c.expected);
    }
}

// A directory of 300 characters must come through uncut under POSIX, well beyond the 129 at which
// the Windows split stops.
TEST(DerivedName, LongNamesAreBuiltWhole) {
    const std::string directory(300, 'x');
    const std::string name = platform::derived_name("song.mid", &directory, ".LOG", posix_rules);
    EXPECT_EQ(name, directory + "/song.LOG");
}

TEST(TempDirectoryPrefix, EndsInASeparator) {
    EXPECT_EQ(platform::temp_directory_prefix("D:\\TEMP", windows_rules), "D:\\TEMP\\");
    EXPECT_EQ(platform::temp_directory_prefix("D:\\TEMP\\", windows_rules), "D:\\TEMP\\");
    EXPECT_EQ(platform::temp_directory_prefix("D:/TEMP", windows_rules), "D:\\TEMP\\");
    EXPECT_EQ(platform::temp_directory_prefix("/tmp", posix_rules), "/tmp/");
    EXPECT_EQ(platform::temp_directory_prefix("/tmp/", posix_rules), "/tmp/");
    // An empty directory stays empty. A separator added here would turn a relative prefix into the
    // root directory.
    EXPECT_EQ(platform::temp_directory_prefix("", posix_rules), "");
    EXPECT_EQ(platform::temp_directory_prefix("", windows_rules), "");
}

TEST(OptionWord, SlashIsAnOptionPrefixOnlyOnWindows) {
    EXPECT_TRUE(platform::is_option_word("-Ec", posix_rules));
    EXPECT_FALSE(platform::is_option_word("/Ec", posix_rules));
    EXPECT_TRUE(platform::is_option_word("/Ec", windows_rules));
    // The prefix alone is enough to make an option word, with no letter behind it.
    EXPECT_TRUE(platform::is_option_word("-", windows_rules));
    EXPECT_FALSE(platform::is_option_word("", posix_rules));
    EXPECT_FALSE(platform::is_option_word("song", windows_rules));
}

}  // namespace
