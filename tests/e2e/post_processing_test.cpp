// The work of pass 1 on whole tracks: the drum notes of -Rg and the empty
// tracks of -Et.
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
using kt::off;
using kt::on;
using kt::program;
using kt::raw;
using kt::rs;
using kt::song;
using kt::timed;

const std::string reduce_line = "          : reduce gate-time in this track\n";

std::string on_on(const std::string& first, const std::string& second) {
    return std::string(10 - first.size(), ' ') + first + ": warning: note-ON-ON...revised: step = " + second + "\n";
}

// A first track already in the writer's form, on channel 1.
const std::vector<timed> melody = {{0, on(0, 60, 100)}, {480, rs(60, 0)}};

// ---------------------------------------------------------------------------
// -Rg on the drum track (channel 10): every note-off one tick after its
// note-on, or at its own tick when it shared that tick.

struct drum_case {
    std::string name;
    std::vector<timed> input;   // the drum track, second of the song
    std::vector<timed> output;  // as written
    std::vector<std::string> warnings;
};

const drum_case drum_cases[] = {
    {"one-tick notes",
     {{0, on(9, 36, 100)}, {120, off(9, 36)}, {120, on(9, 38, 100)}, {240, off(9, 38)}},
     {{0, on(9, 36, 100)}, {1, rs(36, 0)}, {120, rs(38, 100)}, {121, rs(38, 0)}},
     {}},
    {"zero-length notes keep length zero, each note-off right behind its note-on",
     {{0, on(9, 36, 100)}, {0, on(9, 38, 100)}, {0, off(9, 36)}, {0, off(9, 38)}, {10, on(9, 40, 100)},
      {10, on(9, 42, 100)}, {10, off(9, 40)}, {30, off(9, 42)}},
     {{0, on(9, 36, 100)}, {0, rs(36, 0)}, {0, rs(38, 100)}, {0, rs(38, 0)},
      {10, rs(40, 100)}, {10, rs(40, 0)}, {10, rs(42, 100)}, {11, rs(42, 0)}},
     {}},
    {"overlapping keys",
     {{0, on(9, 36, 100)}, {1, on(9, 42, 100)}, {1, off(9, 36)}, {5, off(9, 42)}},
     {{0, on(9, 36, 100)}, {1, rs(36, 0)}, {1, rs(42, 100)}, {2, rs(42, 0)}},
     {}},
    // Each note-off goes before the first event at its tick or later, so
    // the ones of one tick come out in the reverse order of their notes.
    {"note-offs of one tick stand ahead of later events, each before the one placed earlier",
     {{0, on(9, 36, 100)}, {0, on(9, 38, 100)}, {0, on(9, 42, 100)}, {0, program(9, 1)}, {1, cc(9, 7, 100)},
      {100, off(9, 36)}, {100, off(9, 38)}, {100, off(9, 42)}},
     {{0, on(9, 36, 100)}, {0, rs(38, 100)}, {0, rs(42, 100)}, {0, program(9, 1)}, {1, on(9, 42, 0)},
      {1, rs(38, 0)}, {1, rs(36, 0)}, {1, cc(9, 7, 100)}},
     {}},
    {"events of other kinds with the key's number are passed over",
     {{0, on(9, 36, 100)}, {5, cc(9, 36, 10)}, {5, raw({0xA9, 36, 20})}, {8, off(9, 36)}},
     {{0, on(9, 36, 100)}, {1, rs(36, 0)}, {5, cc(9, 36, 10)}, {5, raw({0xA9, 36, 20})}},
     {}},
    {"key struck again at a later tick",
     {{0, on(9, 36, 100)}, {48, on(9, 36, 90)}, {96, off(9, 36)}},
     {{0, on(9, 36, 100)}, {1, rs(36, 0)}, {48, rs(36, 90)}, {49, rs(36, 0)}},
     {on_on("0", "48")}},
    {"key struck twice at one tick",
     {{0, on(9, 36, 100)}, {0, on(9, 36, 90)}, {10, off(9, 36)}},
     {{0, on(9, 36, 100)}, {0, rs(36, 0)}, {0, rs(36, 90)}, {1, rs(36, 0)}},
     {on_on("0", "0")}},
    {"key struck three times, twice at one tick",
     {{0, on(9, 36, 100)}, {10, on(9, 36, 90)}, {10, on(9, 36, 80)}, {20, off(9, 36)}},
     {{0, on(9, 36, 100)}, {1, rs(36, 0)}, {10, rs(36, 90)}, {10, rs(36, 0)},
      {10, rs(36, 80)}, {11, rs(36, 0)}},
     {on_on("0", "10"), on_on("10", "10")}},
    {"a drum track without notes",
     {{0, program(9, 0)}, {0, cc(9, 7, 100)}},
     {{0, program(9, 0)}, {0, cc(9, 7, 100)}},
     {}},
};

