// The song-wide facts that pass 1 gathers and pass 2 settles, read after a
// whole run in this process: the measure grid, whether the second measure
// is busy, the end of the song under -Ge, the track for the GS Resets, and
// the ticks in 10 milliseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filters/run_context.h"
#include "filters/song_run.h"
#include "filters/time_maps.h"
#include "kelvo/driver.h"
#include "kelvo/options.h"
#include "smf/byte_io.h"
#include "smf/diagnostics.h"
#include "support/harness.h"
#include "support/smf_builder.h"
#include "support/song_edit_support.h"

namespace {

using kt::at_times;
using kt::on;
using kt::rs;
using kt::sysex;
using kt::tempo;
using tracks = std::vector<std::vector<kt::item>>;

// The second argument is the denominator as a power of two, as the time signature meta event
// stores it: ts(6, 3) is 6/8 and ts(3, 2) is 3/4. The measure lengths expected below follow from
// it: at division 480, 6/8 gives 480 x 4 x 6 / 8 = 1440 ticks.
kt::item ts(int nn, int dd) {
    return kt::meta(0x58, {static_cast<std::uint8_t>(nn), static_cast<std::uint8_t>(dd), 0x18, 0x08});
}

// The two exclusives stand for the two ways -Fe can go: a GS exclusive stays in the song, while
// xg_on is excluded. Without -Fe both count alike.
const kt::bytes gs_reset = kt::gs_reset_data();
const kt::bytes xg_on = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

// Runs the core on a song in memory; the song-wide state stays as the run
// left it.
class SongState : public ::testing::Test {
protected:
    // Builds a format 1 file from the tracks, runs the whole core on it and returns 0 or the
    // status of the failure thrown. The options pass through the program's own word parser, so the
    // tests can name them as a user would. A refused word fails the test but doesn't stop the run.
    int run(const tracks& song, const std::vector<std::string>& options, int division = 480) {
        kt::smf file(1, division);
        for (const auto& t : song) file.track(t);
        const kt::bytes input_bytes = file.bytes();
        kelvo::reset_all_state();
        for (const auto& w : options) EXPECT_TRUE(kelvo::parse_option_word(w)) << w;
        // The parser writes to the global options, so they are copied here, before the reset below
        // clears them. The run itself sees only the copy.
        const filters::settings opt = kelvo::options;
        kelvo::reset_all_state();
        ctx_.reset();
        // A new context for each run, so that nothing from an earlier run in the same test shows
        // in the facts read afterwards. References taken from song() before this point no longer
        // hold.
        ctx_.emplace(diag_, opt);
        smf::memory_source input(input_bytes);
        std::vector<std::uint8_t> output;
        smf::memory_sink sink(output);
        filters::memory_scratch scratch;
        try {
            // The output goes to a local buffer that is dropped; the tests look only at the state
            // left in the context.
            filters::run_song(*ctx_, input, sink, scratch);
        } catch (const smf::run_failure& failure) {
            return failure.status;
        }
        return 0;
    }

    // Valid only after run() has been called, since the optional is empty until then.
    const filters::song_state& song() const { return ctx_->song; }
    filters::run_context& ctx() { return *ctx_; }

