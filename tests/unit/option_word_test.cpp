/*
 * Feeds words to kelvo::parse_option_word and then compares the global kelvo::options, plus the
 * result for the last word, with a table. Options live in global state, so the fixture resets
 * everything around the test and the loop assigns a fresh option_words before each case. Within
 * one case the words build on each other, which is how repeated toggles and a second log directory
 * are tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/driver.h"
#include "kelvo/options.h"

namespace {

// Ec Et Gb Ge Rg Rp Fe Ft Fr, help, log, log directory
struct expected_options {
    // Same order as the got array in the loop; the index in a failure message counts along it, so
    // 7 is Ft.
    int words[9];
    bool help;
    bool log;
    const char* log_directory;
};

struct option_case {
    std::vector<const char*> words;  // parsed in this order
    bool valid;                      // of the last word
    expected_options expected;
};

class OptionWords : public ::testing::Test {
protected:
    void SetUp() override { kelvo::reset_all_state(); }
    void TearDown() override { kelvo::reset_all_state(); }
};

TEST_F(OptionWords, SetLevelsTogglesAndFlags) {
    // A group letter holds for the letters behind it: -EcFtr2Rp sets Ec to 1, then Ft to 1 and Fr
    // to 2, then Rp to 1. A letter without a digit toggles, so -Et after -Et2 gives 0, not 1. An
    // invalid word keeps what was set before the parser stopped: -EcG fails but leaves Ec at 1.
    const option_case cases[] = {
        {{"-Ec"}, true, {{1, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-Et2"}, true, {{0, 2, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-Et0"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-Et", "-Et"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-Ett"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-Et2", "-Et"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-EcFtr2Rp"}, true, {{1, 0, 0, 0, 0, 1, 0, 1, 2}, false, false, nullptr}},
        {{"-Gbe2Rgp"}, true, {{0, 0, 1, 2, 1, 1, 0, 0, 0}, false, false, nullptr}},
        {{"-Fetr1"}, true, {{0, 0, 0, 0, 0, 0, 1, 1, 1}, false, false, nullptr}},
        {{"-EcLlogs"}, true, {{1, 0, 0, 0, 0, 0, 0, 0, 0}, false, true, "logs"}},
        {{"-Lfirst", "-Lsecond"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true, "second"}},
        {{"-Lkeep", "-L"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true, "keep"}},
        // Everything after L is the directory, option letters included.
        {{"-L-Ec?"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true, "-Ec?"}},
        {{"-Ec?Zz"}, true, {{1, 0, 0, 0, 0, 0, 0, 0, 0}, true, false, nullptr}},
        {{"-?"}, true, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, true, false, nullptr}},
        // A digit above the highest level is not a level.
        {{"-Ec2"}, false, {{1, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-Et3"}, false, {{0, 1, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-E"}, false, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-Ex"}, false, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-ec"}, false, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-EC"}, false, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-EcG"}, false, {{1, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
        {{"-Fz"}, false, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, nullptr}},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const char* word : c.words) {
            trace += std::string(word) + " ";
        }
        SCOPED_TRACE(trace);
        // Stands outside the word loop, so the words of one case add up while nothing carries over
        // to the next case.
        kelvo::options = kelvo::option_words{};
        bool valid = true;
        for (const char* word : c.words) {
            valid = kelvo::parse_option_word(word);
        }
        EXPECT_EQ(valid, c.valid);
        const auto& o = kelvo::options;
        const int got[9] = {o.Ec, o.Et, o.Gb, o.Ge, o.Rg, o.Rp, o.Fe, o.Ft, o.Fr};
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(got[i], c.expected.words[i]) << "option word " << i;
        }
        EXPECT_EQ(o.help, c.expected.help);
        EXPECT_EQ(o.log, c.expected.log);
        if (c.expected.log_directory == nullptr) {
            EXPECT_FALSE(o.log_directory.has_value());
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(o.log_directory.has_value());
            EXPECT_EQ(*o.log_directory, c.expected.log_directory);
        }
    }
}

}  // namespace
