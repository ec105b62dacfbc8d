// The sound-neutral options, heard through a real synthesizer: whatever
// -Fr, -Fr2, -Ft, -Fe, -Et, -Et2 and -Sc take out or rewrite, FluidSynth
// renders the normal form of the result to the same bytes as that of the
// input (under -Fe, of the input without the exclusives -Fe exists to
// drop).  And -Ec sounds like the same song with its empty measure cut by
// hand, and a song written with running status across its meta events and
// exclusives sounds, mended by --repair, like the song written without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/damage.h"
#include "support/generated_song.h"
#include "support/harness.h"
#include "support/normal_form.h"
#include "support/render.h"
#include "support/smf_builder.h"
#include "support/smf_events.h"
#include "support/song_edit_support.h"

namespace {

using kt::bend;
using kt::bytes;
using kt::cc;
using kt::off;
using kt::on;
using kt::operator+;
using kt::program;
using kt::text_meta;
using kt::timed;
using words = std::vector<std::string>;

kt::item time_signature(int numerator, int denominator_power) {
    return kt::meta(0x58, {static_cast<std::uint8_t>(numerator), static_cast<std::uint8_t>(denominator_power),
                           0x18, 0x08});
}

const std::vector<timed> conductor = {
    {0, text_meta(3, "Song")}, {0, kt::tempo(500000)}, {0, time_signature(4, 2)}};

// A pedal let go and pressed again at one tick ends the notes it held.
// Hold pedal on channel 1, sostenuto on channel 2, each around a note it
// holds and one it catches anew.
bytes re_pedal() {
    return kt::song({conductor,
                     {{0, cc(0, 64, 127)},
                      {0, on(0, 60, 90)},
                      {240, off(0, 60)},
                      {960, cc(0, 64, 0)},
                      {960, cc(0, 64, 127)},
                      {960, on(0, 64, 90)},
                      {1200, off(0, 64)},
                      {1920, cc(0, 64, 0)}},
                     {{0, program(1, 48)},
                      {0, on(1, 55, 90)},
                      {10, cc(1, 66, 127)},
                      {240, off(1, 55)},
                      {950, on(1, 59, 90)},
                      {960, cc(1, 66, 0)},
                      {960, cc(1, 66, 127)},
                      {1200, off(1, 59)},
                      {1920, cc(1, 66, 0)}}});
}

// Two tracks play channel 1; the first sends its bend and volume again
// after the second changed them.
bytes shared_channel() {
    return kt::song({conductor,
                     {{0, program(0, 73)},
                      {0, bend(0, 0x3000)},
                      {0, cc(0, 7, 100)},
                      {0, on(0, 60, 90)},
                      {960, bend(0, 0x3000)},
                      {960, cc(0, 7, 100)},
                      {1440, off(0, 60)}},
                     {{480, bend(0, 0x2000)}, {480, cc(0, 7, 60)}, {480, on(0, 67, 90)}, {1440, off(0, 67)}}});
}

// Bank, program, volume and pan of a part, and the drum kit, in tracks of
// their own without notes; a track of meta events only and one that sets up
// a channel nobody plays, which -Et drops without a sound.
bytes set_up_tracks() {
    return kt::song({conductor,
                     {{0, text_meta(3, "Guitar set-up")},
                      {0, cc(0, 0, 0)},
                      {0, cc(0, 32, 0)},
                      {0, program(0, 24)},
                      {0, cc(0, 7, 80)},
                      {0, cc(0, 10, 20)}},
                     {{0, program(9, 25)}, {0, cc(9, 7, 110)}},
                     {{10, on(0, 60, 90)}, {10, on(0, 64, 90)}, {480, off(0, 60)}, {480, off(0, 64)},
                      {480, on(0, 67, 90)}, {960, off(0, 67)}},
                     {{10, on(9, 36, 100)}, {130, off(9, 36)}, {480, on(9, 38, 100)}, {600, off(9, 38)}},
                     {{0, text_meta(3, "Notes")}, {480, text_meta(6, "B")}},
                     {{0, program(5, 40)}, {0, cc(5, 7, 127)}}});
}

// A GS Reset in an exclusive that F7 packets continue, between values that
// would repeat those before it: it resets the expression, which nothing
// sends again, and makes the program, volume and pan after it count.
bytes gs_reset_in_packets() {
    return kt::song({conductor,
                     {{0, program(0, 40)},
                      {0, cc(0, 7, 90)},
                      {0, cc(0, 10, 30)},
                      {0, cc(0, 11, 70)},
                      {0, on(0, 60, 90)},
                      {400, off(0, 60)},
                      {480, kt::sysex({0x41, 0x10, 0x42, 0x12, 0x40})},
                      {480, kt::f7_packet({0x00, 0x7F})},
                      {480, kt::f7_packet({0x00, 0x41, 0xF7})},
                      {528, program(0, 40)},
                      {528, cc(0, 7, 90)},
                      {528, cc(0, 10, 30)},
                      {528, on(0, 62, 90)},
                      {960, off(0, 62)}}});
}

// A 3/4 measure at half the tempo begins with the empty second measure, and
// the third repeats that tempo (120 ticks a quarter: a tick before the bar
// line is 4 ms of the old tempo or 8 ms of the new one).
std::vector<timed> empty_measure_notes(std::uint32_t third_measure) {
    return {{0, on(0, 60, 90)},
            {360, off(0, 60)},
            {third_measure, on(0, 64, 90)},
            {third_measure + 120, off(0, 64)},
            {third_measure + 120, on(0, 67, 90)},
            {third_measure + 240, off(0, 67)}};
}

bytes empty_second_measure() {
    return kt::song({{{0, kt::tempo(500000)},
                      {0, time_signature(4, 2)},
                      {480, time_signature(3, 2)},
                      {480, kt::tempo(1000000)},
                      {840, kt::tempo(1000000)}},
                     empty_measure_notes(840)},
                    120);
}

// The same with the second measure cut by hand.
bytes empty_second_measure_cut() {
    return kt::song({{{0, kt::tempo(500000)},
                      {0, time_signature(4, 2)},
                      {480, time_signature(3, 2)},
                      {480, kt::tempo(1000000)},
                      {480, kt::tempo(1000000)}},
                     empty_measure_notes(480)},
                    120);
}

// The benchmark generator's song in 20 tracks: two channels shared, drums,
// and most of what the filters act on.  Its set-up track of exclusives goes
// into the first track, where a song must keep them for -Et.
constexpr std::size_t generated_size = 8000;
constexpr int generated_tracks = 20;

bytes generated() {
    const kt::smf_song song = kt::read_smf(kt::generated_song(generated_size, generated_tracks));
    std::vector<std::vector<kt::smf_event>> tracks = {
        kt::merged_events({1, song.division, {song.tracks[0], song.tracks[1]}})};
    tracks.insert(tracks.end(), song.tracks.begin() + 2, song.tracks.end());
    return kt::write_smf(1, song.division, tracks);
}

// The same song as it came, in one track: for the split.
bytes generated_format_0() { return kt::format_0(kt::generated_song(generated_size, generated_tracks)); }

struct song_case {
    std::string name;
    std::function<bytes()> make;
    bool format_0;
};

const song_case songs[] = {
    {"re_pedal", re_pedal, false},
    {"shared_channel", shared_channel, false},
    {"set_up_tracks", set_up_tracks, false},
    {"gs_reset_in_packets", gs_reset_in_packets, false},
    {"empty_second_measure", empty_second_measure, false},
    {"generated", generated, false},
    {"generated_format_0", generated_format_0, true},
};

// Each option alone (with -Sc for a format-0 song, which needs it), and all
// of them at once, at level 1 where there are levels: the level that takes
// out the most.
const std::vector<words> option_sets = {{"-Fr"}, {"-Fr2"}, {"-Ft"}, {"-Fe"}, {"-Et"}, {"-Et2"}, {"-Sc"},
                                        {"-Fr", "-Ft", "-Fe", "-Et", "-Sc"}};

struct render_case {
    const song_case* song;
    words options;
};

std::vector<render_case> render_cases() {
    std::vector<render_case> cases;
    for (const song_case& s : songs) {
        for (words options : option_sets) {
            if (s.format_0 && options.size() == 1 && options[0] != "-Sc") options.insert(options.begin(), "-Sc");
            cases.push_back({&s, options});
        }
    }
    return cases;
}

void PrintTo(const render_case& c, std::ostream* out) {
    *out << c.song->name;
    for (const std::string& w : c.options) *out << " " << w;
}

std::string case_name(const testing::TestParamInfo<render_case>& info) {
    std::string name = info.param.song->name + "_";
    if (info.param.options.size() > 2) return name + "all";
    for (const std::string& w : info.param.options) name += w.substr(1);
    return name;
}

// Where two renders part, in seconds of the stereo float samples, and the
// first event where their normal forms part.
std::string where_they_differ(const bytes& expected_render, const bytes& actual_render, const bytes& expected,
                              const bytes& actual) {
    std::ostringstream out;
    std::size_t at = 0;
    while (at < expected_render.size() && at < actual_render.size() && expected_render[at] == actual_render[at])
        ++at;
    out << "renders of " << expected_render.size() << " and " << actual_render.size()
        << " bytes part at " << static_cast<double>(at / 8) / 44100.0 << " s";
    const auto a = kt::read_smf(expected).tracks[0];
    const auto b = kt::read_smf(actual).tracks[0];
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    out << "; the normal forms part at event " << i << ": expected ";
    if (i < a.size()) out << a[i].time << " ms " << kt::hex(a[i].data);
    out << ", got ";
    if (i < b.size()) out << b[i].time << " ms " << kt::hex(b[i].data);
    return out.str();
}

class synthesizer_test {
protected:
    static void require_synthesizer() {
        const std::string missing = kt::synthesizer_missing();
        if (missing.empty()) return;
        if (std::getenv("CI") != nullptr) FAIL() << missing;
        GTEST_SKIP() << missing;
    }