    // Declared before the context that is built on it, so that it is also destroyed after it.
    smf::text_diagnostics diag_;
    std::optional<filters::run_context> ctx_;
};

TEST_F(SongState, MeasureGrid) {
    // A measure lasts division x 4 x numerator / denominator ticks, and a time signature change
    // starts a new measure where it stands, even off the grid. So with 3/4 at 960 the first
    // measure of 4/4 is cut to 960 ticks, and the third begins at 960 + 1440 = 2400. The last case
    // changes length at a large division: 38400 + 3 x 9600 = 67200.
    const struct {
        const char* name;
        int division;
        std::vector<std::string> options;
        std::vector<kt::timed> first_track;
        std::int32_t measure2, measure3;
    } cases[] = {
        {"no time signature", 480, {}, {{0, on(0, 60, 100)}}, 1920, 3840},
        {"3/4 at 0", 480, {}, {{0, ts(3, 2)}}, 1440, 2880},
        {"4/4 at 0, 3/4 at 960", 480, {}, {{0, ts(4, 2)}, {960, ts(3, 2)}}, 960, 2400},
        {"4/4 at 0, 3/4 at 1920", 480, {}, {{0, ts(4, 2)}, {1920, ts(3, 2)}}, 1920, 3360},
        {"6/8 at 0", 480, {}, {{0, ts(6, 3)}}, 1440, 2880},
        {"3/4 at 1000, off the grid", 480, {}, {{0, ts(4, 2)}, {1000, ts(3, 2)}}, 1000, 2440},
        // The change ends the second measure early.
        {"3/4 inside the second measure", 480, {}, {{2000, ts(3, 2)}}, 1920, 2000},
        {"3/4 from the third measure on", 480, {}, {{3840, ts(3, 2)}}, 1920, 3840},
        {"4/4 and 3/4 at 0: the later holds", 480, {}, {{0, ts(4, 2)}, {0, ts(3, 2)}}, 1440, 2880},
        {"3/4 merged into 4/4 at 0", 480, {"-Fr"}, {{0, ts(4, 2)}, {0, ts(3, 2)}}, 1440, 2880},
        {"12/8 at division 1920", 1920, {}, {{0, ts(12, 3)}}, 11520, 23040},
        {"4/4 at division 7680", 7680, {}, {{0, ts(4, 2)}}, 30720, 61440},
        {"no time signature at division 9600", 9600, {}, {{0, on(0, 60, 100)}}, 38400, 76800},
        {"3/4 after a long measure", 9600, {}, {{0, ts(4, 2)}, {38400, ts(3, 2)}}, 38400, 67200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT ends the whole test at the first failed run, because the state of such a run
        // is not worth comparing.
        ASSERT_EQ(run({at_times(c.first_track)}, c.options, c.division), 0);
        EXPECT_EQ(song().measure2_start, c.measure2);
        EXPECT_EQ(song().measure3_start, c.measure3);
    }
}

TEST_F(SongState, BeatAndTempoMaps) {
    ASSERT_EQ(run({at_times({{0, ts(4, 2)}, {960, ts(3, 2)}, {960, ts(5, 2)}, {3360, ts(2, 2)}})}, {}), 0);
    // Four time signatures give five entries, as the map starts with a 4/4 entry at 0 that stands
    // for a song without any.
    ASSERT_EQ(song().beat_map.size(), 5u);
    EXPECT_EQ(song().beat_map.front().time, 0);
    EXPECT_EQ(song().beat_map.front().ticks_per_measure, 1920);
    // A time before the first entry gets the first entry.
    EXPECT_EQ(filters::beat_at(ctx(), -1).ticks_per_measure, 1920);
    EXPECT_EQ(filters::beat_at(ctx(), 959).ticks_per_measure, 1920);
    // Of two at one tick, the later one.
    EXPECT_EQ(filters::beat_at(ctx(), 960).time, 960);
    EXPECT_EQ(filters::beat_at(ctx(), 960).ticks_per_measure, 2400);
    // Comparing addresses proves which entry was found: index 0 is the initial one, 1 is 4/4, 2 is
    // 3/4 and 3 is 5/4, the later of the two at 960. It also requires beat_at to return a
    // reference into the map, not to a copy.
    EXPECT_EQ(&filters::beat_at(ctx(), 960), &song().beat_map[3]);
    EXPECT_EQ(filters::beat_at(ctx(), 3359).ticks_per_measure, 2400);
    EXPECT_EQ(filters::beat_at(ctx(), 3360).ticks_per_measure, 960);
    EXPECT_EQ(filters::beat_at(ctx(), 1 << 30).ticks_per_measure, 960);
    // The raw bytes of the last time signature in the song: 2 and 2 for 2/4.
    EXPECT_EQ(song().current_time_signature[0], 2);
    EXPECT_EQ(song().current_time_signature[1], 2);
    EXPECT_EQ(song().measure2_start, 960);
    // The 5/4 measure begun at 960 lasts 2400 ticks, so the third starts at 3360, just where the
    // change to 2/4 stands.
    EXPECT_EQ(song().measure3_start, 3360);

    // A merge changes the entry in place.
    ASSERT_EQ(run({at_times({{0, tempo(500000)}, {0, tempo(600000)}, {960, tempo(400000)}})}, {"-Fr"}), 0);
    // The initial entry, the one at tick 0 and the one at 960. Under -Fr the two tempos at tick 0
    // share an entry, which ends with the later value, 600000; the initial 500000 is left alone.
    ASSERT_EQ(song().tempo_map.size(), 3u);
    EXPECT_EQ(song().tempo_map.front().usec_per_quarter, 500000);
    EXPECT_EQ(song().tempo_map[1].time, 0);
    EXPECT_EQ(song().tempo_map[1].usec_per_quarter, 600000);
    EXPECT_EQ(filters::tempo_at(ctx(), 0).usec_per_quarter, 600000);
    EXPECT_EQ(filters::tempo_at(ctx(), 959).usec_per_quarter, 600000);
    EXPECT_EQ(filters::tempo_at(ctx(), 960).usec_per_quarter, 400000);
    ASSERT_EQ(song().beat_map.size(), 1u);  // a new run starts the maps afresh
    // No time signature in this song, so the 2 of the run before must be gone.
    EXPECT_EQ(song().current_time_signature[0], 0);
}

TEST_F(SongState, SecondMeasureBusy) {
    // Without a time signature the second measure is the ticks from 1920 up to but not including
    // 3840. Note-ons and note-offs make it busy; exclusives and F7 packets do so only in a later
    // track under -Ec, and controllers in no case here.
    const struct {
        const char* name;
        std::vector<std::string> options;
        tracks song;
        bool busy;
    } cases[] = {
        {"notes of the first track before the second measure", {},
         {at_times({{0, on(0, 60, 100)}, {1919, rs(60, 0)}})}, false},
        {"a note-off of the first track at its start", {},
         {at_times({{0, on(0, 60, 100)}, {1920, rs(60, 0)}})}, true},
        {"a note-off 8n of the first track at its start", {},
         {at_times({{0, on(0, 60, 100)}, {1920, kt::off(0, 60)}})}, true},
        {"a note of the first track at the third measure", {},
         {at_times({{0, on(0, 60, 100)}, {1000, rs(60, 0)}, {3840, on(0, 60, 100)}})}, false},
        {"an exclusive and a controller of the first track in it", {},
         {at_times({{2000, sysex(gs_reset)}, {2000, kt::cc(0, 7, 100)}, {3839, kt::cc(0, 7, 90)}})}, false},
        {"under 3/4", {},
         {at_times({{0, ts(3, 2)}, {1440, on(0, 60, 100)}})}, true},
        // Other tracks count only under -Ec.
        {"a note of the second track without -Ec", {},
         {at_times({{0, on(0, 60, 100)}}), at_times({{2000, on(1, 60, 100)}})}, false},
        {"a note of the second track under -Ec", {"-Ec"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{2000, on(1, 60, 100)}})}, true},
        {"a note-off of the third track under -Ec", {"-Ec"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{0, on(1, 60, 100)}}), at_times({{0, on(2, 60, 100)}, {3839, kt::off(2, 60)}})},
         true},
        {"a note of the second track at the third measure under -Ec", {"-Ec"},
         {at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}}), at_times({{3840, on(1, 60, 100)}, {3900, rs(60, 0)}})},
         false},
        // Sounding through the second measure, a note keeps it.
        {"a note of the second track held from the first measure to the third under -Ec", {"-Ec"},
         {at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}}), at_times({{1919, on(1, 60, 100)}, {3840, rs(60, 0)}})},
         true},
        {"a note of the first track never released under -Ec", {"-Ec"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{3840, on(1, 60, 100)}, {3900, rs(60, 0)}})}, true},
        {"a note of the first track never released without -Ec", {},
         {at_times({{0, on(0, 60, 100)}})}, false},
        {"an exclusive of the second track under -Ec", {"-Ec"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{1920, sysex(xg_on)}})}, true},
        {"an F7 packet of the second track under -Ec", {"-Ec"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{1920, kt::f7_packet({0x43, 0xF7})}})}, true},
        {"a controller of the second track under -Ec", {"-Ec"},
         {at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}}), at_times({{1920, kt::cc(1, 7, 100)}})}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The options must go in here: the same notes in the second track give false without -Ec
        // and true with it.
        ASSERT_EQ(run(c.song, c.options), 0);
        EXPECT_EQ(song().measure2_busy, c.busy);
    }
}

