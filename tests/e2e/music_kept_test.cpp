// What a module hears stays as it was under the filters that only remove
// what it does not hear: a pedal let go and pressed again at one tick, a
// channel that several tracks change, a track that sets up a channel another
// one plays, a GS exclusive in packets; and the bar lines after a cut
// measure, and a track's end under --keep-length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/song_run.h"
#include "support/common.h"
#include "support/filter_case.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"
#include "support/song_edit_support.h"

namespace {

using kt::at_times;
using kt::bend;
using kt::bytes;
using kt::cc;
using kt::f7_packet;
using kt::filter_case;
using kt::meta;
using kt::off;
using kt::on;
using kt::param_line;
using kt::program;
using kt::rs;
using kt::song;
using kt::sysex;
using kt::time_line;
using kt::timed;

// Controller numbers as they go on the wire. The enum is unscoped over int, so its values pass
// straight to cc and rs, which also take plain numbers such as 91 here.
enum : int { volume = 7, pan = 10, hold = 64, portamento = 65, sostenuto = 66, rpn_lsb = 100 };

// What the log says for a track left out of the file. It stands without a tick in front, because
// it speaks of the whole track and not of an event.
const std::string dropped = "track truncated\n";


// Hold and sostenuto are the exceptions to merging: off then on at one tick lets the held notes
// go, so folding the pair into its last value would leave them sounding. Portamento at the end is
// the contrast: its 00H and 7FH at tick 0 become the single 7FH, and both steps are logged.
std::vector<filter_case> pedal_again_at_one_tick() {
    std::vector<filter_case> cases;
    // The note-on at 480 stands between the pedal's off and on, and all three must keep that
    // order. Input and output differ in form alone: the pedal's off takes the running status of
    // the control change at 0, and the note-off at 600 is written as a note-on with velocity 0.
    for (const auto& c : kt::both_levels(
             {"hold pedal off and on around a note", {},
              {at_times({{0, cc(4, hold, 0x7F)}, {480, cc(4, hold, 0x00)}, {480, on(4, 0x32, 0x35)},
                         {480, cc(4, hold, 0x7F)}, {600, off(4, 0x32)}})},
              {at_times({{0, cc(4, hold, 0x7F)}, {480, rs(hold, 0x00)}, {480, on(4, 0x32, 0x35)},
                         {480, cc(4, hold, 0x7F)}, {600, on(4, 0x32, 0)}})},
              {}}))
        cases.push_back(c);
    // Normalising must not bring the merge back: 0x60 becomes 0x7F and 0x20 becomes 0x00, yet the
    // two messages at 240 both stay. After the off, the second 0x7F is a change again, although it
    // equals the value at tick 0.
    for (const auto& c : kt::both_levels({"sostenuto off and on, normalised", {},
                                         {at_times({{0, cc(0, sostenuto, 0x60)}, {240, rs(sostenuto, 0x20)},
                                                    {240, rs(sostenuto, 0x60)}})},
                                         {at_times({{0, cc(0, sostenuto, 0x7F)}, {240, rs(sostenuto, 0x00)},
                                                    {240, rs(sostenuto, 0x7F)}})},
                                         {}}))
        cases.push_back(c);
    // The "on" is what the next value is compared with.
    cases.push_back({"a repeat of the pedal pressed again", {"-Fr"},
                     {at_times({{0, cc(0, hold, 0x00)}, {0, rs(hold, 0x7F)}, {480, rs(hold, 0x7F)}})},
                     {at_times({{0, cc(0, hold, 0x00)}, {0, rs(hold, 0x7F)}})},
                     {param_line(480, "HOLD1", "7FH") + kt::end_moved(480, 0)}});
    // Other switches still merge.
    for (const auto& c : kt::both_levels({"portamento off and on merges", {},
                                         {at_times({{0, cc(0, portamento, 0x00)}, {0, rs(portamento, 0x7F)}})},
                                         {at_times({{0, cc(0, portamento, 0x7F)}})},
                                         {param_line(0, "PORTAMENTO", "00H -> 7FH") +
                                          param_line(0, "PORTAMENTO", "7FH")}}))
        cases.push_back(c);
    return cases;
}
KT_FILTER_TABLE(music_kept, PedalLetGoAndPressedAgainAtOneTickStaysTwoMessages, pedal_again_at_one_tick);

// Channel 6 (5 from 0) is bent in tracks 2 and 3; channel 2 (1) only in
// track 4.
const std::vector<kt::item> note_track = at_times({{0, on(0, 60, 100)}, {960, rs(60, 0)}});

// A value repeated at a later tick may go only if no other track changes that channel. In the
// first case track 2 sends 0x2000 at 0 and 480, but track 3 sends 0x3FFF at 240, so the second
// 0x2000 is heard and stays. Track 4 has its channel to itself and loses its repeat, which pulls
// its end from 480 to 0. With the reset at 960, the pan of 20 at 1920 is new and stays, while the
// one at 2000 repeats it and goes.
std::vector<filter_case> repeats_on_a_shared_channel() {
    return {
        {"a bend that repeats this track's but not the other track's", {"-Fr"},
         {note_track, at_times({{0, bend(5, 0x2000)}, {480, bend(5, 0x2000)}}), at_times({{240, bend(5, 0x3FFF)}}),
          at_times({{0, bend(1, 0x2000)}, {480, bend(1, 0x2000)}})},
         {note_track, at_times({{0, bend(5, 0x2000)}, {480, rs(0x00, 0x40)}}), at_times({{240, bend(5, 0x3FFF)}}),
          at_times({{0, bend(1, 0x2000)}})},
         {"", "", "", param_line(480, "PITCH BEND CHANGE", " 8192") + kt::end_moved(480, 0)}},
        // The other track may come first; controllers, selects and pressure
        // alike; merges at one tick stay.
        {"controllers, a select and pressure after another track", {"-Fr"},
         {at_times({{0, cc(2, volume, 100)}, {0, kt::pressure(2, 10)}}),
          at_times({{0, cc(2, volume, 100)}, {0, rs(volume, 90)}, {0, rs(rpn_lsb, 0)}, {480, rs(volume, 90)},
                    {480, rs(rpn_lsb, 0)}, {480, kt::pressure(2, 10)}, {960, rs(10)}, {960, on(2, 60, 100)},
                    {970, rs(60, 0)}})},
         {at_times({{0, cc(2, volume, 100)}, {0, kt::pressure(2, 10)}}),
          at_times({{0, cc(2, volume, 90)}, {0, rs(rpn_lsb, 0)}, {480, rs(volume, 90)}, {480, rs(rpn_lsb, 0)},
                    {480, kt::pressure(2, 10)}, {960, rs(10)}, {960, on(2, 60, 100)}, {970, rs(60, 0)}})},
         {"", param_line(0, "VOLUME", "64H -> 5AH") + param_line(0, "VOLUME", "5AH")}},
        // A GS Reset puts every channel back to its defaults, whichever
        // track sends it.
        {"a repeat after a GS Reset of another track", {"-Fr"},
         {at_times({{960, kt::gs_reset()}}), at_times({{0, cc(1, pan, 20)}, {1920, cc(1, pan, 20)}, {2000, cc(1, pan, 20)}})},
         {at_times({{960, kt::gs_reset()}}), at_times({{0, cc(1, pan, 20)}, {1920, rs(pan, 20)}})},
         {"", param_line(2000, "PANPOT", "14H") + kt::end_moved(2000, 1920)}},
        {"-Fr2 removes no repeat in any case", {"-Fr2"},
         {note_track, at_times({{0, bend(1, 0x2000)}, {480, bend(1, 0x2000)}})},
         {note_track, at_times({{0, bend(1, 0x2000)}, {480, rs(0x00, 0x40)}})},
         {}},
    };
}
// The braces of a case hold one event list per track, and the log blocks follow the same order. An
// empty string therefore marks a track about which nothing may be logged, as for the two tracks
// that share the bent channel.
KT_FILTER_TABLE(music_kept, RepeatsAtALaterTickStayOnAChannelOfSeveralTracks, repeats_on_a_shared_channel);

// A track without notes stays when some track of the song plays a channel it sets up, so the
// decision needs the whole song and not just the tracks before it: track 2 stands ahead of the
// notes of its channel, track 8 behind them. Track 4 sets a channel nobody plays and track 5 has
// no channel event, so both go. The first track stays although it holds only a tempo.
TEST(music_kept, TrackThatSetsUpAPlayedChannelStaysUnderEt) {
    const std::vector<std::vector<timed>> tracks = {
        {{0, kt::tempo(500000)}},
        // 2: the program, volume and pan of channel 1, played by track 3.
        {{0, program(0, 24)}, {0, cc(0, volume, 100)}, {0, rs(pan, 40)}},
        {{0, on(0, 60, 100)}, {480, rs(60, 0)}},
        // 4: channel 3, which no track plays.
        {{0, program(2, 5)}},
        // 5: meta events only.
        {{0, kt::text_meta(3, "Strings")}},
        // 6: the drum kit, before the drums of track 7.
        {{0, cc(9, 0, 0)}, {0, program(9, 16)}},
        {{0, on(9, 36, 100)}, {10, rs(36, 0)}},
        // 8: set-up after the notes, and a note-off alone marks a channel
        // played.
        {{0, cc(0, 91, 40)}},
        {{0, cc(4, volume, 100)}},
        {{100, on(4, 60, 0)}},
    };
    // The comments above count tracks from 1 and the indexes from 0: tracks 4 and 5 are the
    // missing indexes 3 and 4. The others must come out byte for byte as they went in.
    const std::vector<std::vector<timed>> kept = {tracks[0], tracks[1], tracks[2], tracks[5],
                                                  tracks[6], tracks[7], tracks[8], tracks[9]};
    // The levels differ in whether an exclusive keeps a track without notes. No track here holds
    // one, so both levels must give the same song and log.
    for (const char* level : {"-Et", "-Et2"}) {
        SCOPED_TRACE(level);
        // The log has a block for each of the ten tracks read, not for the eight written, so the
        // dropped ones keep their fourth and fifth places.
        kt::expect_clean_run({{level},
                              song(tracks),
                              song(kept),
                              kt::one_pass_log({"", "", "", dropped, dropped, "", "", "", "", ""}),
                              ""});
    }
}

// A GS exclusive may begin in one event and go on in F7 packets, so it must be joined before it is
// judged: 41 10 42 12, then 40 00 7F, then 00 41 F7 make one reset. The parts may lie at different
// ticks, but another event between them, or the track's end before the closing F7, breaks the
// series, and then each piece is judged alone.
std::vector<filter_case> exclusives_in_packets() {
    // It carries its own closing F7, so it is complete and the packet behind it has nothing to
    // continue. Both are then removed, each with its own log line.
    const bytes xg_on = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    // The parts lie at 10, 15 and 18 with no event between them. The notes at 0 and 20 are outside
    // the series and must not break it.
    const std::vector<kt::item> reset_in_packets =
        at_times({{0, on(0, 60, 100)}, {10, sysex({0x41, 0x10, 0x42, 0x12})}, {15, f7_packet({0x40, 0x00, 0x7F})},
                  {18, f7_packet({0x00, 0x41, 0xF7})}, {20, on(0, 62, 100)}});
    // The first part holds nothing but 0x41, too little to tell a GS exclusive from another of the
    // same maker. Only the packet's 42 shows it, so a verdict on the first event alone would
    // remove half the message.
    const std::vector<kt::item> short_head = at_times(
        {{0, sysex({0x41})}, {0, f7_packet({0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7})}, {5, on(0, 60, 1)}});
    // In a broken series the opening part is logged as a non-GS exclusive even though its bytes
    // begin like a GS one, and the packet as an F7 sysex. The end moves only where the removed
    // pieces came last: from 15 to 12 in the third case, while the note at 5 holds the end in the
    // fifth.
    return {
        {"a GS Reset in three parts stays whole", {"-Fe"}, {reset_in_packets}, {reset_in_packets}, {}},
        {"a GS exclusive whose first part is its maker alone", {"-Fe"}, {short_head}, {short_head}, {}},
        {"a note between the parts: neither is continued", {"-Fe"},
         {at_times({{10, sysex({0x41, 0x10, 0x42, 0x12})}, {12, on(0, 60, 100)},
                    {15, f7_packet({0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})}})},
         {at_times({{12, on(0, 60, 100)}})},
         {time_line(10, "non-GS exclusive") + time_line(15, "F7 sysex") + kt::end_moved(15, 12)}},
        {"the track ends before the closing F7", {"-Fe"},
         {at_times({{0, on(0, 60, 100)}, {10, sysex({0x41, 0x10, 0x42, 0x12})}, {12, f7_packet({0x40, 0x00})}})},
         {at_times({{0, on(0, 60, 100)}})},
         {time_line(10, "non-GS exclusive") + time_line(12, "F7 sysex") + kt::end_moved(12, 0)}},
        {"a whole exclusive then a packet that continues nothing", {"-Fe"},
         {at_times({{0, sysex(xg_on)}, {0, f7_packet({0x41, 0xF7})}, {5, on(0, 60, 1)}})},
         {at_times({{5, on(0, 60, 1)}})},
         {time_line(0, "non-GS exclusive") + time_line(0, "F7 sysex")}},
        // After a GS Reset every value is new to the module.
        {"a GS Reset in packets makes the next value new", {"-Fr"},
         {at_times({{0, cc(0, volume, 100)}, {240, sysex({0x41, 0x10, 0x42, 0x12, 0x40})},
                    {240, f7_packet({0x00, 0x7F, 0x00, 0x41, 0xF7})}, {480, cc(0, volume, 100)}})},
         {at_times({{0, cc(0, volume, 100)}, {240, sysex({0x41, 0x10, 0x42, 0x12, 0x40})},
                    {240, f7_packet({0x00, 0x7F, 0x00, 0x41, 0xF7})}, {480, cc(0, volume, 100)}})},
         {}},
    };
}
KT_FILTER_TABLE(music_kept, GsExclusiveInPacketsIsJudgedWhole, exclusives_in_packets);

// Resets sent in packets must be recognised as the song's own, or the options would add another.
// For -Ge that would be one on the bar line at 1920, the first after the track's end at 300.
TEST(music_kept, GsResetInPacketsCountsForGbAndGe) {
    // The two resets are split at different places: the one at 0 after its first five bytes, the
    // one at 300 inside its head, before the 12. Joining must not depend on the first part showing
    // the full head.
    const std::vector<timed> track = {{0, sysex({0x41, 0x10, 0x42, 0x12, 0x40})},
                                      {0, f7_packet({0x00, 0x7F, 0x00, 0x41, 0xF7})},
                                      {100, on(0, 60, 100)},
                                      {200, rs(60, 0)},
                                      {300, sysex({0x41, 0x10, 0x42})},
                                      {300, f7_packet({0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})}};
    // The same song is given as input and expected output, and both passes must have nothing to
    // log.
    kt::expect_clean_run({{"-Gb", "-Ge"}, song({track}), song({track}), kt::two_pass_log({""}, {""}), ""});
}

// At 480 ticks a quarter: a 3/4 measure from tick 1920 makes the second
// measure 1920..3359.
TEST(measure_cut, TempoAndTimeSignatureOfTheCutMeasureStayOnTheBarLine) {
    // The denominator is stored as a power of two, so 3 and 2 mean 3/4. The measure lasts 3 * 480
    // = 1440 ticks, and the next bar line is 1920 + 1440 = 3360.
    const kt::item three_four = meta(0x58, {3, 2, 24, 8});
    // Neither track has a note from 1920 to 3359, so the second measure can be cut. What it does
    // hold is the point of the test: two tempos, a time signature and a volume, with another
    // volume waiting at 3360.
    const std::vector<std::vector<timed>> input = {
        {{0, kt::tempo(500000)},
         {1920, kt::tempo(400000)},
         {1920, three_four},
         {2000, cc(0, volume, 90)},
         {2500, kt::tempo(300000)},
         {3360, cc(0, volume, 100)},
         {3360, on(0, 60, 100)},
         {3400, rs(60, 0)}},
        {{0, on(1, 64, 90)}, {240, rs(64, 0)}, {3360, on(1, 62, 90)}, {3400, rs(62, 0)}},
    };
    // Events from 3360 on move 1440 ticks earlier: 3360 to 1920 and 3400 to 1960. The volume of
    // the cut measure goes to 1919, one tick ahead of the bar line, so the 100 at 1920 still
    // follows it. Tempos and the time signature gather on 1920 in their old order; the tempo of
    // 2500 must come after that of 1920, because the last one holds from there on.
    const std::vector<std::vector<timed>> output = {
        {{0, kt::tempo(500000)},
         {1919, cc(0, volume, 90)},
         {1920, kt::tempo(400000)},
         {1920, three_four},
         {1920, kt::tempo(300000)},
         {1920, cc(0, volume, 100)},
         {1920, on(0, 60, 100)},
         {1960, rs(60, 0)}},
        {{0, on(1, 64, 90)}, {240, rs(64, 0)}, {1920, rs(62, 90)}, {1960, rs(62, 0)}},
    };
    // Blanks fill the tick column, since the line speaks of a measure and not of an event. Each
    // track logs the cut in its block of pass 2, and pass 1 logs nothing.
    const std::string cut_line = "          : cut 2nd measure\n";
    kt::expect_clean_run({{"-Ec"}, song(input), song(output), kt::two_pass_log({"", ""}, {cut_line, cut_line}), ""});
}

// ---------------------------------------------------------------------------
// --keep-length

// Without --keep-length a track ends at its last event: each track whose
// end-of-track stood later says so, from where to where.
std::vector<kt::filter_case> track_ends() {
    // The second argument of at_times is the tick of the end-of-track. Left out, the end stands at
    // the last event, here 10.
    const std::vector<kt::timed> notes = {{0, on(0, 60, 100)}, {10, rs(60, 0)}};
    // Ends are settled track by track: in the second case the conductor's falls from 7680 to 0
    // while the other stays at 7200 and logs nothing. A track with no event but its end-of-track
    // ends at 0. In the -Ft case the end already stood at the last event, but removing the text at
    // 300 leaves 10 as the last tick.
    return {
        {"an end-of-track after the last event", {},
         {at_times(notes, 100)},
         {at_times(notes)},
         {kt::end_moved(100, 10)}},
        {"a conductor track and one that ends at its last event", {},
         {at_times({{0, kt::tempo(500000)}}, 7680), at_times({{0, on(1, 60, 100)}, {7200, rs(60, 0)}})},
         {at_times({{0, kt::tempo(500000)}}), at_times({{0, on(1, 60, 100)}, {7200, rs(60, 0)}})},
         {kt::end_moved(7680, 0), ""}},
        {"a track of its end-of-track alone", {},
         {at_times(notes), {kt::delta(480), kt::eot()}},
         {at_times(notes), {kt::delta(0), kt::eot()}},
         {"", kt::end_moved(480, 0)}},
        {"an end-of-track at the last event", {},
         {at_times(notes, 10)},
         {at_times(notes)},
         {}},
        {"under --keep-length the end stays", {"--keep-length"},
         {at_times(notes, 100), at_times({{0, on(1, 60, 100)}}, 50)},
         {at_times(notes, 100), at_times({{0, on(1, 60, 100)}}, 50)},
         {}},
        // What a filter takes off the end moves it too.
        {"a last event filtered out", {"-Ft"},
         {at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}, {300, kt::text_meta(5, "la")}})},
         {at_times(notes)},
         {kt::time_line(300, "META EVENT: FF 05 .. : useless text") + kt::end_moved(300, 10)}},
    };
}
KT_FILTER_TABLE(music_kept, TrackEndsAtItsLastEvent, track_ends);