    // The two normal forms sound the same.  The expected one is always
    // rendered, which fails if FluidSynth finds fault with it; the same bytes
    // render alike (render.IsDeterministicAndHearsOneValue), so the other
    // only when it differs.
    void expect_same_sound(const bytes& expected, const bytes& actual) const {
        const bytes expected_render = kt::render(box, expected);
        if (actual == expected) return;
        const bytes actual_render = kt::render(box, actual);
        EXPECT_TRUE(actual_render == expected_render)
            << where_they_differ(expected_render, actual_render, expected, actual);
    }

    kt::sandbox box;
};

class sound_neutral : public synthesizer_test, public testing::TestWithParam<render_case> {
protected:
    void SetUp() override { require_synthesizer(); }
};

TEST_P(sound_neutral, OutputSoundsLikeTheInput) {
    const render_case& c = GetParam();
    const bytes input = c.song->make();
    box.write("in.mid", input);
    words args = c.options;
    args.insert(args.end(), {"in.mid", "out.mid"});
    const kt::run_result r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    bool fe = false;
    for (const std::string& w : c.options) fe = fe || w == "-Fe";
    expect_same_sound(kt::normal_form(input, fe ? kt::exclusives::gs_only : kt::exclusives::for_gs),
                      kt::normal_form(r.files.at("out.mid")));
}

INSTANTIATE_TEST_SUITE_P(songs, sound_neutral, testing::ValuesIn(render_cases()), case_name);

class render : public synthesizer_test, public testing::Test {
protected:
    void SetUp() override { require_synthesizer(); }
};

TEST_F(render, CutOfTheEmptySecondMeasureSoundsLikeTheCutByHand) {
    box.write("in.mid", empty_second_measure());
    const kt::run_result r = box.run({"-Ec", "in.mid", "out.mid"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    expect_same_sound(kt::normal_form(empty_second_measure_cut()), kt::normal_form(r.files.at("out.mid")));
}

// As many sequencers write a song: the status of a channel message after a
// meta event or an exclusive left out when it is the one before them.  The
// benchmark generator's song has lyrics, texts and exclusives between its
// notes, the other is one of the repair tests' songs.
TEST_F(render, RunningStatusAcrossMetaEventsSoundsTheSameAfterRepair) {
    int n = 0;
    for (const bytes& clean : {generated(), kt::damageable_song(7)}) {
        const bytes damaged = kt::carry_running_status(clean);
        ASSERT_FALSE(damaged == clean);
        const std::string in = "in-" + std::to_string(++n) + ".mid";
        const std::string out = "out-" + std::to_string(n) + ".mid";
        box.write(in, damaged);
        const kt::run_result r = box.run({"--repair", in, out});
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(r.files.count(out), 1u);
        EXPECT_NE(r.out.find("repaired running_status"), std::string::npos) << r.out;
        expect_same_sound(kt::normal_form(clean), kt::normal_form(r.files.at(out)));
    }
}

// A set-up in three tracks at tick 0 before notes at 100 ms: at 96 ticks a
// quarter and 125 a minute a tick is 5 ms, so the room of 640 ms after the
// GS Reset is 128 whole ticks and 28,224 samples, a whole number of the
// synthesizer's blocks of 64.
bytes tight_set_up() {
    return kt::song({{{0, text_meta(3, "Song")}, {0, kt::tempo(480000)}},
                     {{0, cc(0, 0, 0)}, {0, program(0, 24)}, {0, cc(0, 7, 80)}, {0, cc(0, 10, 20)},
                      {20, on(0, 60, 90)}, {44, off(0, 60)}, {44, on(0, 64, 90)}, {92, off(0, 64)}},
                     {{0, program(9, 25)}, {0, cc(9, 7, 110)}, {20, on(9, 36, 100)}, {26, off(9, 36)},
                      {68, on(9, 38, 100)}, {74, off(9, 38)}},
                     {{0, program(1, 48)}, {0, cc(1, 91, 100)}, {20, on(1, 55, 70)}, {116, off(1, 55)}}},
                    96);
}

// --reset-room and --pace move only the lead-in and shift the music as a
// whole: past the room added, the song sounds sample for sample as it did
// (without the effects, whose modulation runs on from the first sample).
TEST_F(render, RoomForTheSetUpOnlyDelaysTheMusic) {
    box.write("in.mid", tight_set_up());
    const kt::run_result plain = box.run({"-Gb", "in.mid", "plain.mid"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    const kt::run_result roomy = box.run({"-Gb", "--reset-room=640", "--pace", "-L", "in.mid", "roomy.mid"});
    ASSERT_EQ(roomy.status, 0) << roomy.out;
    const std::string log = kt::text(roomy.files.at("roomy.LOG"));
    ASSERT_NE(log.find("song starts 128 ticks (640 ms) later"), std::string::npos) << log;
    // The set-up of the later tracks waits for the line.
    ASSERT_NE(log.find("paced to"), std::string::npos) << log;
    const bytes before = kt::render(box, kt::normal_form(plain.files.at("plain.mid")), kt::effects::off);
    const bytes after = kt::render(box, kt::normal_form(roomy.files.at("roomy.mid")), kt::effects::off);
    constexpr std::size_t shift = 28224 * 8;  // stereo, 32-bit float
    ASSERT_GE(after.size(), shift + before.size() / 2);
    const std::size_t compared = std::min(before.size(), after.size() - shift);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(compared),
                           after.begin() + static_cast<std::ptrdiff_t>(shift)));
    // The room is silence, and the music is not.
    EXPECT_TRUE(std::all_of(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(shift),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_FALSE(std::all_of(before.begin(), before.end(), [](std::uint8_t b) { return b == 0; }));
}

// Twice the same bytes, not silence, and another for a song that differs in
// one value: the comparisons above can fail.
TEST_F(render, IsDeterministicAndHearsOneValue) {
    const bytes song = kt::normal_form(generated());
    const bytes first = kt::render(box, song);
    EXPECT_TRUE(kt::render(box, song) == first);
    bool sound = false;
    for (std::size_t i = 0; i + 4 <= first.size() && !sound; i += 4) {
        float sample = 0;
        std::memcpy(&sample, &first[i], sizeof sample);
        sound = sample != 0.0f;
    }
    EXPECT_TRUE(sound);

    // The second track's volume 60 (B0 07 3C) becomes 61.
    const bytes plain = shared_channel();
    bytes louder = plain;
    const bytes volume = {0xB0, 0x07, 0x3C};
    const auto at = std::search(louder.begin(), louder.end(), volume.begin(), volume.end());
    ASSERT_NE(at, louder.end());
    *(at + 2) = 0x3D;
    EXPECT_FALSE(kt::render(box, kt::normal_form(louder)) == kt::render(box, kt::normal_form(plain)));
}

// The normal form keeps real time, not the tempo map's shape, and what a GS
// module hears: a tempo change that repeats the tempo, meta events, another
// maker's exclusive, the split into tracks, an exclusive in packets and the
// kind of note-off leave it as it is; a tempo that differs moves what
// follows it.
TEST(normal_form, KeepsRealTimeAndWhatAGsModuleHears) {
    const std::vector<timed> notes = {{0, on(0, 60, 90)}, {480, off(0, 60)}, {960, on(1, 62, 90)},
                                      {1440, off(1, 62)}};
    const bytes plain = kt::song({{{0, kt::tempo(600000)}, {0, kt::gs_reset()}}, notes});
    const bytes same = kt::song({{{0, kt::tempo(600000)},
                                  {0, text_meta(3, "Name")},
                                  {0, kt::sysex({0x41, 0x10, 0x42, 0x12})},
                                  {0, kt::f7_packet({0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
                                  {0, kt::sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})},
                                  {480, kt::tempo(600000)},
                                  {500, text_meta(6, "Mark")}},
                                 {notes[0], {480, on(0, 60, 0)}},
                                 {notes[2], notes[3]}});
    const bytes faster = kt::song({{{0, kt::tempo(600000)}, {0, kt::gs_reset()}, {480, kt::tempo(500000)}}, notes});
    EXPECT_EQ(kt::normal_form(same), kt::normal_form(plain));
    EXPECT_NE(kt::normal_form(faster), kt::normal_form(plain));
    // 480 ticks at 600000 us a quarter are 600 ms; the end 2 s after the
    // last note.
    const auto track = kt::read_smf(kt::normal_form(plain)).tracks[0];
    ASSERT_EQ(track.size(), 7u);
    EXPECT_EQ(track[1].data, bytes({0xF0, 0x0A}) + kt::gs_reset_data());
    EXPECT_EQ(track[3].time, 600u);
    EXPECT_EQ(track[3].data, bytes({0x90, 60, 0}));
    EXPECT_EQ(track[5].time, 1800u);
    EXPECT_EQ(track[6].time, 3800u);
}

}  // namespace