TEST_F(SongState, SongEndUnderGe) {
    // -Ge takes the end up to the next measure boundary, or leaves it if the last event is already
    // on one; -Ge2 adds one measure more. An event at 7000 gives 7680 and 9600, and one at 7680
    // gives the same. With 3/4 from 1000, an event at 2000 gives 1000 + 1440 = 2440, then 3880.
    const struct {
        const char* name;
        tracks song;
        std::int32_t level1, level2;
        std::vector<std::string> options = {};
    } cases[] = {
        {"7000", {at_times({{0, on(0, 60, 100)}, {7000, rs(60, 0)}})}, 7680, 9600},
        {"on a measure boundary", {at_times({{0, on(0, 60, 100)}, {7680, rs(60, 0)}})}, 7680, 9600},
        {"0", {at_times({{0, on(0, 60, 100)}})}, 0, 1920},
        {"an empty song", {{kt::delta(0), kt::eot()}}, 0, 1920},
        // The grid counts from the change at 1000.
        {"3/4 entered at 1000", {at_times({{0, ts(4, 2)}, {1000, ts(3, 2)}, {2000, on(0, 60, 100)}})}, 2440, 3880},
        {"3/4 at 0", {at_times({{0, ts(3, 2)}, {1500, on(0, 60, 100)}})}, 2880, 4320},
        {"the latest track", {at_times({{500, on(0, 60, 100)}}), at_times({{7000, on(1, 60, 100)}}), at_times({{20, on(2, 60, 100)}})},
         7680, 9600},
        // The end-of-track's own delta time does not count.
        {"an end-of-track late", {{kt::delta(7000), on(0, 60, 100), kt::delta(1000), kt::eot()}}, 7680, 9600},
        {"no end-of-track", {{kt::delta(7000), on(0, 60, 100)}}, 7680, 9600},
        // The last event that stays counts.
        {"an excluded exclusive last", {at_times({{0, on(0, 60, 100)}, {100, rs(60, 0)}, {7000, sysex(xg_on)}})},
         1920, 3840, {"-Fe"}},
        {"a repeat removed last", {at_times({{0, kt::cc(0, 7, 100)}, {2000, kt::cc(0, 7, 100)}})}, 0, 1920, {"-Fr"}},
        {"a track that -Et empties", {at_times({{0, on(0, 60, 100)}}), at_times({{7000, kt::cc(1, 7, 100)}})}, 7680, 9600,
         {"-Et"}},
    };
    for (const auto& c : cases) {
        // Each case runs at both levels, so its two numbers must differ by exactly one measure of
        // the meter in force at the end.
        for (const int level : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (level == 1 ? " -Ge" : " -Ge2"));
            std::vector<std::string> options = c.options;
            options.push_back(level == 1 ? "-Ge" : "-Ge2");
            ASSERT_EQ(run(c.song, options), 0);
            EXPECT_EQ(song().song_end_time, level == 1 ? c.level1 : c.level2);
        }
    }
}