// The report counts how much earlier the song ends: its latest track's end
// as read against its latest as written.
TEST(keep_length, TheTicksTrimmedAreTheSongsLengthLost) {
    // Each case sets the track ends so that the trimming of one track and the loss to the song can
    // differ.
    struct length_case {
        std::string name;
        kt::bytes song;
        bool keep_length;
        std::uint64_t ticks;
    } const cases[] = {
        {"the conductor's end after the last note",
         song({{{0, kt::tempo(500000)}}, {{0, on(1, 60, 100)}, {7200, rs(60, 0)}}}), false, 0},
        {"a track that ends after every event",
         kt::smf(1, 480)
             .track(at_times({{0, kt::tempo(500000)}}, 7680))
             .track(at_times({{0, on(1, 60, 100)}, {7200, rs(60, 0)}}))
             .bytes(),
         false, 480},
        {"a later track still ends at the song's end",
         kt::smf(1, 480)
             .track(at_times({{0, kt::tempo(500000)}}, 7680))
             .track(at_times({{0, on(1, 60, 100)}, {7680, rs(60, 0)}}))
             .bytes(),
         false, 0},
        {"under --keep-length",
         kt::smf(1, 480)
             .track(at_times({{0, kt::tempo(500000)}}, 7680))
             .track(at_times({{0, on(1, 60, 100)}, {7200, rs(60, 0)}}))
             .bytes(),
         true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filters::settings opt;
        // The one setting changed from its defaults, so a trimmed length can come only from the
        // moved ends and not from a filter that was switched on.
        opt.keep_length = c.keep_length;
        const filters::clean_result r = filters::clean_song(c.song, opt, false);
        ASSERT_EQ(r.status, 0) << r.messages;
        // The second case gives 7680 - 7200 = 480. In the third the conductor's end falls from
        // 7680 to 0, but another track still ends at 7680, so the song loses nothing; adding up
        // what each track lost would be wrong.
        EXPECT_EQ(r.changes.ticks_trimmed, c.ticks);
    }
}

TEST(keep_length, TrackEndsWhereItsEndOfTrackStood) {
    const std::vector<timed> notes = {{0, on(0, 60, 100)}, {10, rs(60, 0)}};
    // This song and short_end hold the same notes and differ only in the delta before the
    // end-of-track: 4990 ticks here, 0 there.
    const bytes input = kt::smf(1, 480).track(at_times(notes, 5000)).bytes();
    const bytes short_end = kt::smf(1, 480).track(at_times(notes)).bytes();
    // The numbers follow from 4/4 measures of 1920 ticks. The end at 5000 lies in the third
    // measure, 3840 to 5759, so -Ge inserts at 5760; reckoned from the last note-off at 10 it
    // would be 1920. -Ec cuts the second measure and the end comes to 5000 - 1920 = 3080. The runs
    // with -Ge or -Ec log two passes, the others one.
    struct keep_case {
        std::string name;
        std::vector<std::string> options;
        bytes output;
        std::string log;
    } const cases[] = {
        {"without it each track ends at its last event, as the log says", {}, short_end,
         kt::one_pass_log({"      5000: end of track moved from 5000 to 10\n"})},
        {"with it the end stays", {"--keep-length"}, input, kt::one_pass_log({""})},
        {"given twice it stays on", {"--keep-length", "--keep-length"}, input, kt::one_pass_log({""})},
        {"after the file names", {"in.mid", "out.mid", "--keep-length"}, input, kt::one_pass_log({""})},
        // -Ge puts the reset on the bar line after the latest end.
        {"-Ge reckons from the end that stays",
         {"--keep-length", "-Ge"},
         kt::smf(1, 480).track(at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}, {5760, kt::gs_reset()}})).bytes(),
         kt::two_pass_log({""}, {"      5760: insert GS Reset\n"})},
        // -Ec takes the end one measure earlier with the rest.
        {"-Ec moves the end with the rest", {"--keep-length", "-Ec"},
         kt::smf(1, 480).track(at_times(notes, 5000 - 1920)).bytes(),
         kt::two_pass_log({""}, {"          : cut 2nd measure\n"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("in.mid", input);
        std::vector<std::string> args = {"-L"};
        // Set when a case brings its own file names, as the one that puts the option behind them
        // does. Adding the usual pair as well would name the files twice.
        bool named = false;
        for (const auto& o : c.options) {
            args.push_back(o);
            named = named || o == "in.mid";
        }
        if (!named) {
            args.push_back("in.mid");
            args.push_back("out.mid");
        }
        const kt::run_result r = box.run(args);
        ASSERT_EQ(r.status, 0) << r.out;
        // Compared as hex text so that a failure prints readable bytes.
        EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(c.output));
        // The log exists because every run here starts with -L, and it takes the output's name
        // with the extension LOG.
        EXPECT_EQ(kt::text(r.files.at("out.LOG")), c.log);
    }
}

