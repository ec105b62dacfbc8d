// The model of what a GS module hears (support/sound_model.h), which the
// property test of the sound-neutral options relies on: when a note stops,
// and what the channel holds at its start and stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "support/smf_events.h"
#include "support/song_edit_support.h"
#include "support/sound_model.h"

namespace {

using kt::cc;
using kt::f7_packet;
using kt::gs_reset;
using kt::off;
using kt::on;
using kt::still_sounding;
using kt::sysex;
using kt::timed;
using tracks = std::vector<std::vector<timed>>;

// Sends the tracks through a built song and read_smf instead of handing events straight to the
// model, so the tests hear what a reader of the file would.
std::vector<kt::note_record> notes_of(const tracks& song) { return kt::heard_notes(kt::read_smf(kt::song(song))); }

// The part of a note record that the timing table compares; velocity and channel state are left
// out. Channels count from 0 here.
struct span {
    int channel, key;
    std::uint32_t start, stop;
    bool operator==(const span&) const = default;
};

// googletest prints spans with this when two lists differ. It is found by argument-dependent
// lookup, so it has to stay in the namespace of span.
std::ostream& operator<<(std::ostream& os, const span& s) {
    return os << "{" << s.channel << ", " << s.key << ", " << s.start << ".." << s.stop << "}";
}

// Keeps the order of heard_notes, and the comparison depends on it. Notes come in the order they
// start, not stop: a note of 0..600 stands before one of 240..360.
std::vector<span> spans_of(const tracks& song) {
    std::vector<span> spans;
    for (const auto& n : notes_of(song)) spans.push_back({n.channel, n.key, n.start, n.stop});
    return spans;
}

// A note stops once its key is up and neither hold (controller 64) nor sostenuto (controller 66)
// keeps it. With hold on, a key released at 240 sounds until hold goes off at 480. Pedal values
// count as on from 64: the 63 at tick 0 does not keep key 60, which ends at 240, while the 64 sent
// just after that release keeps key 62 past its note-off at 360, until 480.
TEST(SoundModel, WhenNotesStop) {
    // Sostenuto takes only the keys that are down when it goes on. Set at 120, it keeps key 60
    // until 600, but key 62, struck at 240, ends with its note-off at 360. If the pedal goes off
    // and on again at 300, both keys are down at that moment and both last until 600.
    const struct {
        const char* name;
        // The outer list holds tracks, the inner ones events with absolute ticks. Order within a
        // tick matters, as in the case where hold goes on in the first track at 480 and so catches
        // the note-off that the second track has at 480. An exclusive split into packets acts at
        // the tick of its last packet, 482 in the table, and a meta event between the packets
        // breaks it up, so the note runs on to 960.
        tracks song;
        // A note that nothing ends has still_sounding as its stop, not the tick of the last event.
        std::vector<span> heard;
    } cases[] = {
        {"note-off and note-on of velocity 0",
         {{{0, on(0, 60, 90)}, {0, on(0, 62, 90)}, {480, off(0, 60)}, {600, on(0, 62, 0)}}},
         {{0, 60, 0, 480}, {0, 62, 0, 600}}},
        {"no note-off", {{{0, on(0, 60, 90)}}}, {{0, 60, 0, still_sounding}}},
        {"a key struck again ends its note; a note-off the latest",
         {{{0, on(0, 60, 90)}, {240, on(0, 60, 80)}, {480, off(0, 60)}, {600, off(0, 60)}}},
         {{0, 60, 0, 240}, {0, 60, 240, 480}}},
        {"hold keeps a released note until it goes off",
         {{{0, cc(0, 64, 127)}, {0, on(0, 60, 90)}, {240, off(0, 60)}, {480, cc(0, 64, 0)}}},
         {{0, 60, 0, 480}}},
        {"hold is on from 40H",
         {{{0, cc(0, 64, 63)}, {0, on(0, 60, 90)}, {0, on(0, 62, 90)}, {240, off(0, 60)}, {240, cc(0, 64, 64)},
           {360, off(0, 62)}, {480, cc(0, 64, 0)}}},
         {{0, 60, 0, 240}, {0, 62, 0, 480}}},
        {"hold off and on at one tick ends the held notes",
         {{{0, cc(0, 64, 127)}, {0, on(0, 60, 90)}, {240, off(0, 60)}, {480, cc(0, 64, 0)}, {480, cc(0, 64, 127)},
           {480, on(0, 62, 90)}, {600, off(0, 62)}, {960, cc(0, 64, 0)}}},
         {{0, 60, 0, 480}, {0, 62, 480, 960}}},
        {"a repeated hold on takes nothing back",
         {{{0, cc(0, 64, 127)}, {0, on(0, 60, 90)}, {240, off(0, 60)}, {480, cc(0, 64, 100)}, {960, cc(0, 64, 0)}}},
         {{0, 60, 0, 960}}},
        {"sostenuto holds the keys down when it goes on",
         {{{0, on(0, 60, 90)}, {120, cc(0, 66, 127)}, {240, on(0, 62, 90)}, {360, off(0, 60)}, {360, off(0, 62)},
           {600, cc(0, 66, 0)}}},
         {{0, 60, 0, 600}, {0, 62, 240, 360}}},
        {"sostenuto off and on at one tick takes the keys down then",
         {{{0, on(0, 60, 90)}, {120, cc(0, 66, 127)}, {240, on(0, 62, 90)}, {300, cc(0, 66, 0)},
           {300, cc(0, 66, 127)}, {360, off(0, 60)}, {360, off(0, 62)}, {600, cc(0, 66, 0)}}},
         {{0, 60, 0, 600}, {0, 62, 240, 600}}},
        {"sostenuto does not take a note that only hold keeps",
         {{{0, cc(0, 64, 127)}, {0, on(0, 60, 90)}, {120, off(0, 60)}, {240, cc(0, 66, 127)}, {360, cc(0, 64, 0)},
           {600, cc(0, 66, 0)}}},
         {{0, 60, 0, 360}}},
        {"sostenuto off leaves a note to hold",
         {{{0, cc(0, 64, 127)}, {0, on(0, 60, 90)}, {120, cc(0, 66, 127)}, {240, off(0, 60)}, {360, cc(0, 66, 0)},
           {480, cc(0, 64, 0)}}},
         {{0, 60, 0, 480}}},
        {"reset all controllers lets the pedals go",
         {{{0, cc(0, 64, 127)}, {0, cc(0, 66, 127)}, {0, on(0, 60, 90)}, {0, on(0, 62, 90)}, {240, off(0, 60)},
           {480, cc(0, 121, 0)}, {600, off(0, 62)}}},
         {{0, 60, 0, 480}, {0, 62, 0, 600}}},
        {"all notes off releases the keys, the pedal holds",
         {{{0, on(0, 60, 90)}, {0, on(1, 60, 90)}, {0, cc(1, 64, 127)}, {240, cc(0, 123, 0)}, {240, cc(1, 123, 0)},
           {480, cc(1, 64, 0)}}},
         {{0, 60, 0, 240}, {1, 60, 0, 480}}},
        {"all sound off ends even held notes",
         {{{0, cc(0, 64, 127)}, {0, on(0, 60, 90)}, {0, on(0, 62, 90)}, {120, off(0, 60)}, {240, cc(0, 120, 0)}}},
         {{0, 60, 0, 240}, {0, 62, 0, 240}}},
        {"a GS Reset ends every channel's notes",
         {{{480, gs_reset()}}, {{0, cc(0, 64, 127)}, {0, on(0, 60, 90)}, {240, off(0, 60)}, {960, cc(0, 64, 0)}},
          {{0, on(1, 64, 90)}, {960, off(1, 64)}}},
         {{0, 60, 0, 480}, {1, 64, 0, 480}}},
        {"a GS Reset in packets acts with its last packet",
         {{{0, on(0, 60, 90)},
           {480, sysex({0x41, 0x10, 0x42})},
           {481, f7_packet({0x12, 0x40, 0x00})},
           {482, f7_packet({0x7F, 0x00, 0x41, 0xF7})},
           {960, off(0, 60)}}},
         {{0, 60, 0, 482}}},
        {"packets with an event between are no GS Reset",
         {{{0, on(0, 60, 90)},
           {480, sysex({0x41, 0x10, 0x42, 0x12, 0x40})},
           {480, kt::text_meta(0x01, "x")},
           {481, f7_packet({0x00, 0x7F, 0x00, 0x41, 0xF7})},
           {960, off(0, 60)}}},
         {{0, 60, 0, 960}}},
        {"other exclusives do nothing",
         {{{0, on(0, 60, 90)},
           {240, sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x01, 0x40, 0xF7})},
           {240, f7_packet({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
           {480, off(0, 60)}}},
         {{0, 60, 0, 480}}},
        // The first track's events of a tick come before the second's.
        {"tracks merge by tick, then by track",
         {{{0, on(0, 60, 90)}, {480, cc(0, 64, 127)}, {960, cc(0, 64, 0)}}, {{480, off(0, 60)}}},
         {{0, 60, 0, 960}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spans_of(c.song), c.heard);
    }
}

TEST(SoundModel, ChannelStateAtStartAndStop) {
    // One track with two notes. What comes before the first note shapes its start, the events at
    // 480 ahead of its note-off shape its stop, and the reset at 960 comes before the second note
    // at the same tick.
    const auto notes = notes_of({{
        {0, cc(0, 0, 8)},
        {0, cc(0, 32, 1)},
        {0, kt::program(0, 5)},
        {0, cc(0, 0, 16)},  // waits for the next program change
        {0, cc(0, 10, 20)},
        {0, cc(0, 67, 100)},
        {0, cc(0, 101, 0)},
        {0, cc(0, 100, 0)},
        {0, cc(0, 6, 12)},
        {0, cc(0, 99, 1)},
        {0, cc(0, 98, 8)},
        {0, cc(0, 38, 3)},
        {0, cc(0, 101, 127)},
        {0, cc(0, 100, 127)},
        {0, cc(0, 6, 99)},  // no parameter selected
        {0, kt::bend(0, 1000)},
        {0, kt::pressure(0, 50)},
        {0, cc(0, 11, 90)},
        {0, on(0, 60, 90)},
        {480, cc(0, 121, 0)},
        {480, cc(0, 38, 7)},  // the selection is gone
        {480, off(0, 60)},
        {960, gs_reset()},
        {960, on(0, 62, 90)},
    }});
    // Both records are indexed below, so the test must end here if one is missing.
    ASSERT_EQ(notes.size(), 2u);
    const kt::channel_state& start = notes[0].at_start;
    // The bank is taken over at the program change: 8 and 1 were sent before program 5. The later
    // 16 shows only as the raw value of controller 0.
    EXPECT_EQ(std::tie(start.program, start.bank_msb, start.bank_lsb), std::make_tuple(5, 8, 1));
    EXPECT_EQ(start.controllers[0], 16);
    EXPECT_EQ(start.controllers[10], 20);
    // The soft pedal is kept as on or off, so the 100 that was sent reads as 127.
    EXPECT_EQ(start.controllers[67], 127);
    EXPECT_EQ(start.controllers[11], 90);
    EXPECT_EQ(start.bend, 1000);
    EXPECT_EQ(start.pressure, 50);
    const std::uint8_t none = kt::channel_state::not_set;
    // The key is the parameter number, MSB << 7 | LSB, with bit 14 set for the non-registered
    // ones: 99 = 1 and 98 = 8 give 16384 + 128 + 8 = 16520. The value holds data entry MSB and
    // LSB, with none for the half that was not sent. The 99 sent after selecting 127/127 must
    // leave no entry.
    const std::map<std::uint16_t, std::array<std::uint8_t, 2>> parameters = {
        {0x0000, {12, none}}, {1 << 14 | 1 << 7 | 8, {none, 3}}};
    EXPECT_EQ(start.parameters, parameters);

    // Controller 121 comes before the note-off at 480, so the stop already shows its effect:
    // expression back at 127, soft pedal off, bend at the centre 8192, pressure 0.
    const kt::channel_state& stop = notes[0].at_stop;
    EXPECT_EQ(stop.controllers[11], 127);
    EXPECT_EQ(stop.controllers[67], 0);
    EXPECT_EQ(stop.bend, 8192);
    EXPECT_EQ(stop.pressure, 0);
    // Pan and the parameter values survive controller 121, but the parameter selection does not.
    // The data entry of 7 that follows is therefore lost, and the map is the same as at the start.
    EXPECT_EQ(stop.controllers[10], 20);
    EXPECT_EQ(stop.parameters, parameters);

    EXPECT_EQ(notes[1].at_start, kt::channel_state::module_default());
    // Pins one default to a number, since the comparison above would hold for whatever
    // module_default returns.
    EXPECT_EQ(notes[1].at_start.controllers[7], 100);
}

TEST(SoundModel, FirstDifferenceInWords) {
    const tracks panned = {{{0, cc(0, 10, 20)}, {0, on(0, 60, 90)}, {480, off(0, 60)}}};
    // Has no pan event at all, so the 64 reported for controller 10 below is the model's default.
    const tracks centred = {{{0, on(0, 60, 90)}, {480, off(0, 60)}}};
    EXPECT_EQ(kt::first_difference(notes_of(panned), notes_of(panned)), "");
    // The text counts notes and channels from 1, so channel 0 of the events reads as channel 1.
    // The notes match in key, velocity and ticks, and it is the state at both ends that makes the
    // difference.
    EXPECT_EQ(kt::first_difference(notes_of(panned), notes_of(centred)),
              "note 1 (1 notes in the input, 1 in the output)\n"
              "    input:  channel 1, key 60, velocity 90, ticks 0..480\n"
              "    output: channel 1, key 60, velocity 90, ticks 0..480\n"
              "    at its start:\n"
              "      controller 10: 20 in the input, 64 in the output\n"
              "    at its stop:\n"
              "      controller 10: 20 in the input, 64 in the output");
    EXPECT_EQ(kt::first_difference(notes_of(centred), {}),
              "missing in the output: channel 1, key 60, velocity 90, ticks 0..480 (1 notes in the input, 0 in the "
              "output)");
}

}  // namespace