TEST(drum_notes, EveryNoteOffMovesToTheTickAfterItsNoteOn) {
    for (const auto& c : drum_cases) {
        SCOPED_TRACE(c.name);
        std::string block = reduce_line;
        for (const auto& w : c.warnings) block += w;
        // The track ends at its last event, which -Rg may have moved earlier.
        if (c.input.back().time > c.output.back().time) {
            block += kt::end_moved(c.input.back().time, c.output.back().time);
        }
        kt::expect_clean_run({{"-Rg"}, song({melody, c.input}), song({melody, c.output}),
                              kt::one_pass_log({"", block}), kt::warned(c.warnings)});
    }
}

TEST(drum_notes, OnlyTheDrumChannelUnderRgIncludingTheFirstTrack) {
    // The first track is the drum track; the notes of channels 1 and 9 are
    // left long, and a note without its note-off there is no error.
    const std::vector<timed> drums = {{0, on(9, 36, 100)}, {240, off(9, 36)}};
    const std::vector<timed> drums_reduced = {{0, on(9, 36, 100)}, {1, rs(36, 0)}};
    const std::vector<timed> channel_1 = {{0, on(0, 36, 100)}, {240, off(0, 36)}, {300, on(0, 38, 100)}};
    const std::vector<timed> channel_1_out = {{0, on(0, 36, 100)}, {240, rs(36, 0)}, {300, rs(38, 100)}};
    const std::vector<timed> channel_9 = {{0, on(8, 36, 100)}, {0, on(8, 36, 90)}, {240, off(8, 36)}};
    const std::vector<timed> channel_9_out = {{0, on(8, 36, 100)}, {0, rs(36, 90)}, {240, rs(36, 0)}};
    const bytes input = song({drums, channel_1, channel_9});

    kt::expect_clean_run({{"-Rg"}, input, song({drums_reduced, channel_1_out, channel_9_out}),
                          kt::one_pass_log({reduce_line + kt::end_moved(240, 1), "", ""}), ""});
    // Without -Rg the drums are as long as they were.
    kt::expect_clean_run({{}, input, song({{{0, on(9, 36, 100)}, {240, rs(36, 0)}}, channel_1_out, channel_9_out}),
                          kt::one_pass_log({"", "", ""}), ""});
}

// A drum note never released gets its note-off a tick after it, with a
// warning, as a released one would; a note-off that no note-on claims (one
// before any note of its key, or the second after a key struck twice) goes,
// logged.  The first track plays on channel 1.
std::vector<kt::filter_case> unpaired_drum_notes() {
    const std::vector<kt::item> first = kt::at_times(melody);
    const auto not_found = [](const std::string& time) {
        return std::string(10 - time.size(), ' ') + time + ": warning: note-OFF not found...added one tick later\n";
    };
    const auto stray = [](long time) { return kt::time_line(time, "remove note-OFF without note-ON"); };
    return {
        {"a note-on with no later event of its key",
         {"-Rg"},
         {first, kt::at_times({{0, on(9, 36, 100)}, {10, off(9, 36)}, {100, on(9, 38, 100)}, {200, cc(9, 7, 100)},
                               {300, off(9, 36)}})},
         {first, kt::at_times({{0, on(9, 36, 100)}, {1, rs(36, 0)}, {100, rs(38, 100)}, {101, rs(38, 0)},
                               {200, cc(9, 7, 100)}})},
         {"", reduce_line + not_found("100") + stray(300) + kt::end_moved(300, 200)},
         kt::warned({not_found("100")})},
        {"a note-off before the note-on does not count",
         {"-Rg"},
         {first, kt::at_times({{0, off(9, 38)}, {1234, on(9, 38, 100)}})},
         {first, kt::at_times({{1234, on(9, 38, 100)}, {1235, rs(38, 0)}})},
         {"", reduce_line + stray(0) + not_found("1234")},
         kt::warned({not_found("1234")})},
        {"a drum track of note-ons only",
         {"-Rg"},
         {first, kt::at_times({{0, on(9, 36, 100)}, {0, on(9, 42, 100)}, {240, on(9, 38, 100)}})},
         {first, kt::at_times({{0, on(9, 36, 100)}, {0, rs(42, 100)}, {1, rs(42, 0)}, {1, rs(36, 0)},
                               {240, rs(38, 100)}, {241, rs(38, 0)}})},
         {"", reduce_line + not_found("0") + not_found("0") + not_found("240")},
         kt::warned({not_found("0"), not_found("0"), not_found("240")})},
        {"a key struck twice and never released",
         {"-Rg"},
         {first, kt::at_times({{0, on(9, 36, 100)}, {10, on(9, 36, 100)}, {20, on(9, 38, 100)}, {30, off(9, 38)}})},
         {first, kt::at_times({{0, on(9, 36, 100)}, {1, rs(36, 0)}, {10, rs(36, 100)}, {11, rs(36, 0)},
                               {20, rs(38, 100)}, {21, rs(38, 0)}})},
         {"", reduce_line + on_on("0", "10") + not_found("10") + kt::end_moved(30, 21)},
         kt::warned({on_on("0", "10"), not_found("10")})},
        {"the note-off left after a key struck twice",
         {"-Rg"},
         {first, kt::at_times({{0, on(9, 36, 100)}, {48, on(9, 36, 90)}, {96, off(9, 36)}, {120, off(9, 36)}})},
         {first, kt::at_times({{0, on(9, 36, 100)}, {1, rs(36, 0)}, {48, rs(36, 90)}, {49, rs(36, 0)}})},
         {"", reduce_line + on_on("0", "48") + stray(120) + kt::end_moved(120, 49)},
         kt::warned({on_on("0", "48")})},
        // No tick after the last in range: the song must read back.
        {"a note never released at the last tick in range",
         {"-Rg"},
         {first, kt::at_times({{0, on(9, 36, 100)}, {0x0FFFFFFF, on(9, 38, 100)}})},
         {first, kt::at_times({{0, on(9, 36, 100)}, {1, rs(36, 0)}, {0x0FFFFFFF, rs(38, 100)}, {0x0FFFFFFF, rs(38, 0)}})},
         {"", reduce_line + not_found("0") + not_found("268435455")},
         kt::warned({not_found("0"), not_found("268435455")})},
        {"stray note-offs among paired ones",
         {"-Rg"},
         {first, kt::at_times({{10, off(9, 36)}, {20, on(9, 38, 100)}, {30, off(9, 38)}, {40, off(9, 38)}})},
         {first, kt::at_times({{20, on(9, 38, 100)}, {21, rs(38, 0)}})},
         {"", reduce_line + stray(10) + stray(40) + kt::end_moved(40, 21)}},
        // Outside the drum track, or without -Rg, nothing is looked for.
        {"no -Rg",
         {},
         {first, kt::at_times({{0, off(9, 38)}, {1234, on(9, 38, 100)}})},
         {first, kt::at_times({{0, on(9, 38, 0)}, {1234, rs(38, 100)}})},
         {}},
        {"not the drum channel",
         {"-Rg"},
         {first, kt::at_times({{0, off(8, 38)}, {1234, on(8, 38, 100)}})},
         {first, kt::at_times({{0, on(8, 38, 0)}, {1234, rs(38, 100)}})},
         {}},
    };
}
KT_FILTER_TABLE(PostProcessing, DrumNotesWithoutTheirPartner, unpaired_drum_notes);