// The split makes three tracks out of one, and each must inherit the end of the track it came
// from. Their own last events are at 0, 20 and 10, so an end left to the last event would show in
// all three.
TEST(keep_length, FromAResponseFileAndThroughTheSplit) {
    kt::sandbox box;
    // Format 0: the conductor and both channels' tracks end at 2000.
    box.write("in.mid", kt::smf(0, 480)
                            .track(at_times({{0, kt::tempo(500000)}, {0, on(0, 60, 100)}, {0, on(1, 64, 100)},
                                             {10, rs(64, 0)}, {20, on(0, 60, 0)}},
                                            2000))
                            .bytes());
    // Both options come from this file alone; the command line holds just its name behind an @ and
    // the two songs.
    box.write_text("words.rsp", "--keep-length -Sc\n");
    const kt::run_result r = box.run({"@words.rsp", "in.mid", "out.mid"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The result is format 1: the tempo in a track of its own, then one track per channel, each
    // with its end-of-track at 2000.
    EXPECT_EQ(kt::hex(r.files.at("out.mid")),
              kt::hex(kt::smf(1, 480)
                          .track(at_times({{0, kt::tempo(500000)}}, 2000))
                          .track(at_times({{0, on(0, 60, 100)}, {20, rs(60, 0)}}, 2000))
                          .track(at_times({{0, on(1, 64, 100)}, {10, rs(64, 0)}}, 2000))
                          .bytes()));
}

// The census reads the song before pass 1: standard input is read once,
// into a file of its own that goes at the end.
TEST(music_kept, CensusOfStandardInputGivesTheBytesOfAFile) {
    // Each option needs to know the whole song. Under -Fr the bend at 480 stays only because
    // another track bends the same channel at 240. Under -Et the tracks without notes go, because
    // no track plays the channels they set up.
    const bytes input = song({{{0, on(0, 60, 100)}, {960, rs(60, 0)}},
                              {{0, bend(5, 0x2000)}, {480, bend(5, 0x2000)}},
                              {{240, bend(5, 0x3FFF)}},
                              {{0, program(7, 3)}}});
    const std::vector<std::vector<std::string>> option_sets = {{"-Fr"}, {"-Et"}, {"-Fr", "-Et2"}};
    for (const auto& options : option_sets) {
        SCOPED_TRACE(::testing::PrintToString(options));
        // A fresh directory for each option set, so that the count of files below is exact.
        kt::sandbox box;
        box.write("in.mid", input);
        const kt::run_result from_file = box.run(kt::concat(options, {"in.mid", "file.mid"}));
        ASSERT_EQ(from_file.status, 0) << from_file.out;
        std::string words;
        for (const auto& o : options) words += " " + o;
        // The first - reads standard input and the second writes the song to standard output, so
        // messages have to be looked for in err. Through cat the input is a pipe, which cannot be
        // rewound for a second reading. The status of a pipeline is that of its last command, here
        // the program's.
        const kt::run_result piped = kt::run_shell(box, "cat in.mid | \"$KELVO\"" + words + " - - > piped.mid");
        ASSERT_EQ(piped.status, 0) << piped.err;
        const auto files = box.files();
        // The three are in.mid, file.mid and piped.mid; without -L there is no log.
        ASSERT_EQ(files.size(), 3u);  // no file of the census is left
        EXPECT_EQ(kt::hex(files.at("piped.mid")), kt::hex(files.at("file.mid")));
        // Keeps the comparison from passing on two untouched copies. Even -Fr, which removes
        // nothing here, changes the bytes: the second bend of track 2 is written in running
        // status.
        EXPECT_NE(files.at("file.mid"), input);
    }
}

}  // namespace
