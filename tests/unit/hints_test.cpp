/*
 * Checks which hint kelvo::hint_for gives for an error message under the options in force: each
 * table row pairs a message and an Sc setting with the hint expected back, and an empty one means
 * that none is offered.
 */
#include "kelvo/hints.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Hints, SplitIsOfferedOnlyWhereItWouldTakeTheSong) {
    struct hint_case {
        std::string message;
        bool split;
        std::string_view hint;
    };
    const hint_case cases[] = {
        {"error: not supported format 0.\n", false, kelvo::split_hint},
        {"     120: error: multiple channels in a track.\n", false, kelvo::split_hint},
        {"     480: error: located bad track: TEMPO CHANGE\n", false, kelvo::conductor_hint},
        {"       0: error: located bad track: BEAT CHANGE\n", false, kelvo::conductor_hint},
        {"error: not supported format 0.\n", true, {}},
        {"     480: error: located bad track: TEMPO CHANGE\n", true, {}},
        {"error: not supported format 2.\n", false, {}},
        {"error: format 0 with 2 tracks.\n", false, {}},
        {"     120: error: unexpected byte.\n", false, {}},
    };
    // With Sc at 1, the format 0 and TEMPO CHANGE messages that earn a hint at 0 must get none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        filters::settings opt;
        opt.Sc = c.split ? 1 : 0;
        EXPECT_EQ(kelvo::hint_for(c.message, opt), c.hint);
    }
}

}  // namespace
