// The form in which the console shows a file name: nothing in it can end a
// line or reach the terminal as a command, and two names never look alike.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(EscapeControls, WritesOutEveryControlCharacterAndTheBackslash) {
    struct escape_case {
        std::string name;
        std::string shown;
    };
    const std::vector<escape_case> cases = {
        {"song.mid", "song.mid"},
        {"", ""},
        {"a\nb", "a\\nb"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
        {"back\\slash", "back\\\\slash"},
        // Bytes from 0x80 up pass: UTF-8 stays readable, and a stray byte
        // is the report's business; but the C1 controls in UTF-8 (CSI is
        // C2 9B) are written out as the C0 ones are.
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
        {"j\xc2\x9b" "2J", "j\\xc2\\x9b" "2J"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(platform::escape_controls(c.name), c.shown);
    }
}

// A name that holds the escape of another, written out, still shows apart
// from it.
TEST(EscapeControls, TwoNamesNeverShowAlike) {
    const std::vector<std::string> names = {"a\nb", "a\\nb", "a\\\nb", "a\\\\nb", "a\x1b", "a\\x1b", "a\\e", "a", "a\xc2\x9b", "a\\xc2\\x9b"};
    std::set<std::string> shown;
    for (const auto& name : names) shown.insert(platform::escape_controls(name));
    EXPECT_EQ(shown.size(), names.size());
}

}  // namespace
