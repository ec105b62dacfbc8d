// One song through every filter at once (-Fe -Ft -Fr -Rp, and with -Fr2),
// its output and log written out by hand, byte by byte and line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"

namespace {

using kt::bytes;
using kt::operator+;

// Division 480.  Track 1 holds the song's name, tempo and time signature,
// track 2 a piano on channel 2, track 3 drums on channel 10.
bytes song() {
    // Each event opens with a delta time in base 128, the top bit saying that another byte
    // follows: 87 40 is 7 * 128 + 64 = 960 and 8F 00 is 15 * 128 = 1920. The ticks in the side
    // comments are the running sums, so changing one delta moves every later event of the track,
    // and with it the ticks in both expected logs.
    const bytes conductor = {
        0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // 500000
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,  // 4/4
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,        // 600000 at the same tick
        0x87, 0x40, 0xFF, 0x01, 0x04, 'n', 'o', 't', 'e',  // 960: text
        0x00, 0xFF, 0x06, 0x01, 'A',                     // 960: marker
        0x87, 0x40, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,  // 1920: 4/4 again
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,        // 1920: 600000 again
        0x8F, 0x00, 0xFF, 0x59, 0x02, 0x02, 0x00,        // 3840: key signature
        0x81, 0x20, 0xFF, 0x2F, 0x00,                    // 4000
    };
    // Every channel message here carries its status byte, even where it repeats the one before, so
    // the running status in the expected bytes comes from the program and not from the input. The
    // note-off is a real 81 3C 40 and has to come out as a note-on with velocity 0. The length
    // after F0 counts the closing F7: 0A for the ten bytes from 41 to F7.
    const bytes piano = {
        0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o',
        0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,  // GS Reset
        0x00, 0xB1, 0x07, 0x64,                          // volume
        0x00, 0xB1, 0x0A, 0x3F,                          // pan 63
        0x00, 0xB1, 0x65, 0x00,                          // RPN 0 0
        0x00, 0xB1, 0x64, 0x00,
        0x00, 0xB1, 0x06, 0x02,                          // data entry
        0x00, 0xB1, 0x07, 0x70,                          // volume again at 0
        0x0A, 0x91, 0x3C, 0x64,                          // 10
        0x5A, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7,  // 100: XG on
        0x81, 0x0C, 0x81, 0x3C, 0x40,                    // 240: note-off
        0x00, 0xB1, 0x07, 0x70,                          // 240: volume repeated
        0x00, 0xFF, 0x05, 0x02, 'l', 'a',                // 240: lyric
        0x81, 0x70, 0xE1, 0x00, 0x40,                    // 480: bend 8192
        0x00, 0xE1, 0x00, 0x40,                          // 480: and again
        0x00, 0xB1, 0x40, 0x50,                          // 480: hold 50H
        0x83, 0x60, 0xB1, 0x40, 0x7F,                    // 960: hold 7FH
        0x00, 0xB1, 0x79, 0x00,                          // 960: reset all controllers
        0x00, 0xB1, 0x07, 0x70,                          // 960: volume repeated after it
        0x00, 0xFF, 0x2F, 0x00,
    };
    // The order of the two pans matters: 40H followed by 3FH merges to 3FH, which -Rp then has to
    // bring back to 40H. The byte before the F7 of the GS exclusive is its checksum: 40H + 01H +
    // 30H + 00H = 71H, and 80H - 71H = 0FH, so a change to the address or the data needs a new
    // one.
    const bytes drums = {
        0x00, 0xFF, 0x03, 0x05, 'D', 'r', 'u', 'm', 's',
        0x00, 0xFF, 0x02, 0x03, '(', 'c', ')',           // copyright outside the first track
        0x00, 0xB9, 0x0A, 0x40,                          // pan 64
        0x00, 0xB9, 0x0A, 0x3F,                          // pan 63 at the same tick
        0x00, 0xF7, 0x02, 0x43, 0xF7,                    // F7 packet
        0x05, 0x99, 0x24, 0x64,                          // 5
        0x01, 0x89, 0x24, 0x40,                          // 6: note-off
        0x5E, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7,  // 100: GS
        0x00, 0xD9, 0x20,                                // 100: pressure
        0x0A, 0xD9, 0x20,                                // 110: pressure repeated
        0x0A, 0xFF, 0x06, 0x01, 'B',                     // 120: marker outside the first track
        0x50, 0xFF, 0x2F, 0x00,                          // 200
    };
    // The order of the chunks gives the track numbers 01 to 03 in the console text and the logs,
    // and the header's count has to match the number of chunks.
    return kt::header_chunk(3) + kt::track_chunk(conductor) + kt::track_chunk(piano) + kt::track_chunk(drums);
}

// Both tests share this text because the progress display does not depend on the filter level.
// Each track is read and written once, and a bare carriage return lets one progress message
// overwrite the last; the run of spaces blanks the final one before "Completed." is written. Lines
// end in CR LF here but in a plain LF in the log.
const std::string console = kt::banner + "\r\n\r\n"
                                         "\rReading - Track 01\rWriting - Track 01"
                                         "\rReading - Track 02\rWriting - Track 02"
                                         "\rReading - Track 03\rWriting - Track 03"
                                         "\r                       \rCompleted.\r\n";

// At level 1 a value is compared with the one its channel already has, however much earlier that
// was set, so the volume of 70H at 240 goes. The reset of all controllers at 960 ends that
// comparison: the same 70H right after it is written again.
TEST(FilterSong, EveryFilterAtLevel1) {
    // The chunk lengths are counted by hand and must follow any change to the events: 22H is 34,
    // from 8 + 7 + 8 + 7 + 4 bytes. The delta of a removed event is added to that of the next one
    // kept. With the XG on at 100 gone, the note-off takes 90 + 140 = 230 ticks, written 81 66.
    // The end of track also moves up to the last event left, from 4000 to 3840 in track 1.
    const bytes expected = {
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x03, 0x01, 0xE0,
        // Track 1: the second tempo merged into the first; text, marker and
        // the repeats at 1920 gone.
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x22,
        0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,        // now 600000
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
        0x9E, 0x00, 0xFF, 0x59, 0x02, 0x02, 0x00,        // 3840
        0x00, 0xFF, 0x2F, 0x00,
        // Track 2
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x42,
        0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o',
        0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
        0x00, 0xB1, 0x07, 0x70,                          // the second volume merged into the first
        0x00, 0x0A, 0x40,                                // pan revised
        0x00, 0x65, 0x00,
        0x00, 0x64, 0x00,
        0x00, 0x06, 0x02,
        0x0A, 0x91, 0x3C, 0x64,
        0x81, 0x66, 0x3C, 0x00,                          // 240: note-off as 91 3C 00 after the XG on went
        0x81, 0x70, 0xE1, 0x00, 0x40,                    // 480
        0x00, 0xB1, 0x40, 0x7F,                          // hold normalised
        0x83, 0x60, 0x79, 0x00,                          // 960
        0x00, 0x07, 0x70,                                // kept after the reset
        0x00, 0xFF, 0x2F, 0x00,
        // Track 3
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x28,
        0x00, 0xFF, 0x03, 0x05, 'D', 'r', 'u', 'm', 's',
        0x00, 0xB9, 0x0A, 0x40,                          // one pan, 40H
        0x05, 0x99, 0x24, 0x64,
        0x01, 0x24, 0x00,
        0x5E, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7,
        0x00, 0xD9, 0x20,
        0x00, 0xFF, 0x2F, 0x00,                          // at 100, the last event left
    };
    // A merge gives two lines, the change made to the earlier message and then the value of the
    // message removed. The drum pan shows both filters at work: 40H -> 3FH is the merge, 3FH ->
    // 40H is -Rp, and the last 3FH is the removed message as it was read. Turning hold 50H into
    // 7FH leaves no line, yet the 7FH at 960 is logged as a repeat, so the comparison is made with
    // the normalised value.
    const std::string log =
        kt::banner + "\n"
        "\n"
        "***** Track 01 *****\n"
        "         0: TEMPO CHANGE         =     500000 ->     600000\n"
        "         0: TEMPO CHANGE         =     600000\n"
        "       960: META EVENT: FF 01 .. : useless text\n"
        "       960: META EVENT: FF 06 .. : useless text\n"
        "      1920: BEAT CHANGE          = 04H 02H 18H 08H\n"
        "      1920: TEMPO CHANGE         =     600000\n"
        "***** Track 02 *****\n"
        "         0: PANPOT               = 3FH -> 40H\n"
        "         0: VOLUME               = 64H -> 70H\n"
        "         0: VOLUME               = 70H\n"
        "       100: non-GS exclusive\n"
        "       240: VOLUME               = 70H\n"
        "       240: META EVENT: FF 05 .. : useless text\n"
        "       480: PITCH BEND CHANGE    =  8192\n"
        "       960: HOLD1                = 7FH\n"
        "***** Track 03 *****\n"
        "         0: META EVENT: FF 02 .. : bad location\n"
        "         0: PANPOT               = 40H -> 3FH\n"
        "         0: PANPOT               = 3FH -> 40H\n"
        "         0: PANPOT               = 3FH\n"
        "         0: F7 sysex\n"
        "       110: CHANNEL PRESSURE     = 20H\n"
        "       120: META EVENT: FF 06 .. : bad location\n"
        "Completed.\n";

    kt::sandbox box;
    box.write("in.mid", song());
    // -L asks for the log, which takes its name from the output file: out.mid gives out.LOG.
    const auto r = box.run({"-Fe", "-Ft", "-Fr", "-Rp", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    // The progress text belongs on standard error, so standard output has to stay empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, console);
    // at() throws on a missing key, so the file's presence is asserted before its bytes are read.
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(expected));
    ASSERT_EQ(r.files.count("out.LOG"), 1u);
    EXPECT_EQ(kt::text(r.files.at("out.LOG")), log);
    EXPECT_EQ(r.files.at("in.mid"), song());
    // The three are in.mid, out.mid and out.LOG; a working file left behind would make a fourth.
    EXPECT_EQ(r.files.size(), 3u);
}

// The chunk lengths grow by exactly what stays. Track 1 gains the time signature (9 bytes) and
// tempo (7) at 1920, 22H to 32H. Track 2 gains 4 bytes for the volume at 240, which needs its B1
// again after the note, and 3 at 960, 42H to 49H. Track 3 gains the two bytes 0A 20, a pressure in
// running status, 28H to 2AH.
TEST(FilterSong, EveryFilterAtLevel2) {
    // Level 2 merges at one tick only: the repeats at later ticks stay.
    const bytes expected = {
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x03, 0x01, 0xE0,
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x32,
        0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
        0x8F, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,  // 1920
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,
        0x8F, 0x00, 0xFF, 0x59, 0x02, 0x02, 0x00,        // 3840
        0x00, 0xFF, 0x2F, 0x00,
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x49,
        0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o',
        0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
        0x00, 0xB1, 0x07, 0x70,
        0x00, 0x0A, 0x40,
        0x00, 0x65, 0x00,
        0x00, 0x64, 0x00,
        0x00, 0x06, 0x02,
        0x0A, 0x91, 0x3C, 0x64,
        0x81, 0x66, 0x3C, 0x00,
        0x00, 0xB1, 0x07, 0x70,                          // 240: the repeat stays
        0x81, 0x70, 0xE1, 0x00, 0x40,
        0x00, 0xB1, 0x40, 0x7F,
        0x83, 0x60, 0x40, 0x7F,                          // 960: so does this one
        0x00, 0x79, 0x00,
        0x00, 0x07, 0x70,
        0x00, 0xFF, 0x2F, 0x00,
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x2A,
        0x00, 0xFF, 0x03, 0x05, 'D', 'r', 'u', 'm', 's',
        0x00, 0xB9, 0x0A, 0x40,
        0x05, 0x99, 0x24, 0x64,
        0x01, 0x24, 0x00,
        0x5E, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7,
        0x00, 0xD9, 0x20,
        0x0A, 0x20,                                      // 110
        0x00, 0xFF, 0x2F, 0x00,
    };
    // Five lines of the level 1 log are absent, one for each repeat kept: the time signature and
    // tempo at 1920, the volume at 240, the hold at 960 and the pressure at 110. The bend at 480
    // is still logged because both of its messages stand at the same tick.
    const std::string log =
        kt::banner + "\n"
        "\n"
        "***** Track 01 *****\n"
        "         0: TEMPO CHANGE         =     500000 ->     600000\n"
        "         0: TEMPO CHANGE         =     600000\n"
        "       960: META EVENT: FF 01 .. : useless text\n"
        "       960: META EVENT: FF 06 .. : useless text\n"
        "***** Track 02 *****\n"
        "         0: PANPOT               = 3FH -> 40H\n"
        "         0: VOLUME               = 64H -> 70H\n"
        "         0: VOLUME               = 70H\n"
        "       100: non-GS exclusive\n"
        "       240: META EVENT: FF 05 .. : useless text\n"
        "       480: PITCH BEND CHANGE    =  8192\n"
        "***** Track 03 *****\n"
        "         0: META EVENT: FF 02 .. : bad location\n"
        "         0: PANPOT               = 40H -> 3FH\n"
        "         0: PANPOT               = 3FH -> 40H\n"
        "         0: PANPOT               = 3FH\n"
        "         0: F7 sysex\n"
        "       120: META EVENT: FF 06 .. : bad location\n"
        "Completed.\n";

    kt::sandbox box;
    box.write("in.mid", song());
    // Apart from -Fr2 the options are those of the level 1 test, so any difference between the two
    // expected results comes from the level alone.
    const auto r = box.run({"-Fe", "-Ft", "-Fr2", "-Rp", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, console);
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(expected));
    ASSERT_EQ(r.files.count("out.LOG"), 1u);
    EXPECT_EQ(kt::text(r.files.at("out.LOG")), log);
    EXPECT_EQ(r.files.at("in.mid"), song());
    EXPECT_EQ(r.files.size(), 3u);
}

}  // namespace
