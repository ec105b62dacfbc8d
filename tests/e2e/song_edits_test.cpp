// The edits of pass 2: the GS Resets at the beginning (-Gb) and the end
// (-Ge) of the song, the cut of an empty second measure (-Ec), and how they
// find their track when -Et left tracks out in pass 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/filter_case.h"
#include "support/harness.h"
#include "support/smf_builder.h"
#include "support/song_edit_support.h"

namespace {

using kt::bytes;
using kt::cc;
using kt::gs_reset;
using kt::off;
using kt::on;
using kt::program;
using kt::rs;
using kt::song;
using kt::sysex;
using kt::text_meta;
using kt::timed;

const std::string reset_at_0 = "         0: insert GS Reset\n";
const std::string cut_line = "          : cut 2nd measure\n";
const std::string dropped = "track truncated\n";

// An exclusive of another maker, and a GS exclusive that is no GS Reset.
const bytes xg_reset = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
const bytes gs_reverb = {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7};

std::string inserted_at(long time) {
    const std::string digits = std::to_string(time);
    return std::string(10 - digits.size(), ' ') + digits + ": insert GS Reset\n";
}

const std::vector<timed> melody = {{0, on(0, 60, 100)}, {480, rs(60, 0)}};

// ---------------------------------------------------------------------------
// -Gb

TEST(gs_reset_at_beginning, StandsAfterTheLeadingMetaEventsUnlessTheFirstMeasureHasOne) {
    const std::string warning = kt::gs_room_warning;
    const bytes other_device = {0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    struct gb_case {
        std::string name;
        std::vector<timed> input;   // the first and only track
        std::vector<timed> output;
        bool inserted;
        bool warns;
    } const cases[] = {
        // A meta event at tick 0 behind another event stays behind it.
        {"after the meta events that begin the track",
         {{0, text_meta(3, "Song")}, {0, kt::tempo(500000)}, {0, program(0, 5)}, {0, text_meta(6, "A")},
          {0, on(0, 60, 100)}, {480, rs(60, 0)}},
         {{0, text_meta(3, "Song")}, {0, kt::tempo(500000)}, {0, gs_reset()}, {0, program(0, 5)},
          {0, text_meta(6, "A")}, {0, on(0, 60, 100)}, {480, rs(60, 0)}},
         true, true},
        {"a GS Reset at the last tick of the first measure",
         {{0, on(0, 60, 100)}, {480, rs(60, 0)}, {1919, gs_reset()}},
         {{0, on(0, 60, 100)}, {480, rs(60, 0)}, {1919, gs_reset()}},
         false, false},
        {"a GS Reset at the start of the second measure does not count",
         {{0, on(0, 60, 100)}, {480, rs(60, 0)}, {1920, gs_reset()}},
         {{0, gs_reset()}, {0, on(0, 60, 100)}, {480, rs(60, 0)}, {1920, gs_reset()}},
         true, true},
        // The other exclusive at tick 0 is the next message, too soon.
        {"a GS Reset to another device does not count",
         {{0, sysex(other_device)}, {100, on(0, 60, 100)}, {580, rs(60, 0)}},
         {{0, gs_reset()}, {0, sysex(other_device)}, {100, on(0, 60, 100)}, {580, rs(60, 0)}},
         true, true},
        {"an empty track", {}, {{0, gs_reset()}}, true, false},
        {"every event a meta event at tick 0",
         {{0, text_meta(3, "Song")}, {0, kt::tempo(500000)}},
         {{0, text_meta(3, "Song")}, {0, kt::tempo(500000)}, {0, gs_reset()}},
         true, false},
        {"meta events only, one of them later",
         {{0, text_meta(3, "Song")}, {500, text_meta(1, "x")}},
         {{0, text_meta(3, "Song")}, {0, gs_reset()}, {500, text_meta(1, "x")}},
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string block;
        if (c.inserted) block += reset_at_0;
        if (c.warns) block += warning;
        kt::expect_clean_run({{"-Gb"}, song({c.input}), song({c.output}), kt::two_pass_log({""}, {block}),
                              c.warns ? kt::warned({warning}) : ""});
    }
}

TEST(gs_reset_at_beginning, GoesToTheFirstTrackThatKeptAnExclusive) {
    const std::vector<timed> xg_track = {{100, on(1, 64, 90)}, {200, rs(64, 0)}, {960, sysex(xg_reset)}};
    const std::vector<timed> gs_track = {{100, on(2, 64, 90)}, {200, rs(64, 0)}, {960, sysex(gs_reverb)}};
    const bytes input = song({melody, xg_track, gs_track});

    kt::expect_clean_run({{"-Gb"},
                          input,
                          song({melody,
                                {{0, gs_reset()}, {100, on(1, 64, 90)}, {200, rs(64, 0)}, {960, sysex(xg_reset)}},
                                gs_track}),
                          kt::two_pass_log({"", "", ""}, {"", reset_at_0, ""}),
                          ""});
    // -Fe takes the other maker's exclusive out, so the GS one decides.
    kt::expect_clean_run({{"-Gb", "-Fe"},
                          input,
                          song({melody,
                                {{100, on(1, 64, 90)}, {200, rs(64, 0)}},
                                {{0, gs_reset()}, {100, on(2, 64, 90)}, {200, rs(64, 0)}, {960, sysex(gs_reverb)}}}),
                          kt::two_pass_log({"", "       960: non-GS exclusive\n       960: end of track moved from 960 to 200\n", ""},
                                           {"", "", reset_at_0}),
                          ""});
}

// The room left after the GS Reset: five steps of 10 ms, each rounded to
// whole ticks, at the tempo of tick 0.  Meta events in between are no
// message.
TEST(gs_reset_at_beginning, WarnsWhenTheNextMessageComesWithinFiftyMilliseconds) {
    struct room_case {
        int division;
        std::uint32_t tempo;  // 0: none, the default of 500000
        std::uint32_t threshold;
    } const cases[] = {
        {480, 0, 50},
        {480, 600000, 40},
        {120, 0, 10},
        {120, 400000, 15},
        // 2.5 ticks in 10 ms round up to 3.
        {100, 400000, 15},
    };
    for (const auto& c : cases) {
        for (const std::uint32_t next : {c.threshold - 1, c.threshold}) {
            SCOPED_TRACE("division " + std::to_string(c.division) + ", tempo " + std::to_string(c.tempo) +
                         ", next message at " + std::to_string(next));
            std::vector<timed> head;
            if (c.tempo != 0) head.push_back({0, kt::tempo(c.tempo)});
            std::vector<timed> input = head;
            input.insert(input.end(), {{1, text_meta(1, "x")}, {next, program(0, 1)}});
            std::vector<timed> output = head;
            output.insert(output.end(), {{0, gs_reset()}, {1, text_meta(1, "x")}, {next, program(0, 1)}});
            const bool warns = next < c.threshold;
            kt::expect_clean_run({{"-Gb"}, song({input}, c.division), song({output}, c.division),
                                  kt::two_pass_log({""}, {reset_at_0 + (warns ? kt::gs_room_warning : "")}),
                                  warns ? kt::warned({kt::gs_room_warning}) : ""});
        }
    }
}

// ---------------------------------------------------------------------------
// -Ge

TEST(gs_reset_at_end, StandsAtTheNextMeasureBoundaryOrOneMeasureLater) {
    const kt::item three_four = kt::meta(0x58, {0x03, 0x02, 0x18, 0x08});
    struct end_case {
        std::string level;
        bool in_three_four;
        std::uint32_t last_event;
        std::uint32_t reset_at;
    } const cases[] = {
        {"-Ge", false, 7000, 7680}, {"-Ge2", false, 7000, 9600}, {"-Ge", false, 7680, 7680},
        {"-Ge2", false, 7680, 9600}, {"-Ge", false, 0, 0},       {"-Ge2", false, 0, 1920},
        {"-Ge", true, 2000, 2880},  {"-Ge2", true, 2000, 4320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level + (c.in_three_four ? " 3/4" : " 4/4") + ", last event at " +
                     std::to_string(c.last_event));
        std::vector<timed> input;
        if (c.in_three_four) input.push_back({0, three_four});
        input.insert(input.end(), {{0, program(0, 1)}, {c.last_event, cc(0, 7, 100)}});
        std::vector<timed> output = input;
        output.push_back({c.reset_at, gs_reset()});
        kt::expect_clean_run({{c.level}, song({input}), song({output}),
                              kt::two_pass_log({""}, {inserted_at(c.reset_at)}), ""});
    }
}

// Nothing is added when the track's last exclusive is a GS Reset that no
// note of the song (note-offs too) comes after.
TEST(gs_reset_at_end, IsLeftOutAfterAGsResetThatNoNoteFollows) {
    struct decision_case {
        std::string name;
        std::uint32_t last_note;                // a note-off in the first track
        std::vector<timed> tail;                // of the second track, after a GS Reset at 9000
        bool appended;
    } const cases[] = {
        {"the last note before the GS Reset", 8990, {}, false},
        {"the last note at its tick", 9000, {}, false},
        {"the last note after it", 9010, {}, true},
        {"another exclusive after it", 8990, {{9001, sysex(xg_reset)}}, true},
        {"an F7 packet after it is no exclusive", 8990, {{9001, kt::f7_packet({0x01, 0xF7})}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<timed> second = {{0, on(1, 64, 90)}, {10, rs(64, 0)}, {9000, gs_reset()}};
        second.insert(second.end(), c.tail.begin(), c.tail.end());
        std::vector<timed> second_out = second;
        // The song ends after 9000 or 9010; the next boundary is 9600.
        if (c.appended) second_out.push_back({9600, gs_reset()});
        const std::vector<timed> first = {{0, on(0, 60, 100)}, {c.last_note, off(0, 60)}};
        const std::vector<timed> first_out = {{0, on(0, 60, 100)}, {c.last_note, rs(60, 0)}};
        kt::expect_clean_run({{"-Ge"}, song({first, second}), song({first_out, second_out}),
                              kt::two_pass_log({"", ""}, {"", c.appended ? inserted_at(9600) : ""}), ""});
    }
    // The GS Reset may be the track's first event.
    const std::vector<timed> reset_first = {{9000, gs_reset()}, {9005, cc(1, 7, 100)}};
    kt::expect_clean_run({{"-Ge"}, song({{{0, on(0, 60, 100)}, {8990, off(0, 60)}}, reset_first}),
                          song({{{0, on(0, 60, 100)}, {8990, rs(60, 0)}}, reset_first}),
                          kt::two_pass_log({"", ""}, {"", ""}), ""});
}

TEST(gs_reset_at_end, GsResetOfTheBeginningCountsAsTheLastExclusive) {
    // No note in the song: the GS Reset at tick 0 is not before the last.
    kt::expect_clean_run({{"-Gb", "-Ge"},
                          song({{{0, text_meta(3, "Song")}, {100, cc(0, 7, 100)}}}),
                          song({{{0, text_meta(3, "Song")}, {0, gs_reset()}, {100, cc(0, 7, 100)}}}),
                          kt::two_pass_log({""}, {reset_at_0}),
                          ""});
    // A note after it: one more at the end.
    kt::expect_clean_run({{"-Gb", "-Ge"},
                          song({{{0, text_meta(3, "Song")}, {100, on(0, 60, 100)}, {200, rs(60, 0)}}}),
                          song({{{0, text_meta(3, "Song")},
                                 {0, gs_reset()},
                                 {100, on(0, 60, 100)},
                                 {200, rs(60, 0)},
                                 {1920, gs_reset()}}}),
                          kt::two_pass_log({""}, {reset_at_0 + inserted_at(1920)}),
                          ""});
}

// ---------------------------------------------------------------------------
// -Ec: at division 480 without a time signature the second measure is the
// ticks 1920 to 3839.

TEST(measure_cut, EmptySecondMeasureIsCutFromEveryTrack) {
    const std::vector<std::vector<timed>> input = {
        // An exclusive of the first track does not keep the measure, nor a
        // note at the start of the third.
        {{0, on(0, 60, 100)}, {480, rs(60, 0)}, {1900, cc(0, 7, 100)}, {1920, cc(0, 11, 100)},
         {2500, sysex(xg_reset)}, {3000, cc(0, 10, 64)}, {3840, on(0, 62, 100)}, {4000, rs(62, 0)}},
        // Nothing in or after the second measure.
        {{0, on(1, 64, 90)}, {240, rs(64, 0)}, {1000, cc(1, 7, 100)}},
        // A control change of another track does not keep it either.
        {{0, cc(2, 7, 100)}, {2000, rs(7, 90)}, {3840, on(2, 60, 100)}, {3900, rs(60, 0)}},
    };
    const std::vector<std::vector<timed>> output = {
        {{0, on(0, 60, 100)}, {480, rs(60, 0)}, {1900, cc(0, 7, 100)}, {1919, rs(11, 100)},
         {1919, sysex(xg_reset)}, {1919, cc(0, 10, 64)}, {1920, on(0, 62, 100)}, {2080, rs(62, 0)}},
        {{0, on(1, 64, 90)}, {240, rs(64, 0)}, {1000, cc(1, 7, 100)}},
        {{0, cc(2, 7, 100)}, {1919, rs(7, 90)}, {1920, on(2, 60, 100)}, {1980, rs(60, 0)}},
    };
    kt::expect_clean_run(
        {{"-Ec"}, song(input), song(output), kt::two_pass_log({"", "", ""}, {cut_line, cut_line, cut_line}), ""});
}

// The tracks are in the writer's form already, so a song that is left
// alone comes out as it went in.
TEST(measure_cut, BusySecondMeasureStays) {
    const std::vector<timed> plain_first = {{0, program(0, 1)}, {5000, cc(0, 7, 100)}};
    struct busy_case {
        std::string name;
        std::vector<timed> first;
        std::vector<timed> second;
    } const cases[] = {
        {"a note of the second track", plain_first, {{0, program(1, 1)}, {2000, on(1, 64, 90)}, {2100, rs(64, 0)}}},
        {"a note-off of the second track at its last tick", plain_first,
         {{0, program(1, 1)}, {1000, on(1, 64, 90)}, {3839, rs(64, 0)}}},
        {"an exclusive of the second track", plain_first, {{0, program(1, 1)}, {3839, sysex(xg_reset)}}},
        {"an F7 packet of the second track", plain_first, {{0, program(1, 1)}, {1920, kt::f7_packet({0x01, 0xF7})}}},
        {"a note-off of the first track at its start",
         {{0, program(0, 1)}, {1000, on(0, 60, 100)}, {1920, rs(60, 0)}, {5000, cc(0, 7, 100)}},
         {{0, program(1, 1)}}},
        // A note that sounds through the second measure: the cut would
        // shorten it by a measure.
        {"a note of the second track held through it", plain_first,
         {{0, program(1, 1)}, {0, on(1, 64, 90)}, {7680, rs(64, 0)}}},
        {"a note of the first track held through it",
         {{0, program(0, 1)}, {1000, on(0, 60, 100)}, {3840, rs(60, 0)}, {5000, cc(0, 7, 100)}},
         {{0, program(1, 1)}}},
        {"a note never released", plain_first, {{0, program(1, 1)}, {1919, on(1, 64, 90)}}},
        {"one of two notes held", plain_first,
         {{0, on(1, 64, 90)}, {0, rs(67, 90)}, {480, rs(64, 0)}, {4000, rs(67, 0)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes input = song({c.first, c.second});
        kt::expect_clean_run({{"-Ec"}, input, input, kt::two_pass_log({"", ""}, {"", ""}), ""});
    }
}

// A note released before the second measure leaves it empty, also when
// -Rg is what ends a drum note there.
TEST(measure_cut, NotesReleasedBeforeItLeaveItEmpty) {
    const std::vector<timed> first = {{0, program(0, 1)}, {5000, cc(0, 7, 100)}};
    const std::vector<timed> first_cut = {{0, program(0, 1)}, {3080, cc(0, 7, 100)}};
    kt::expect_clean_run({{"-Ec"},
                          song({first, {{0, on(1, 64, 90)}, {0, rs(64, 100)}, {1000, rs(64, 0)}, {1919, rs(67, 90)},
                                        {1919, rs(67, 0)}, {3840, rs(60, 90)}, {3900, rs(60, 0)}}}),
                          song({first_cut, {{0, on(1, 64, 90)}, {0, rs(64, 100)}, {1000, rs(64, 0)},
                                            {1919, rs(67, 90)}, {1919, rs(67, 0)}, {1920, rs(60, 90)},
                                            {1980, rs(60, 0)}}}),
                          kt::two_pass_log({"", ""}, {cut_line, cut_line}),
                          ""});
    kt::expect_clean_run({{"-Ec", "-Rg"},
                          song({first, {{1900, on(9, 36, 100)}, {4000, rs(36, 0)}}}),
                          song({first_cut, {{1900, on(9, 36, 100)}, {1901, rs(36, 0)}}}),
                          kt::two_pass_log({"", "          : reduce gate-time in this track\n" + kt::end_moved(4000, 1901)},
                                           {cut_line, cut_line}),
                          ""});
}

TEST(measure_cut, GsResetAtTheEndMovesWithTheRest) {
    kt::expect_clean_run({{"-Ge", "-Ec"},
                          song({{{0, on(0, 60, 100)}, {480, rs(60, 0)}, {7000, cc(0, 7, 100)}}}),
                          song({{{0, on(0, 60, 100)}, {480, rs(60, 0)}, {5080, cc(0, 7, 100)}, {5760, gs_reset()}}}),
                          kt::two_pass_log({""}, {inserted_at(7680) + cut_line}),
                          ""});
}

// ---------------------------------------------------------------------------
// -Et with the edits of pass 2: the GS Resets go to the track that pass 1
// chose, under the number it has among the tracks that pass 1 kept.

TEST(song_edits_after_dropped_tracks, GsResetsFollowTheirTrack) {
    const std::vector<timed> controls = {{0, cc(1, 7, 100)}};
    const std::vector<timed> with_exclusive = {{100, on(2, 60, 100)}, {200, rs(60, 0)}, {960, sysex(xg_reset)}};
    const std::vector<timed> last = {{0, on(3, 60, 100)}, {1000, rs(60, 0)}};
    const bytes input = song({melody, controls, with_exclusive, last});

    // The song ends at 1000, so the GS Reset of the end comes at 1920 and
    // the cut moves it to 1919.
    kt::expect_clean_run({{"-Et", "-Ec", "-Gb", "-Ge"},
                          input,
                          song({melody,
                                {{0, gs_reset()}, {100, on(2, 60, 100)}, {200, rs(60, 0)}, {960, sysex(xg_reset)},
                                 {1919, gs_reset()}},
                                last}),
                          kt::two_pass_log({"", dropped, "", ""},
                                           {cut_line, reset_at_0 + inserted_at(1920) + cut_line, cut_line}),
                          ""});
}

TEST(song_edits_after_dropped_tracks, GsResetsGoToTheFirstTrackWhenTheirTrackWasDropped) {
    // Track 2 kept an exclusive but has no notes; the exclusive of track 3
    // came too late to choose.
    const std::vector<timed> first = {{100, on(0, 60, 100)}, {580, rs(60, 0)}};
    const std::vector<timed> exclusive_only = {{0, sysex(xg_reset)}, {10, cc(1, 7, 100)}};
    const std::vector<timed> third = {{0, sysex(xg_reset)}, {100, on(2, 60, 100)}, {200, rs(60, 0)}};
    kt::expect_clean_run({{"-Et", "-Ec", "-Gb", "-Ge"},
                          song({first, exclusive_only, third}),
                          song({{{0, gs_reset()}, {100, on(0, 60, 100)}, {580, rs(60, 0)}, {1919, gs_reset()}}, third}),
                          kt::two_pass_log({"", dropped, ""}, {reset_at_0 + inserted_at(1920) + cut_line, cut_line}),
                          ""});
    // A track dropped after the chosen one changes nothing.
    const std::vector<timed> chosen = {{0, sysex(xg_reset)}, {100, on(1, 60, 100)}, {200, rs(60, 0)}};
    kt::expect_clean_run({{"-Et", "-Gb"},
                          song({first, chosen, {{0, cc(2, 7, 100)}}}),
                          song({first,
                                {{0, gs_reset()}, {0, sysex(xg_reset)}, {100, on(1, 60, 100)}, {200, rs(60, 0)}}}),
                          kt::two_pass_log({"", "", dropped}, {"", reset_at_0 + kt::gs_room_warning}),
                          kt::warned({kt::gs_room_warning})});
}

}  // namespace
