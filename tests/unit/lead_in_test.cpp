// --reset-room and --pace in process: the moves of a table of songs worked
// out by hand, each output sent through the model of the MIDI line; and the
// model itself on cases worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filters/settings.h"
#include "filters/song_run.h"
#include "support/midi_line.h"
#include "support/smf_events.h"
#include "support/song_edit_support.h"

namespace {

using kt::bytes;
using kt::timed;

// A GS exclusive of 11 bytes on the line: a part's receive channel.
kt::item part_setup() { return kt::sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x02, 0x01, 0x2C, 0xF7}); }

TEST(midi_line, ChannelMessagesAtOneTickWaitForTheLine) {
    const kt::smf_song song = kt::read_smf(kt::song({{{0, kt::cc(0, 7, 100)}, {0, kt::program(0, 5)}, {0, kt::cc(0, 10, 64)}}}));
    const std::vector<kt::line_message> sent = kt::send_on_line(song);
    ASSERT_EQ(sent.size(), 3u);
    // 3 bytes, then 2, then 3, at 320 us a byte.
    EXPECT_EQ(sent[0].late(), 0);
    EXPECT_EQ(sent[0].arrival, 960);
    EXPECT_EQ(sent[1].late(), 960);
    EXPECT_EQ(sent[1].bytes_waiting, 3);
    EXPECT_EQ(sent[1].arrival, 1600);
    EXPECT_EQ(sent[2].late(), 1600);
    EXPECT_EQ(sent[2].bytes_waiting, 5);
}

TEST(midi_line, TracksMergeByTickThenTrackAndTheTempoMapGivesTheTime) {
    // Track 2's message at tick 0 goes after track 1's; the exclusive goes
    // as F0 and its data, 11 bytes; the tempo change (not sent) makes tick
    // 480 a quarter of a second.
    const kt::smf_song song = kt::read_smf(kt::song(
        {{{0, kt::tempo(250000)}, {0, kt::gs_reset()}}, {{0, kt::program(1, 5)}, {480, kt::on(1, 60, 100)}}}));
    const std::vector<kt::line_message> sent = kt::send_on_line(song);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].is_gs_reset());
    EXPECT_EQ(sent[0].track, 0u);
    EXPECT_EQ(sent[0].arrival, 3520);
    EXPECT_EQ(sent[1].track, 1u);
    EXPECT_EQ(sent[1].start, 3520);
    EXPECT_EQ(sent[1].bytes_waiting, 11);
    EXPECT_EQ(sent[2].due, 250000);
    EXPECT_EQ(sent[2].late(), 0);
    EXPECT_EQ(kt::lead_in(sent).size(), 2u);
}

struct lead_in_case {
    std::string name;
    int division = 480;
    filters::settings opt;
    std::vector<std::vector<timed>> tracks;
    // The tracks written; none: as without --reset-room and --pace.
    std::vector<std::vector<timed>> moved;
    std::vector<std::string> log_lines;
};

void PrintTo(const lead_in_case& c, std::ostream* os) { *os << c.name; }

filters::settings with(std::int16_t Gb, std::int16_t room, bool pace) {
    filters::settings s;
    s.Gb = Gb;
    s.reset_room = room;
    s.pace = pace;
    return s;
}