TEST_F(SongState, LastNoteUnderGe) {
    // Each run starts from 0, so a later run with earlier notes shows them.
    ASSERT_EQ(run({at_times({{0, on(0, 60, 100)}, {5000, kt::off(0, 60)}}), at_times({{4000, on(1, 60, 100)}})}, {"-Ge"}), 0);
    // The latest note over all tracks, not that of the last track read: 4000 in the second track
    // must not replace 5000. Note-offs count despite the name.
    EXPECT_EQ(song().last_note_on_time, 5000);
    ASSERT_EQ(run({at_times({{0, on(0, 60, 100)}, {300, rs(60, 0)}, {900, kt::cc(0, 7, 1)}})}, {"-Ge"}), 0);
    // The note-off at 300 is written as a note-on with velocity 0 and still counts; the controller
    // at 900 does not.
    EXPECT_EQ(song().last_note_on_time, 300);
}

TEST_F(SongState, TrackForTheGsResets) {
    // Tracks are numbered from 1. The answer is the lowest-numbered track holding an exclusive
    // that stays, whatever its tick: track 2 wins with one at 100 over track 3 with one at 0. With
    // none, it is track 1.
    const struct {
        const char* name;
        std::vector<std::string> options;
        tracks song;
        std::int32_t track;
    } cases[] = {
        {"no exclusive", {}, {at_times({{0, on(0, 60, 100)}}), at_times({{0, on(1, 60, 100)}})}, 1},
        {"exclusives in tracks 3 and 2", {},
         {at_times({{0, on(0, 60, 100)}}), at_times({{100, sysex(xg_on)}}), at_times({{0, sysex(gs_reset)}})}, 2},
        {"an F7 packet never counts", {},
         {at_times({{0, kt::f7_packet({0x43, 0xF7})}}), at_times({{0, on(1, 60, 100)}}), at_times({{0, sysex(xg_on)}})}, 3},
        {"any exclusive without -Fe", {},
         {at_times({{0, on(0, 60, 100)}}), at_times({{0, sysex(xg_on)}}), at_times({{0, sysex(gs_reset)}})}, 2},
        {"a GS exclusive under -Fe", {"-Fe"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{0, sysex(xg_on)}}), at_times({{0, sysex(gs_reset)}})}, 3},
        {"only excluded exclusives under -Fe", {"-Fe"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{0, sysex(xg_on)}})}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        // Added to every case, so the option lists above name only what varies.
        options.push_back("-Ge");
        ASSERT_EQ(run(c.song, options), 0);
        EXPECT_EQ(song().gs_reset_track, c.track);
    }
}

