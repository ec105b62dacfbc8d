// -Sc: a format-0 song, a track that mixes channels, or a tempo change or
// time signature outside the first track is rewritten into the shape the
// filters take, through a temporary file of its own; and a song wrapped in
// a RIFF "RMID" container is read, with or without -Sc.  Every expected
// song is written out by hand in the form the writer gives (running status,
// the end-of-track at the last event, note-offs as note-ons of velocity 0).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/common.h"
#include "support/fifo_writer.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"
#include "support/song_edit_support.h"

namespace {

namespace fs = std::filesystem;
using kt::banner;
using kt::bytes;
using kt::delta;
using kt::eot;
using kt::raw;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

// Body of an exclusive as kt::sysex takes it: the closing F7 is included, while the F0 and the
// length come from the helper, so it stands in a file as F0 05 7E 7F 09 01 F7. It is no GS Reset,
// so a track that holds it can draw the -Gb insertion without already satisfying it.
const bytes gm_on = {0x7E, 0x7F, 0x09, 0x01, 0xF7};

// Expected standard error: banner, an empty line, then each line with its newline. The console
// gets the stage titles and the closing message, but not the track headings, which go to the log.
std::string console(const std::vector<std::string>& lines) {
    std::string text = banner + "\n\n";
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Expected text of the log file. It has the same frame as console(), but callers also pass the
// track headings and the messages under them. An empty string in the list gives the blank line
// between two stages.
std::string log_of(const std::vector<std::string>& lines) {
    std::string text = banner + "\n\n";
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Temporary files go to "t" in the sandbox, so that one left behind shows
// among the files of the run.
struct split_box : kt::sandbox {
    // The directory has to exist before the first run, since TMP points to it. Empty, it adds no
    // entry to a run's files, so the exact maps below still match; a file left in it would add one
    // and fail them.
    split_box() { make_dir("t"); }
    // Built from the sandbox's own path, so two boxes do not share a temporary directory.
    std::map<std::string, std::string> env() const { return {{"TMP", path() + "/t"}}; }
    // Hides sandbox::run so that plain runs get TMP without asking. Starts that bypass it, through
    // start() or kt::launched, must pass env() themselves, or their temporary files would go
    // elsewhere and escape the checks.
    kt::run_result run(const words& args) const { return sandbox::run(args, env()); }
};

// ---------------------------------------------------------------------------

// One track holding four channels, a tempo map, an exclusive, an F7 packet,
// running status and note-offs of both kinds.
bytes format_0_song() {
    // Channels first appear in the order 2, 1, 10, which is not their numeric order, so the
    // expected tracks show that order of appearance decides. The two raw items carry no status
    // byte and lean on the event just before them: 62 100 continues the note-on of channel 1, 62
    // 64 its note-off. Moving either one would change its meaning.
    return kt::smf(0, 480)
        .track({delta(0), kt::text_meta(0x03, "Song"),
                delta(0), kt::tempo(500000),
                delta(0), kt::meta(0x58, {0x04, 0x02, 0x18, 0x08}),
                delta(0), kt::gs_reset(),
                delta(0), kt::program(1, 5),       // channel 2 comes first
                delta(0), kt::cc(0, 0, 1),         // bank select before its program change
                delta(0), kt::program(0, 16),
                delta(0), kt::cc(9, 7, 100),
                delta(0), kt::on(1, 64, 100),
                delta(0), kt::on(9, 36, 112),
                delta(480), kt::on(0, 60, 100),
                delta(0), raw({62, 100}),          // running status
                delta(0), kt::tempo(600000),
                delta(0), kt::off(1, 64),
                delta(0), kt::off(9, 36),
                delta(0), kt::f7_packet({0x01, 0x02, 0xF7}),
                delta(480), kt::off(0, 60),
                delta(0), raw({62, 64}),
                delta(0), kt::text_meta(0x06, "End"),
                delta(0), eot()})
        .bytes();
}

// Delta times are counted anew within each track. The note-off of channel 2 falls at 480 and
// follows an event at 0, so it gets 83 60 (3 * 128 + 96 = 480), although its delta in the input
// was 0. The chunk lengths include the end-of-track: for channel 2 that is 3 + 4 + 4 + 4 = 15, or
// 0F. The header counts four tracks, the conductor and three channels.
const bytes format_0_split = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 4, 0x01, 0xE0,
    // the conductor: every event of no channel, in its order
    'M', 'T', 'r', 'k', 0, 0, 0, 0x3E,
    0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
    0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
    0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
    0x83, 0x60, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,
    0x00, 0xF7, 0x03, 0x01, 0x02, 0xF7,
    0x83, 0x60, 0xFF, 0x06, 0x03, 'E', 'n', 'd',
    0x00, 0xFF, 0x2F, 0x00,
    // channel 2
    'M', 'T', 'r', 'k', 0, 0, 0, 0x0F,
    0x00, 0xC1, 0x05,
    0x00, 0x91, 0x40, 0x64,
    0x83, 0x60, 0x40, 0x00,
    0x00, 0xFF, 0x2F, 0x00,
    // channel 1
    'M', 'T', 'r', 'k', 0, 0, 0, 0x1A,
    0x00, 0xB0, 0x00, 0x01,
    0x00, 0xC0, 0x10,
    0x83, 0x60, 0x90, 0x3C, 0x64,
    0x00, 0x3E, 0x64,
    0x83, 0x60, 0x3C, 0x00,
    0x00, 0x3E, 0x00,
    0x00, 0xFF, 0x2F, 0x00,
    // channel 10
    'M', 'T', 'r', 'k', 0, 0, 0, 0x10,
    0x00, 0xB9, 0x07, 0x64,
    0x00, 0x99, 0x24, 0x70,
    0x83, 0x60, 0x24, 0x00,
    0x00, 0xFF, 0x2F, 0x00,
};

// Checks the whole result of a split at once: status, both output streams, the song and the log.
TEST(split_channels, FormatZeroBecomesAConductorAndOneTrackPerChannel) {
    split_box box;
    box.write("in.mid", format_0_song());
    // No filter is asked for, so whatever differs between input and output comes from the split
    // and from the writer's canonical form.
    const kt::run_result r = box.run({"-Sc", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // The split has a title of its own and is not counted as a pass; the work after it is still
    // called pass 1.
    EXPECT_EQ(r.err, console({"<<<<<  Split  >>>>>", "<<<<<  Pass 1  >>>>>", "Completed."}));
    // Comparing the complete map also proves that the input is unchanged and that no temporary
    // file is left in "t".
    EXPECT_EQ(r.files, (file_map{{"in.mid", format_0_song()},
                                 {"out.mid", format_0_split},
                                 {"out.LOG", kt::as_bytes(log_of({
                                                 "<<<<<  Split  >>>>>",
                                                 "***** Track 01 *****",
                                                 "          : split: conductor -> track 01, channel 2 -> track 02, "
                                                 "channel 1 -> track 03, channel 10 -> track 04",
                                                 "",
                                                 "<<<<<  Pass 1  >>>>>",
                                                 "***** Track 01 *****",
                                                 "***** Track 02 *****",
                                                 "***** Track 03 *****",
                                                 "***** Track 04 *****",
                                                 "Completed.",
                                             }))}}))
        << kt::hex(r.files.count("out.mid") != 0 ? r.files.at("out.mid") : bytes{});

    // What it makes is a song kelvo takes as it is.
    const kt::run_result again = box.run({"out.mid", "again.mid"});
    // This run goes without -Sc: the result must pass the checks that refuse the original song,
    // and since it is canonical already it must come out unchanged.
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.files.at("again.mid"), format_0_split);
}

// The same kinds of song that -Sc rewrites must still be refused without it, so the split cannot
// switch itself on.
TEST(split_channels, WithoutTheOptionEveryRefusalStays) {
    // One song the program refuses, with the exact text it writes to standard output for it.
    struct refusal {
        std::string name;
        bytes song;
        std::string out;
    };
    // The time in a message is that of the event that breaks the rule, right-aligned to ten
    // columns. With two channels in a track it is 10, where the second channel first appears, not
    // 0, where the track begins.
    const std::vector<refusal> refusals = {
        {"format 0", format_0_song(), "\nerror: not supported format 0.\n"},
        {"two channels in a track",
         kt::smf(1, 480).track(kt::first_track()).track({delta(0), kt::on(1, 60, 1), delta(10), kt::on(2, 60, 1),
                                                          delta(0), eot()}).bytes(),
         "\n        10: error: multiple channels in a track.\n"},
        {"a tempo change in track 2",
         kt::smf(1, 480).track(kt::first_track()).track({delta(30), kt::tempo(400000), delta(0), eot()}).bytes(),
         "\n        30: error: located bad track: TEMPO CHANGE\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        split_box box;
        box.write("in.mid", c.song);
        const kt::run_result r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        // The refusal must leave no output file, not even a partial one.
        EXPECT_EQ(r.files, (file_map{{"in.mid", c.song}}));
    }
}

// ---------------------------------------------------------------------------

// Track 2 mixes two channels around its name and its exclusives; track 3
// is of one channel and already in the writer's form.
const std::vector<kt::item> mixed_track = {
    delta(0), kt::text_meta(0x03, "Keys"),
    delta(0), kt::sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x00, 0x1A, 0xF7}),
    delta(0), kt::program(0, 0),
    delta(0), kt::program(1, 0x30),
    delta(0), kt::on(0, 60, 100),
    delta(0), raw({62, 100}),
    delta(240), kt::on(1, 67, 80),
    delta(0), raw({69, 80}),
    delta(0), kt::sysex(gm_on),
    delta(240), kt::off(0, 60),
    delta(0), raw({62, 64}),
    delta(0), kt::off(1, 67),
    delta(0), raw({69, 64}),
    delta(0), eot()};

// Must stay in the writer's form, with the note-off as velocity 0 under running status, because a
// later check compares its chunk byte for byte with the output. A note-off written as 82 24 40
// here would be rewritten and break that check.
const std::vector<kt::item> one_channel_track = {
    delta(0), kt::text_meta(0x03, "Bass"),
    delta(0), kt::on(2, 36, 90),
    delta(960), raw({36, 0}),
    delta(0), eot()};

// Holds no channel events, so the split has nothing to separate in it and leaves it as the first
// track.
const std::vector<kt::item> conductor = {
    delta(0), kt::text_meta(0x03, "Cond"),
    delta(0), kt::tempo(500000),
    delta(0), eot()};

// The mixed track stands between two that need no change, so the tests can see both that its
// replacements take its place and that the track behind it moves up by one number.
bytes mixed_song() { return kt::smf(1, 480).track(conductor).track(mixed_track).track(one_channel_track).bytes(); }

// In a format-1 song no conductor track is made. The events of no channel stay with the channel
// that appears first in the mixed track, and the other channel gets a track with nothing but its
// own events.
TEST(split_channels, MixedTrackIsReplacedInItsPlaceByOneTrackPerChannel) {
    // The exclusive at 240 falls between the notes and the note-offs of the first channel, so 90
    // has to be written again at 480. The second channel's track has no such event, and there one
    // 91 covers both notes and both note-offs. In each track the note-offs come 240 ticks after
    // the event before them.
    const bytes expected =
        kt::smf(1, 480)
            .track(conductor)
            // The first channel, with the name and the exclusives.
            .track({delta(0), kt::text_meta(0x03, "Keys"),
                    delta(0), kt::sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x00, 0x1A, 0xF7}),
                    delta(0), raw({0xC0, 0x00}),
                    delta(0), raw({0x90, 60, 100}),
                    delta(0), raw({62, 100}),
                    delta(240), kt::sysex(gm_on),
                    delta(240), raw({0x90, 60, 0}),
                    delta(0), raw({62, 0}),
                    delta(0), eot()})
            .track({delta(0), raw({0xC1, 0x30}),
                    delta(240), raw({0x91, 67, 80}),
                    delta(0), raw({69, 80}),
                    delta(240), raw({67, 0}),
                    delta(0), raw({69, 0}),
                    delta(0), eot()})
            .track(one_channel_track)
            .bytes();
    split_box box;
    box.write("in.mid", mixed_song());
    const kt::run_result r = box.run({"-Sc", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.files.at("out.mid"), expected) << kt::hex(r.files.at("out.mid"));
    // The split numbers tracks as the input has them, pass 1 as the rewritten song does. The bass
    // is therefore track 03 in the first part and track 04 in the second.
    EXPECT_EQ(kt::text(r.files.at("out.LOG")), log_of({
                                                   "<<<<<  Split  >>>>>",
                                                   "***** Track 01 *****",
                                                   "***** Track 02 *****",
                                                   "          : split: channel 1 -> track 02, channel 2 -> track 03",
                                                   "***** Track 03 *****",
                                                   "",
                                                   "<<<<<  Pass 1  >>>>>",
                                                   "***** Track 01 *****",
                                                   "***** Track 02 *****",
                                                   "***** Track 03 *****",
                                                   "***** Track 04 *****",
                                                   "Completed.",
                                               }));
    // A song of just the untouched track, used for its chunk. The file header is 14 bytes (4 for
    // the name, 4 for the length, 6 of data), so what follows it is the chunk with its own 8-byte
    // head, 28 bytes here.
    const bytes left_alone = kt::smf(1, 480).track(one_channel_track).bytes();
    const bytes& out = r.files.at("out.mid");
    // The track is last in the output, so the tail of the file is its chunk. The cast makes the
    // distance signed for the iterator arithmetic.
    EXPECT_EQ(bytes(out.end() - static_cast<long>(left_alone.size() - 14), out.end()),
              bytes(left_alone.begin() + 14, left_alone.end()));
}

// Here the first track itself is mixed. It must remain the conductor, so its first channel stays
// in it beside the tempo, and the second channel is inserted as track 2, ahead of the old track 2.
TEST(split_channels, MixedFirstTrackKeepsItsFirstChannelWithTheConductorEvents) {
    // The text event stands behind the notes of both channels. It goes with channel 4, the first
    // to appear, although the note just before it is of channel 5.
    const bytes input = kt::smf(1, 96)
                            .track({delta(0), kt::tempo(500000),
                                    delta(0), kt::on(3, 50, 1),
                                    delta(0), kt::on(4, 50, 1),
                                    delta(0), kt::text_meta(0x01, "x"),
                                    delta(10), kt::on(3, 50, 0),
                                    delta(0), kt::on(4, 50, 0),
                                    delta(0), eot()})
                            .track(kt::first_track())
                            .bytes();
    // The text event ends running status in the first track, so 93 is repeated at tick 10. The
    // track split off has no meta event between its note and its note-off, and 50 0 follows
    // without a status.
    const bytes expected = kt::smf(1, 96)
                               .track({delta(0), kt::tempo(500000),
                                       delta(0), raw({0x93, 50, 1}),
                                       delta(0), kt::text_meta(0x01, "x"),
                                       delta(10), raw({0x93, 50, 0}),
                                       delta(0), eot()})
                               .track({delta(0), raw({0x94, 50, 1}), delta(10), raw({50, 0}), delta(0), eot()})
                               .track(kt::first_track())
                               .bytes();
    split_box box;
    box.write("in.mid", input);
    const kt::run_result r = box.run({"-Sc", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files.at("out.mid"), expected) << kt::hex(r.files.at("out.mid"));
    // The match runs on into the blank line after track 02, which ends the split's part of the
    // log. This pins that the second track has no split line of its own. Messages count channels
    // from 1, so index 3 is channel 4.
    EXPECT_NE(kt::text(r.files.at("out.LOG")).find("***** Track 01 *****\n"
                                                   "          : split: channel 4 -> track 01, channel 5 -> track 02\n"
                                                   "***** Track 02 *****\n\n"),
              std::string::npos)
        << kt::text(r.files.at("out.LOG"));
}

// With nothing to separate or move, the split must add no track and change no event. The equality
// also needs the three input tracks to be in canonical form, since the writer would otherwise
// rewrite them.
TEST(split_channels, SongThatNeedsNoChangeComesBackByteForByte) {
    const bytes song = kt::smf(1, 480).track(conductor).track(one_channel_track).track(kt::second_track()).bytes();
    split_box box;
    box.write("in.mid", song);
    const kt::run_result r = box.run({"-Sc", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files.at("out.mid"), song);
    // The split still goes through every track and logs its heading; the absence of any line
    // beneath a heading is what says that the track was left alone.
    EXPECT_EQ(kt::text(r.files.at("out.LOG")),
              log_of({"<<<<<  Split  >>>>>", "***** Track 01 *****", "***** Track 02 *****", "***** Track 03 *****", "",
                      "<<<<<  Pass 1  >>>>>", "***** Track 01 *****", "***** Track 02 *****", "***** Track 03 *****",
                      "Completed."}));
}

// ---------------------------------------------------------------------------

// Tempo changes and a time signature in tracks 3 and 4; the first track has
// a tempo change of its own at 1920.
bytes misplaced_tempo_song() {
    // Three tracks have conductor events at 1920: the first its own tempo, the third a time
    // signature and a tempo (480 + 1440), the fourth a tempo. That makes the order among events of
    // equal time visible. The tempo at 480 tests the other case, insertion ahead of an event the
    // first track already has.
    return kt::smf(1, 480)
        .track({delta(0), kt::text_meta(0x03, "Cond"),
                delta(0), kt::tempo(500000),
                delta(0), kt::meta(0x58, {0x04, 0x02, 0x18, 0x08}),
                delta(1920), kt::tempo(400000),
                delta(0), eot()})
        .track(kt::first_track())
        .track({delta(0), kt::on(1, 64, 90),
                delta(480), kt::tempo(300000),
                delta(1440), kt::meta(0x58, {0x03, 0x02, 0x18, 0x08}),
                delta(0), kt::tempo(450000),
                delta(0), kt::on(1, 64, 0),
                delta(0), eot()})
        .track({delta(1920), kt::tempo(350000), delta(0), kt::on(2, 40, 1), delta(1), kt::on(2, 40, 0), delta(0), eot()})
        .bytes();
}

// Moved events keep their absolute time. At equal times the first track's own events come first,
// then those of the other tracks by track number, and within one track in their old order.
TEST(split_channels, TempoChangeOutsideTheFirstTrackMovesThereAtItsTime) {
    // Taking events out joins the delta times around them. In track 3 the note-off came after 480
    // + 1440 ticks with meta events in between; now one delta of 1920 leads to it, and since
    // nothing interrupts running status any more, 64 0 needs no 91.
    const bytes expected =
        kt::smf(1, 480)
            .track({delta(0), kt::text_meta(0x03, "Cond"),
                    delta(0), kt::tempo(500000),
                    delta(0), kt::meta(0x58, {0x04, 0x02, 0x18, 0x08}),
                    delta(480), kt::tempo(300000),                        // from track 3, before the track's own
                    delta(1440), kt::tempo(400000),                       // the first track's own event of 1920
                    delta(0), kt::meta(0x58, {0x03, 0x02, 0x18, 0x08}),  // then track 3's, in their order
                    delta(0), kt::tempo(450000),
                    delta(0), kt::tempo(350000),                          // then track 4's
                    delta(0), eot()})
            .track(kt::first_track())
            .track({delta(0), raw({0x91, 64, 90}), delta(1920), raw({64, 0}), delta(0), eot()})
            .track({delta(1920), raw({0x92, 40, 1}), delta(1), raw({40, 0}), delta(0), eot()})
            .bytes();
    split_box box;
    box.write("in.mid", misplaced_tempo_song());

    // Without -Sc the same song is refused at the first misplaced event in reading order, the
    // tempo of track 3 at 480.
    kt::run_result r = box.run({"-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n       480: error: located bad track: TEMPO CHANGE\n");

    r = box.run({"-Sc", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.files.at("out.mid"), expected) << kt::hex(r.files.at("out.mid"));
    // Each move is logged under the track the event came from, at its absolute time and in reading
    // order. BEAT CHANGE is the log's name for a time signature.
    EXPECT_EQ(kt::text(r.files.at("out.LOG")), log_of({
                                                   "<<<<<  Split  >>>>>",
                                                   "***** Track 01 *****",
                                                   "***** Track 02 *****",
                                                   "***** Track 03 *****",
                                                   "       480: TEMPO CHANGE moved to track 01",
                                                   "      1920: BEAT CHANGE moved to track 01",
                                                   "      1920: TEMPO CHANGE moved to track 01",
                                                   "***** Track 04 *****",
                                                   "      1920: TEMPO CHANGE moved to track 01",
                                                   "",
                                                   "<<<<<  Pass 1  >>>>>",
                                                   "***** Track 01 *****",
                                                   "***** Track 02 *****",
                                                   "***** Track 03 *****",
                                                   "***** Track 04 *****",
                                                   "Completed.",
                                               }));
}

// ---------------------------------------------------------------------------

// Format 0 through -Fr, -Et and -Gb in two passes: channel 3 holds only a
// controller (-Et drops its track), channel 1 repeats its volume (-Fr drops
// it), and the conductor, the first track with an exclusive, gets the GS
// Reset.
TEST(split_channels, SplitSongGoesThroughTheFiltersInTwoPasses) {
    // Channels appear in the order 1, 3, 2, so channel 3 gets track 03 and its removal leaves a
    // gap before the track of channel 2. The exclusive lies at 480, far enough from the GS Reset
    // at 0 that no warning about room is expected.
    const bytes input = kt::smf(0, 480)
                            .track({delta(0), kt::text_meta(0x03, "Mix"),
                                    delta(0), kt::tempo(500000),
                                    delta(0), kt::program(0, 5),
                                    delta(0), kt::cc(0, 7, 100),
                                    delta(0), kt::cc(2, 10, 64),
                                    delta(0), kt::on(1, 60, 100),
                                    delta(480), kt::sysex(gm_on),
                                    delta(0), kt::cc(0, 7, 100),
                                    delta(0), kt::on(0, 64, 100),
                                    delta(480), kt::off(1, 60),
                                    delta(0), kt::off(0, 64),
                                    delta(0), eot()})
                            .bytes();
    // The repeated volume at 480 is gone, and the note behind it takes over its delta time: 83 60
    // before 90 40 64. The conductor is 7 + 7 + 13 + 9 + 4 = 40 bytes long, hex 28, of which 13
    // are the inserted GS Reset. The header counts three tracks, because one of the four was
    // dropped.
    const bytes expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xE0,
        'M', 'T', 'r', 'k', 0, 0, 0, 0x28,
        0x00, 0xFF, 0x03, 0x03, 'M', 'i', 'x',
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
        0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
        0x83, 0x60, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
        0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 0x14,
        0x00, 0xC0, 0x05,
        0x00, 0xB0, 0x07, 0x64,
        0x83, 0x60, 0x90, 0x40, 0x64,
        0x83, 0x60, 0x40, 0x00,
        0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 0x0C,
        0x00, 0x91, 0x3C, 0x64,
        0x87, 0x40, 0x3C, 0x00,
        0x00, 0xFF, 0x2F, 0x00,
    };
    split_box box;
    box.write("in.mid", input);
    // Four options joined behind a single dash must act like four separate ones.
    const kt::run_result r = box.run({"-ScFrEtGb", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // -Gb is an edit of pass 2, so a third stage follows the split and pass 1.
    EXPECT_EQ(r.err, console({"<<<<<  Split  >>>>>", "<<<<<  Pass 1  >>>>>", "<<<<<  Pass 2  >>>>>", "Completed."}));
    // Pass 2 numbers the tracks that pass 1 kept: the track of channel 2 is 04 in pass 1 and 03 in
    // pass 2. A log of two passes also has a blank line before the closing message, which a log of
    // one pass lacks.
    EXPECT_EQ(r.files, (file_map{{"in.mid", input},
                                 {"out.mid", expected},
                                 {"out.LOG", kt::as_bytes(log_of({
                                                 "<<<<<  Split  >>>>>",
                                                 "***** Track 01 *****",
                                                 "          : split: conductor -> track 01, channel 1 -> track 02, "
                                                 "channel 3 -> track 03, channel 2 -> track 04",
                                                 "",
                                                 "<<<<<  Pass 1  >>>>>",
                                                 "***** Track 01 *****",
                                                 "***** Track 02 *****",
                                                 "       480: VOLUME               = 64H",
                                                 "***** Track 03 *****",
                                                 "track truncated",
                                                 "***** Track 04 *****",
                                                 "",
                                                 "<<<<<  Pass 2  >>>>>",
                                                 "***** Track 01 *****",
                                                 "         0: insert GS Reset",
                                                 "***** Track 02 *****",
                                                 "***** Track 03 *****",
                                                 "",
                                                 "Completed.",
                                             }))}}))
        << kt::hex(r.files.count("out.mid") != 0 ? r.files.at("out.mid") : bytes{});
}

// Covers the two ways to run without naming a separate output file: replacing the input, and
// reading and writing standard streams.
TEST(split_channels, ReplacesTheInputInBackupModeAndWorksAsAFilter) {
    split_box box;
    box.write("song.mid", format_0_song());
    kt::run_result r = box.run({"-Sc", "song.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The song under the input's name is now the split one, and the exact map shows that no other
    // file stays beside it.
    EXPECT_EQ(r.files, (file_map{{"song.mid", format_0_split}}));

    // The run above replaced the file, so the format-0 song has to be put back before it can serve
    // as input again.
    box.write("song.mid", format_0_song());
    kt::launch_options launch;
    launch.input_file = "song.mid";
    launch.output_pipe = true;
    // This start does not go through split_box::run, so TMP has to be handed over here.
    launch.env = box.env();
    r = kt::launched(box, {"-Sc", "-", "-"}, launch).wait();
    // Standard output carries the song itself in this mode, so a failure prints standard error
    // instead.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kt::as_bytes(r.out), format_0_split);
    EXPECT_EQ(r.files, (file_map{{"song.mid", format_0_song()}}));
}

// ---------------------------------------------------------------------------

TEST(split_channels, FatalErrorLeavesOnlyTheInput) {
    struct fatal {
        std::string name;
        bytes song;
        std::string out;
    };
    // In the division E728 the top bit is set, which marks SMPTE time instead of ticks per quarter
    // note. The last case has a tempo of two bytes where three are required; the split moves it
    // without checking its length, and pass 1 reports it at 240, the time it had in its old track.
    const std::vector<fatal> cases = {
        {"format 0 of two tracks", kt::smf(0, 480).track(kt::first_track()).track(kt::second_track()).bytes(),
         "\nerror: format 0 with 2 tracks.\n"},
        {"format 2", kt::smf(2, 480).track(kt::first_track()).bytes(), "\nerror: not supported format 2.\n"},
        {"SMPTE division", kt::smf(0, 0xE728).track(kt::first_track()).bytes(),
         "\nerror: SMPTE division is not supported.\n"},
        // In the split: the header announces a track that is not there.
        {"missing track", kt::smf(1, 480).track(mixed_track).tracks_field(2).bytes(), "\nerror: unexpected EOF.\n"},
        // In pass 1, on the rewritten song: a broken tempo change that the
        // split moved into the first track.
        {"broken tempo change",
         kt::smf(1, 480).track(mixed_track).track({delta(240), kt::meta(0x51, {0x07, 0xA1}), delta(0), eot()}).bytes(),
         "\n       240: error: bad format: TEMPO CHANGE\n"},
    };
    for (const auto& c : cases) {
        // The three forms are one pass into a new file, two passes into a new file, and
        // replacement of the input. In the last one the input must survive because the result
        // takes its place only after success.
        for (const words& args : {words{"-Sc", "in.mid", "out.mid"}, words{"-Sc", "-Gb", "in.mid", "out.mid"},
                                  words{"-Sc", "in.mid"}}) {
            SCOPED_TRACE(c.name + " / " + ::testing::PrintToString(args));
            // A fresh sandbox for each combination, so that a file left by one run cannot be taken
            // for the work of another.
            split_box box;
            box.write("in.mid", c.song);
            const kt::run_result r = box.run(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.files, (file_map{{"in.mid", c.song}}));
        }
    }
}

// 4096 tracks of 16 channels each would make 65536 tracks; one channel
// fewer in the first track makes 65535, which the header can count.
TEST(split_channels, MoreThan65535TracksAreRefused) {
    // Builds 4096 tracks with a velocity-0 note on each channel, all at tick 0. The parameter sets
    // the channels of the first track alone, so 15 gives 15 + 4095 * 16 = 65535 tracks after the
    // split.
    const auto song = [](int first_track_channels) {
        kt::smf s(1, 480);
        for (int t = 0; t < 4096; ++t) {
            std::vector<kt::item> items;
            for (int c = 0; c < (t == 0 ? first_track_channels : 16); ++c) {
                items.push_back(delta(0));
                items.push_back(kt::on(c, 60, 0));
            }
            items.push_back(delta(0));
            items.push_back(eot());
            s.track(items);
        }
        return s.bytes();
    };
    split_box box;
    box.write("in.mid", song(16));
    kt::run_result r = box.run({"-Sc", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nerror: too many tracks after the split (more than 65535).\n");
    // The refusal leaves no partial output, although the input itself was well formed.
    EXPECT_EQ(r.files, (file_map{{"in.mid", song(16)}}));

    box.write("in.mid", song(15));
    r = box.run({"-Sc", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    const bytes& out = r.files.at("out.mid");
    // Stops the test before the header bytes are indexed if the output is shorter than a header.
    ASSERT_GE(out.size(), 14u);
    // Bytes 10 and 11 are the track count, high byte first; FF FF is 65535, the largest value they
    // hold.
    EXPECT_EQ(out[10], 0xFF);
    EXPECT_EQ(out[11], 0xFF);
    // Each chunk takes 16 bytes: 8 of head, 4 for the delta and the note, 4 for the end-of-track.
    // The total is 14 + 1048560 = 1048574 bytes.
    EXPECT_EQ(out.size(), 14 + 65535 * 16u);  // each chunk a note and its end
}

// The split's temporary file lives, owner-only, in TMP while the run does;
// an interrupt in the split removes it with the output.
TEST(split_channels, InterruptInTheSplitRemovesItsTemporaryFile) {
    // The input is a FIFO, so the test decides how far the program can read. It holds the split in
    // the middle of a track for as long as the checks take, without depending on timing.
    split_box box;
    const std::string fifo = box.path() + "/in.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Started before the writer is opened, because the write end of a FIFO needs a reader at the
    // other end.
    kt::running run = box.start({"-Sc", "-L", "in.mid", "out.mid"}, box.env());
    // Has to stay open until the run is over: with the write end closed the program would meet the
    // end of the file instead of waiting for more.
    kt::fifo_writer writer(fifo);
    ASSERT_TRUE(writer.is_open());
    const bytes all = mixed_song();
    // The 14-byte file header, the 8-byte chunk head and 10 bytes of the conductor: its name event
    // of 8 bytes, then the delta and FF of the tempo event. The program is left waiting inside an
    // event of track 01.
    ASSERT_TRUE(writer.write(bytes(all.begin(), all.begin() + 14 + 8 + 10)));

    std::vector<kt::held_file> seen;
    // The moment at which the program creates its temporary file is not known from outside, so the
    // test polls every 5 ms and gives up after 10 seconds. The steady clock keeps the limit right
    // if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        seen = kt::files_held_in(run.pid(), box.path() + "/t");
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Exactly one file, and a stop here if there is none, since the lines below index the first
    // entry.
    ASSERT_EQ(seen.size(), 1u);
    const std::string leaf = fs::path(seen[0].path).filename().string();
    // Two kinds of temporary file are accepted: one without a name in the directory, or one whose
    // name begins with the fixed prefix. rfind with position 0 tests just the start of the name.
    EXPECT_TRUE(seen[0].unnamed || leaf.rfind("@KLVTMP@", 0) == 0) << seen[0].path;
    EXPECT_EQ(seen[0].mode, 0600u);

    // The signal must arrive while the program waits for input. Sent earlier, it could hit a
    // different point of the split and give a different log.
    ASSERT_TRUE(kt::wait_until_blocked(run.pid()));  // on the rest of the song
    run.signal(SIGINT);
    const kt::run_result r = run.wait();
    // An interrupt has its own exit status, 3, apart from the 2 of a fatal error.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "\nTerminated by user.\n");
    // The log is kept and closed with the reason, while out.mid and the temporary file are gone.
    // The FIFO is not listed among the files of the run, so in.mid does not appear.
    EXPECT_EQ(r.files, (file_map{{"out.LOG", kt::as_bytes(log_of({"<<<<<  Split  >>>>>", "***** Track 01 *****",
                                                                    "Terminated by user."}))}}));
}

// ---------------------------------------------------------------------------

void put_le32(bytes& out, std::uint32_t value) {
    // RIFF stores its lengths low byte first, unlike the song inside it, which has the high byte
    // first. A length of 5 becomes 05 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// "RIFF", its length, "RMID", then chunks: a list before the data, the
// song (padded to an even length), and an information list after it.
bytes rmid(const bytes& song, const std::string& form = "RMID") {
    // The body starts with the form name because the outer length counts it along with the chunks,
    // but not the word RIFF or the length field itself.
    bytes body = kt::as_bytes(form);
    // Appends type, length, data and padding. The length is that of the data without the padding
    // byte, so a reader has to skip one byte more after an odd chunk.
    const auto chunk = [&body](const std::string& type, const bytes& data) {
        const bytes t = kt::as_bytes(type);
        body.insert(body.end(), t.begin(), t.end());
        put_le32(body, static_cast<std::uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        if (data.size() % 2 != 0) body.push_back(0);
    };
    // Five bytes, an odd length on purpose: a reader that forgets the padding would look for the
    // data chunk one byte too early.
    chunk("LIST", kt::as_bytes("DISP!"));
    chunk("data", song);
    chunk("LIST", kt::as_bytes("INFOINAM\x04\0\0\0Song"));
    bytes out = kt::as_bytes("RIFF");
    put_le32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Runs three times in one sandbox: the container without -Sc, with -Sc around a format-0 song, and
// with a surplus byte in the data chunk. In each case the output is a bare song, without the
// container.
TEST(split_channels, RiffContainerIsReadAndAPlainSongWritten) {
    split_box box;
    box.write("in.rmi", rmid(kt::two_track_song()));
    kt::run_result r = box.run({"-L", "in.rmi", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // A run of one pass without the split prints no stage title, so the note about the header is
    // followed directly by the closing message.
    EXPECT_EQ(r.err, banner + "\n\nSkip RIFF header.\n\nCompleted.\n");
    EXPECT_EQ(kt::text(r.files.at("out.LOG")),
              banner + "\n\nSkip RIFF header.\n\n***** Track 01 *****\n***** Track 02 *****\nCompleted.\n");
    EXPECT_EQ(r.files.at("out.mid"), kt::two_track_song());

    // With the split, and a format-0 song inside.
    box.write("in.rmi", rmid(format_0_song()));
    // out.mid exists from the run above, hence --overwrite here and in the next run.
    r = box.run({"-Sc", "--overwrite", "in.rmi", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, banner + "\n\nSkip RIFF header.\n\n<<<<<  Split  >>>>>\n<<<<<  Pass 1  >>>>>\n"
                              "Completed.\n");
    EXPECT_EQ(r.files.at("out.mid"), format_0_split);

    // Inside the data chunk, a byte after the song is one too many; the
    // container's own chunks after it are not.
    bytes song_and_more = kt::two_track_song();
    // The byte is added before wrapping, so the data chunk's length counts it. Padding, by
    // contrast, lies outside that length and raises no warning, nor does the list that follows the
    // song.
    song_and_more.push_back(0);
    box.write("in.rmi", rmid(song_and_more));
    r = box.run({"--overwrite", "in.rmi", "out.mid"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The surplus is a warning and not an error: the message goes to standard output, the status
    // stays 0, and the song is written without the extra byte.
    EXPECT_EQ(r.out, "\nwarning: unexpected byte(s) after valid datum...truncated.\n");
    EXPECT_EQ(r.files.at("out.mid"), kt::two_track_song());
}

TEST(split_channels, OtherRiffFormsAreUnknownHeaders) {
    // Three ways to fail: a RIFF file of another form around a good song, the right form with a
    // data chunk that does not begin with a song header, and a first word that merely resembles
    // RIFF.
    const std::vector<std::pair<bytes, std::string>> cases = {
        {rmid(kt::two_track_song(), "WAVE"), "\nerror: unknown header.\n"},
        {rmid(kt::as_bytes("RIFF and no song")), "\nerror: unknown header.\n"},
        // Not RIFF after all: as before, any first byte but M begins a
        // MacBinary header, which this file is too short for.
        {kt::as_bytes("RIFX and a few bytes"), "\nerror: unexpected EOF.\n"},
    };
    for (const auto& [input, out] : cases) {
        split_box box;
        box.write("in.rmi", input);
        const kt::run_result r = box.run({"in.rmi", "out.mid"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, out);
        // The input is the one file left; a header that is not recognized must not leave an output
        // behind.
        EXPECT_EQ(r.files, (file_map{{"in.rmi", input}}));
    }
}

}  // namespace