// ---------------------------------------------------------------------------
// -Et: a track after the first without notes (level 1), or without notes
// and exclusives (level 2), is left out of the file.

const bytes xg_reset = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

const std::vector<std::vector<timed>> et_tracks = {
    // 1: no notes, but the first track stays.
    {{0, kt::tempo(500000)}, {0, cc(0, 7, 100)}},
    // 2: control changes only.
    {{0, cc(1, 7, 100)}, {10, rs(10, 64)}},
    // 3: note-offs only: notes all the same.
    {{0, on(2, 60, 0)}, {10, rs(62, 0)}},
    // 4: an exclusive of another maker.
    {{0, kt::sysex(xg_reset)}, {0, cc(3, 7, 100)}},
    // 5: a drum track without notes.
    {{0, cc(9, 7, 100)}},
    // 6: an F7 packet.
    {{0, kt::f7_packet({0x01, 0x02})}, {0, cc(5, 7, 100)}},
    // 7: notes.
    {{0, on(6, 60, 100)}, {480, rs(60, 0)}},
};

std::vector<std::vector<timed>> et_kept(const std::vector<int>& numbers, bool without_exclusives) {
    std::vector<std::vector<timed>> kept;
    for (const int n : numbers) {
        auto t = et_tracks[static_cast<std::size_t>(n - 1)];
        if (without_exclusives && (n == 4 || n == 6)) t.erase(t.begin());
        kept.push_back(t);
    }
    return kept;
}

TEST(empty_tracks, EtLevelsAndTheExclusivesThatCount) {
    const std::string dropped = "track truncated\n";
    const std::string xg_excluded = "         0: non-GS exclusive\n";
    const std::string f7_excluded = "         0: F7 sysex\n";
    const bytes input = song(et_tracks);
    const kt::clean_run cases[] = {
        {{"-Et", "-Rg"}, input, song(et_kept({1, 3, 7}, false)),
         kt::one_pass_log({"", dropped, "", dropped, reduce_line + dropped, dropped, ""}), ""},
        {{"-Et2", "-Rg"}, input, song(et_kept({1, 3, 4, 6, 7}, false)),
         kt::one_pass_log({"", dropped, "", "", reduce_line + dropped, "", ""}), ""},
        // An exclusive that -Fe excludes still counts.
        {{"-Fe", "-Et2", "-Rg"}, input, song(et_kept({1, 3, 4, 6, 7}, true)),
         kt::one_pass_log({"", dropped, "", xg_excluded, reduce_line + dropped, f7_excluded, ""}), ""},
        {{"-Fe", "-Et", "-Rg"}, input, song(et_kept({1, 3, 7}, true)),
         kt::one_pass_log({"", dropped, "", xg_excluded + dropped, reduce_line + dropped, f7_excluded + dropped, ""}),
         ""},
    };
    for (const auto& c : cases) kt::expect_clean_run(c);
}

}  // namespace