TEST_F(SongState, TicksPer10ms) {
    // The value is division x 10000 / microseconds per quarter, rounded to the nearest, with a
    // half going up. At the default 500000, division 480 gives 9.6, so 10; 960 gives 19.2, so 19;
    // 21475 gives exactly 429.5, so 430. A small division can give 0, so a caller can't divide by
    // the result unchecked.
    const struct {
        int division;
        std::vector<kt::timed> first_track;
        std::int32_t at_0;
    } cases[] = {
        {480, {{0, on(0, 60, 100)}}, 10},
        {960, {{0, on(0, 60, 100)}}, 19},
        {120, {{0, on(0, 60, 100)}}, 2},
        {96, {{0, on(0, 60, 100)}}, 2},
        {48, {{0, on(0, 60, 100)}}, 1},
        {1, {{0, on(0, 60, 100)}}, 0},
        {480, {{0, tempo(600000)}}, 8},
        {480, {{0, tempo(400000)}}, 12},
        {480, {{0, tempo(1000000)}}, 5},
        {480, {{0, tempo(500000)}, {0, tempo(600000)}}, 8},  // the later one holds
        // Beyond 32 bits for division x 100000.
        {21475, {{0, on(0, 60, 100)}}, 430},
        {32767, {{0, on(0, 60, 100)}}, 655},
        {32767, {{0, tempo(0xFFFFFF)}}, 20},
        {32767, {{0, tempo(1)}}, 327670000},
        {1, {{0, tempo(1)}}, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "division " << c.division << ", " << c.first_track.size() << " events");
        // The lookup below is at tick 0, so a tempo at tick 0 already replaces the default there.
        ASSERT_EQ(run({at_times(c.first_track)}, {}, c.division), 0);
        EXPECT_EQ(filters::ticks_per_10ms(ctx(), 0), c.at_0);
    }

    // The tempo halves in speed at 960, and the result follows the tempo at the tick asked for:
    // 9.6 rounds to 10 up to 959, and 4.8 rounds to 5 from 960 on.
    ASSERT_EQ(run({at_times({{0, on(0, 60, 100)}, {960, tempo(1000000)}})}, {}), 0);
    EXPECT_EQ(filters::ticks_per_10ms(ctx(), 959), 10);
    EXPECT_EQ(filters::ticks_per_10ms(ctx(), 960), 5);
    // Far past the last event, the last tempo still holds.
    EXPECT_EQ(filters::ticks_per_10ms(ctx(), 100000), 5);
}

}  // namespace
