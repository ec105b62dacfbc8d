#include "kelvo/hints.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Hints, SplitIsOfferedOnlyWhereItWouldTakeTheSong) {
    struct hint_case {
        std::string message;
        bool split;
        bool hinted;
    };
    const hint_case cases[] = {
        {"error: not supported format 0.\n", false, true},
        {"     120: error: multiple channels in a track.\n", false, true},
        {"error: not supported format 0.\n", true, false},
        {"error: not supported format 2.\n", false, false},
        {"error: format 0 with 2 tracks.\n", false, false},
        {"     120: error: unexpected byte.\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        filters::settings opt;
        opt.Sc = c.split ? 1 : 0;
        EXPECT_EQ(kelvo::hint_for(c.message, opt), c.hinted ? kelvo::split_hint : std::string_view{});
    }
}

}  // namespace