std::vector<lead_in_case> lead_in_cases() {
    return {
        {"room_at_division_480_and_120_a_minute", 480, with(1, 50, false),
         {{{0, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}}},
         {{{0, kt::gs_reset()}, {48, kt::cc(0, 7, 100)}, {528, kt::on(0, 60, 100)}, {1008, kt::on(0, 60, 0)}}},
         {"         0: room after GS Reset: 48 ticks (50 ms) added\n",
          "       480: song starts 48 ticks (50 ms) later\n"}},
        // A tick is 10.4 ms: 4.8 ticks become 5.
        {"room_at_division_96_and_60_a_minute", 96, with(1, 50, false),
         {{{0, kt::tempo(1000000)}, {0, kt::cc(0, 7, 100)}, {96, kt::on(0, 60, 100)}, {192, kt::on(0, 60, 0)}}},
         {{{0, kt::tempo(1000000)}, {0, kt::gs_reset()}, {5, kt::cc(0, 7, 100)}, {101, kt::on(0, 60, 100)},
           {197, kt::on(0, 60, 0)}}},
         {"         0: room after GS Reset: 5 ticks (52 ms) added\n"}},
        {"room_of_100_ms_at_division_960_and_250_a_minute", 960, with(1, 100, false),
         {{{0, kt::tempo(240000)}, {0, kt::cc(0, 7, 100)}, {960, kt::on(0, 60, 100)}, {1920, kt::on(0, 60, 0)}}},
         {{{0, kt::tempo(240000)}, {0, kt::gs_reset()}, {400, kt::cc(0, 7, 100)}, {1360, kt::on(0, 60, 100)},
           {2320, kt::on(0, 60, 0)}}},
         {"         0: room after GS Reset: 400 ticks (100 ms) added\n"}},
        // The room is counted at the tempo in force at the next message;
        // the later tempo change moves with everything after it.
        {"room_with_a_tempo_change_in_the_lead_in", 480, with(1, 50, false),
         {{{0, kt::tempo(1000000)}, {24, kt::tempo(240000)}},
          {{0, kt::program(1, 5)}, {96, kt::on(1, 60, 100)}, {192, kt::on(1, 60, 0)}}},
         {{{0, kt::tempo(1000000)}, {0, kt::gs_reset()}, {48, kt::tempo(240000)}},
          {{24, kt::program(1, 5)}, {120, kt::on(1, 60, 100)}, {216, kt::on(1, 60, 0)}}},
         {"         0: room after GS Reset: 24 ticks (50 ms) added\n"}},
        // 10 ticks are there already: 38 more make 48.
        {"room_after_a_reset_already_in_the_song", 480, with(0, 50, false),
         {{{0, kt::gs_reset()}, {10, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}}},
         {{{0, kt::gs_reset()}, {48, kt::cc(0, 7, 100)}, {518, kt::on(0, 60, 100)}, {998, kt::on(0, 60, 0)}}},
         {"        10: room after GS Reset: 38 ticks (40 ms) added\n"}},
        // The reset's 50 ms (tick 48), 3.52 ms and 4 ms for each set-up
        // (ticks 56 and 64), then the program change, 0.64 ms, before the
        // note: everything from the note on moves by 55 ticks.
        {"pace_a_set_up_in_two_tracks_at_one_tick", 480, with(0, 0, true),
         {{{0, kt::gs_reset()}, {0, part_setup()}, {0, part_setup()}},
          {{0, kt::program(1, 5)}, {10, kt::on(1, 60, 100)}, {490, kt::on(1, 60, 0)}}},
         {{{0, kt::gs_reset()}, {48, part_setup()}, {56, part_setup()}},
          {{64, kt::program(1, 5)}, {65, kt::on(1, 60, 100)}, {545, kt::on(1, 60, 0)}}},
         {"         0: paced to 48\n", "         0: paced to 64\n",
          "        10: song starts 55 ticks (57 ms) later\n"}},
        // A GS Reset sent in two packets is one reset: its room comes after
        // its last packet, which goes with its first.
        {"room_after_a_reset_in_packets", 480, with(0, 50, false),
         {{{0, kt::sysex({0x41, 0x10, 0x42})}, {0, kt::f7_packet({0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
           {0, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}}},
         {{{0, kt::sysex({0x41, 0x10, 0x42})}, {0, kt::f7_packet({0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
           {48, kt::cc(0, 7, 100)}, {528, kt::on(0, 60, 100)}, {1008, kt::on(0, 60, 0)}}},
         {"         0: room after GS Reset: 48 ticks (50 ms) added\n"}},
        {"pace_a_reset_in_packets", 480, with(0, 0, true),
         {{{0, kt::sysex({0x41, 0x10, 0x42})}, {0, kt::f7_packet({0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
           {0, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}}},
         {{{0, kt::sysex({0x41, 0x10, 0x42})}, {0, kt::f7_packet({0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
           {48, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}}},
         {"         0: paced to 48\n"}},
        // The pause before the note takes up what the set-up needs.
        {"pace_within_a_pause", 480, with(0, 0, true),
         {{{0, kt::gs_reset()}, {0, kt::cc(0, 7, 100)}, {0, kt::cc(0, 10, 64)}, {480, kt::on(0, 60, 100)},
           {960, kt::on(0, 60, 0)}}},
         {{{0, kt::gs_reset()}, {48, kt::cc(0, 7, 100)}, {49, kt::cc(0, 10, 64)}, {480, kt::on(0, 60, 100)},
           {960, kt::on(0, 60, 0)}}},
         {"         0: paced to 49\n"}},
        // The message of track 2 takes tick 24 (50 ms at 60 a minute); the
        // tempo change of track 1 at 24 came after it and so comes a tick
        // later, where it still comes after it.
        {"pace_with_a_tempo_change_in_the_lead_in", 480, with(0, 0, true),
         {{{0, kt::tempo(1000000)}, {0, kt::gs_reset()}, {24, kt::tempo(240000)}},
          {{0, kt::cc(1, 7, 100)}, {96, kt::on(1, 60, 100)}, {192, kt::on(1, 60, 0)}}},
         {{{0, kt::tempo(1000000)}, {0, kt::gs_reset()}, {25, kt::tempo(240000)}},
          {{24, kt::cc(1, 7, 100)}, {96, kt::on(1, 60, 100)}, {192, kt::on(1, 60, 0)}}},
         {"        24: paced to 25\n", "         0: paced to 24\n"}},
        // A loop start among the set-up keeps its place among the messages:
        // the marker stood after the first one and with the second.
        {"loop_start_moves_with_the_lead_in", 480, with(0, 50, true),
         {{{0, kt::gs_reset()}, {0, kt::cc(0, 7, 100)}, {10, kt::text_meta(6, "loopStart")}, {10, kt::cc(0, 10, 64)},
           {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}}},
         {{{0, kt::gs_reset()}, {48, kt::cc(0, 7, 100)}, {58, kt::text_meta(6, "loopStart")}, {58, kt::cc(0, 10, 64)},
           {528, kt::on(0, 60, 100)}, {1008, kt::on(0, 60, 0)}}},
         {"         0: room after GS Reset: 48 ticks (50 ms) added\n"}},
        // A loop start as a controller is a message like the others; the
        // set-up of a second track at the same tick follows it.
        {"loop_start_controller_is_paced", 480, with(0, 0, true),
         {{{0, kt::gs_reset()}, {0, kt::cc(0, 111, 0)}, {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}},
          {{0, kt::cc(1, 7, 100)}, {960, kt::on(1, 60, 100)}, {1440, kt::on(1, 60, 0)}}},
         {{{0, kt::gs_reset()}, {48, kt::cc(0, 111, 0)}, {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}},
          {{49, kt::cc(1, 7, 100)}, {960, kt::on(1, 60, 100)}, {1440, kt::on(1, 60, 0)}}},
         {"         0: paced to 48\n", "         0: paced to 49\n"}},
        // -Ec cuts the empty second measure first (the control change at
        // 2000 goes to 1919, the note at 3840 to 1920); the room is made in
        // the song as cut.
        {"room_after_the_cut_of_an_empty_second_measure", 480,
         [] {
             filters::settings s = with(1, 50, false);
             s.Ec = 1;
             return s;
         }(),
         {{{0, kt::cc(0, 7, 100)}, {2000, kt::cc(0, 10, 64)}, {3840, kt::on(0, 60, 100)}, {4320, kt::on(0, 60, 0)}}},
         {{{0, kt::gs_reset()}, {48, kt::cc(0, 7, 100)}, {1967, kt::cc(0, 10, 64)}, {1968, kt::on(0, 60, 100)},
           {2448, kt::on(0, 60, 0)}}},
         {"         0: room after GS Reset: 48 ticks (50 ms) added\n",
          "      1920: song starts 48 ticks (50 ms) later\n"}},
        // The first message a player sends is the note: nothing before it
        // waits, and what follows at tick 0 is the music's.
        {"first_note_at_tick_0", 480, with(0, 50, true),
         {{{0, kt::on(0, 60, 100)}, {0, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 0)}},
          {{0, kt::program(1, 5)}, {0, kt::on(1, 64, 100)}, {480, kt::on(1, 64, 0)}}},
         {},
         {}},
        // With -Gb the reset comes before that note, which gets its room.
        {"first_note_at_tick_0_after_the_inserted_reset", 480, with(1, 50, true),
         {{{0, kt::on(0, 60, 100)}, {0, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 0)}},
          {{0, kt::program(1, 5)}, {0, kt::on(1, 64, 100)}, {480, kt::on(1, 64, 0)}}},
         {{{0, kt::gs_reset()}, {48, kt::on(0, 60, 100)}, {48, kt::cc(0, 7, 100)}, {528, kt::on(0, 60, 0)}},
          {{48, kt::program(1, 5)}, {48, kt::on(1, 64, 100)}, {528, kt::on(1, 64, 0)}}},
         {"         0: room after GS Reset: 48 ticks (50 ms) added\n"}},
    };
}

filters::clean_result cleaned(const bytes& song, const filters::settings& opt) {
    filters::clean_result r = filters::clean_song(song, opt, true);
    EXPECT_EQ(r.status, 0) << r.messages;
    return r;
}

std::vector<std::int64_t> note_times(const std::vector<kt::line_message>& sent) {
    std::vector<std::int64_t> times;
    for (const kt::line_message& m : sent) {
        if ((m.sent[0] & 0xF0) == 0x90) {
            times.push_back(m.due);
        }
    }
    return times;
}

// What the line model must find in a song after the options `opt`, compared
// with the song `before` cleaned without them.
void expect_room(const bytes& before, const bytes& after, const filters::settings& opt) {
    const std::vector<kt::line_message> sent = kt::send_on_line(kt::read_smf(after));
    const std::vector<kt::line_message> lead = kt::lead_in(sent);
    if (opt.pace) {
        for (const kt::line_message& m : lead) {
            EXPECT_EQ(m.late(), 0) << "tick " << m.tick << " of track " << m.track + 1;
        }
    }
    if (opt.reset_room != 0 && !lead.empty() && lead[0].is_gs_reset()) {
        ASSERT_LT(1u, sent.size());
        EXPECT_GE(sent[1].due - lead[0].due, std::int64_t{opt.reset_room} * 1000 - 1);
    }
    // The music keeps its timing: every note as much later as the first.
    const std::vector<std::int64_t> old_notes = note_times(kt::send_on_line(kt::read_smf(before)));
    const std::vector<std::int64_t> new_notes = note_times(sent);
    ASSERT_EQ(old_notes.size(), new_notes.size());
    for (std::size_t i = 1; i < new_notes.size(); ++i) {
        const std::int64_t drift = (new_notes[i] - old_notes[i]) - (new_notes[0] - old_notes[0]);
        EXPECT_LE(drift < 0 ? -drift : drift, 1) << "note " << i;
    }
}

filters::settings without_timing(filters::settings opt) {
    opt.reset_room = 0;
    opt.pace = false;
    return opt;
}

class LeadIn : public testing::TestWithParam<lead_in_case> {};

TEST_P(LeadIn, MovesAsWorkedOut) {
    const lead_in_case& c = GetParam();
    const bytes input = kt::song(c.tracks, c.division);
    const filters::clean_result before = cleaned(input, without_timing(c.opt));
    const filters::clean_result after = cleaned(input, c.opt);
    const bytes expected = c.moved.empty() ? before.song : kt::song(c.moved, c.division);
    EXPECT_EQ(kt::read_smf(after.song).tracks, kt::read_smf(expected).tracks);
    for (const std::string& line : c.log_lines) {
        EXPECT_NE(after.log.find(line), std::string::npos) << line << after.log;
    }
    // The room is made, so -Gb does not warn of it.
    EXPECT_EQ(after.messages.find("GS reset was inserted"), std::string::npos) << after.messages;

    expect_room(before.song, after.song, c.opt);
}

INSTANTIATE_TEST_SUITE_P(Table, LeadIn, testing::ValuesIn(lead_in_cases()),
                         [](const testing::TestParamInfo<lead_in_case>& param) { return param.param.name; });

// Under --keep-length a track's end moves with the rest of the song.
TEST(LeadInWith, KeepLength) {
    filters::settings opt = with(1, 50, false);
    opt.keep_length = true;
    const bytes input = kt::smf(1, 480)
                            .track(kt::at_times({{0, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 100)}, {960, kt::on(0, 60, 0)}},
                                                1920))
                            .bytes();
    const kt::smf_song song = kt::read_smf(cleaned(input, opt).song);
    ASSERT_EQ(song.tracks.size(), 1u);
    EXPECT_TRUE(song.tracks[0].back().is_meta(0x2F));
    EXPECT_EQ(song.tracks[0].back().time, 1968u);
}

// -Sc makes a format-0 song's channels tracks before pass 1: the set-up
// of two channels at one tick is spread as in any song, and -Gb's warning
// is not given.
TEST(LeadInWith, SplitOfAFormat0Song) {
    filters::settings opt = with(1, 50, true);
    opt.Sc = 1;
    const bytes input = kt::smf(0, 480)
                            .track(kt::at_times({{0, kt::cc(0, 7, 100)},
                                                 {0, kt::cc(1, 7, 90)},
                                                 {0, part_setup()},
                                                 {0, kt::on(0, 60, 100)},
                                                 {0, kt::on(1, 64, 100)},
                                                 {480, kt::on(0, 60, 0)},
                                                 {480, kt::on(1, 64, 0)}}))
                            .bytes();
    const filters::clean_result before = cleaned(input, without_timing(opt));
    EXPECT_NE(before.messages.find("GS reset was inserted"), std::string::npos) << before.messages;
    const filters::clean_result after = cleaned(input, opt);
    EXPECT_EQ(after.messages, "");
    EXPECT_NE(after.log.find("song starts"), std::string::npos) << after.log;
    expect_room(before.song, after.song, opt);
}

// Under --repair the room is made in the mended song.
TEST(LeadInWith, Repair) {
    filters::settings opt = with(1, 50, true);
    opt.repair = true;
    // Running status after a meta event, which only the mending reading takes.
    const bytes input = kt::smf(1, 480)
                            .track({kt::delta(0), kt::cc(0, 7, 100), kt::delta(0), kt::text_meta(1, "x"), kt::delta(0),
                                    kt::rs(10, 64), kt::delta(480), kt::on(0, 60, 100), kt::delta(480),
                                    kt::on(0, 60, 0), kt::delta(0), kt::eot()})
                            .bytes();
    filters::settings strict = opt;
    strict.repair = false;
    EXPECT_EQ(filters::clean_song(input, strict, false).status, 2);
    const filters::clean_result before = cleaned(input, without_timing(opt));
    const filters::clean_result after = cleaned(input, opt);
    EXPECT_NE(after.log.find("room after GS Reset: 48 ticks (50 ms) added"), std::string::npos) << after.log;
    expect_room(before.song, after.song, opt);
}

// A song that the room would end past the latest time a delta time of
// four bytes reaches keeps its times, and -Gb warns as it would.
TEST(LeadInWith, NoRoomPastTheLatestTime) {
    const filters::settings opt = with(1, 50, true);
    const bytes input = kt::song({{{0, kt::cc(0, 7, 100)}, {0x0FFFFFF0, kt::on(0, 60, 100)}, {0x0FFFFFFF, kt::on(0, 60, 0)}}});
    const filters::clean_result before = cleaned(input, without_timing(opt));
    const filters::clean_result after = cleaned(input, opt);
    EXPECT_EQ(after.song, before.song);
    EXPECT_EQ(after.messages, before.messages);
    EXPECT_NE(after.messages.find("GS reset was inserted"), std::string::npos) << after.messages;
    EXPECT_NE(after.log.find("no room for the lead-in: the song would end past the latest time\n"), std::string::npos)
        << after.log;
    EXPECT_EQ(after.changes.ticks_added, 0u);
}

}  // namespace
