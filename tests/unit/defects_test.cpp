#include "smf/defects.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "filters/song_run.h"
#include "support/smf_builder.h"

namespace {

using smf::defect;
using smf::grade;
using smf::place;
using smf::shape;

// What the command line and a collection rely on when they decide on the
// kind: each kind a name and a text of its grade, and a location only where
// a failure can carry one.
TEST(Defects, EveryKindHasANameAndATextOfItsGrade) {
    std::set<std::string_view> names;
    for (const smf::defect_info& entry : smf::defect_table) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(names.insert(entry.name).second) << "a name of its own";
        EXPECT_FALSE(entry.name.empty());
        if (entry.kind == defect::none) {
            continue;
        }
        const std::string_view text = entry.format;
        ASSERT_FALSE(text.empty());
        if (entry.kind == defect::repaired) {
            // The mending reading writes each repair's whole line itself.
            EXPECT_EQ(text, "%s");
            EXPECT_EQ(entry.grade, grade::warning);
            continue;
        }
        if (entry.shape == shape::plain) {
            // The whole line: its grade's word in it, a line feed at its end.
            const std::string_view word = entry.grade == grade::fatal ? "error: " : "warning: ";
            EXPECT_NE(text.find(word), std::string_view::npos);
            EXPECT_EQ(text.back(), '\n');
        } else {
            // The time column, the grade's word and the line feed are added.
            EXPECT_EQ(text.find("error"), std::string_view::npos);
            EXPECT_EQ(text.find("warning"), std::string_view::npos);
            EXPECT_EQ(text.find('\n'), std::string_view::npos);
        }
        if (entry.place != place::none) {
            EXPECT_EQ(entry.grade, grade::fatal) << "a warning has no where line";
        }
        if (entry.place == place::track) {
            EXPECT_EQ(entry.shape, shape::timed) << "only a timed failure is given its track";
        }
    }
}

// A clean song with a defect put in: its kind is the one that ended the run,
// and a reader's failure is located by byte offset (the second track's
// events begin at byte 41), a fault of the whole track by the track.
TEST(Defects, EachDefectIsReportedByItsKind) {
    using kt::bytes, kt::delta, kt::eot, kt::item, kt::meta, kt::on, kt::raw, kt::rs, kt::tempo, kt::text_meta;
    const auto song_of = [](const std::vector<item>& second) {
        return kt::smf(1, 480).track({delta(0), tempo(500000), delta(0), eot()}).track(second).bytes();
    };
    const auto cut = [](bytes b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    struct defect_case {
        const char* what;
        bytes song;
        defect kind;
        std::string where;
        bool split = false;
    };
    const defect_case cases[] = {
        {"running status first", song_of({delta(0), rs(60, 100), delta(0), eot()}), defect::running_status_at_start,
         "track 2, byte offset 42"},
        {"running status after a meta event",
         song_of({delta(0), on(0, 60, 100), delta(0), text_meta(3, "a"), delta(0), rs(60, 0), delta(0), eot()}),
         defect::running_status_after_system, "track 2, byte offset 51"},
        {"a velocity of 81H", song_of({delta(0), raw({0x90, 60, 0x81}), delta(0), eot()}), defect::status_in_data,
         "track 2, byte offset 44"},
        {"a meta type of 80H", song_of({delta(0), raw({0xFF, 0x80, 0}), delta(0), eot()}), defect::meta_type_high,
         "track 2, byte offset 43"},
        {"a clock byte", song_of({delta(0), raw({0xF8}), delta(0), eot()}), defect::stray_status,
         "track 2, byte offset 42"},
        {"cut short", cut(song_of({delta(0), on(0, 60, 100), delta(0), eot()}), 2), defect::unexpected_eof,
         "track 2, byte offset 47"},
        {"format 0 without the split", kt::smf(0, 480).track({delta(0), on(0, 60, 100), delta(0), eot()}).bytes(),
         defect::format0_unsplit, ""},
        {"format 2", kt::smf(2, 480).track({delta(0), eot()}).bytes(), defect::unsupported_format, ""},
        {"format 0 of two tracks under the split",
         kt::smf(0, 480).track({delta(0), eot()}).track({delta(0), eot()}).bytes(), defect::format0_tracks, "", true},
        {"two channels in a track",
         song_of({delta(0), on(0, 60, 100), delta(10), on(1, 62, 100), delta(0), eot()}), defect::multiple_channels,
         "track 2"},
        {"a tempo outside the first track", song_of({delta(0), tempo(400000), delta(0), eot()}),
         defect::misplaced_meta, "track 2"},
        {"a time signature of two bytes", song_of({delta(0), meta(0x58, {4, 2}), delta(0), eot()}),
         defect::bad_meta_format, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        filters::settings opt;
        opt.Sc = c.split ? 1 : 0;
        const filters::clean_result result = filters::clean_song(c.song, opt, false);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(smf::info(result.error).name, smf::info(c.kind).name);
        EXPECT_EQ(result.where, c.where);
    }
}

TEST(Defects, AWarningComesWithItsKind) {
    using kt::bytes, kt::delta, kt::eot, kt::off, kt::on;
    const bytes song = kt::smf(1, 480)
                           .header_length(8, {0, 0})
                           .track({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot()})
                           .trailing({0})
                           .bytes();
    const filters::clean_result result = filters::clean_song(song, filters::settings{}, false);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error, defect::none);
    EXPECT_EQ(result.messages, std::string("\n") + smf::info(defect::header_too_long).format + "\n" +
                                   smf::info(defect::bytes_after_tracks).format);
    EXPECT_EQ(result.kinds, (std::vector<defect>{defect::header_too_long, defect::bytes_after_tracks}));
}

}  // namespace
