/*
 * Checks the advice shown for a refused song or a mistyped option: hint_for depends on the defect
 * and the settings in force, joined_value_hint_for on the word alone, and both answer with empty
 * text when there is no advice.
 */
#include "kelvo/hints.h"

#include <gtest/gtest.h>

#include <string>

#include "smf/defects.h"

namespace {

using smf::defect;

TEST(Hints, SplitIsOfferedOnlyWhereItWouldTakeTheSong) {
    struct hint_case {
        defect kind;
        bool split;
        std::string_view hint;
    };
    // The hint follows the option as well as the defect: misplaced_meta gives conductor_hint with
    // Sc at 0 and nothing with Sc at 1.
    const hint_case cases[] = {
        {defect::format0_unsplit, false, kelvo::split_hint},
        {defect::multiple_channels, false, kelvo::split_hint},
        {defect::misplaced_meta, false, kelvo::conductor_hint},
        {defect::format0_unsplit, true, {}},
        {defect::misplaced_meta, true, {}},
        {defect::unsupported_format, false, {}},
        {defect::format0_tracks, false, {}},
        {defect::running_status_at_start, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(smf::info(c.kind).name);
        filters::settings opt;
        opt.Sc = c.split ? 1 : 0;
        EXPECT_EQ(kelvo::hint_for(c.kind, opt), c.hint);
    }
}

// Walks the table itself, so a warning added there is checked without an edit here.
TEST(Hints, NoWarningHasAHint) {
    // A hint follows a refusal: a warning is a defect already repaired.
    for (const smf::defect_info& entry : smf::defect_table) {
        SCOPED_TRACE(entry.name);
        if (entry.grade == smf::grade::warning) {
            EXPECT_EQ(kelvo::hint_for(entry.kind, filters::settings{}), "");
        }
    }
}

TEST(Hints, AJoinedValueIsOfferedForALongOptionsStemAlone) {
    // An equals sign or a stray quote after the stem keeps the hint; a further letter, as in
    // --out-dirs or --jobsx=, loses it.
    const struct {
        std::string_view word;
        std::string_view hint;
    } cases[] = {
        {"--out-dir", "--out-dir=DIR, in one word"},
        {"--out-dir=", "--out-dir=DIR, in one word"},
        {"--report", "--report=FILE, in one word"},
        {"--jobs=", "--jobs=N, in one word"},
        {"--out-dir'", "--out-dir=DIR, in one word"},
        {"--out-dirs", ""},
        {"--jobsx=", ""},
        {"-Zz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(kelvo::joined_value_hint_for(c.word), c.hint);
    }
}

}  // namespace
