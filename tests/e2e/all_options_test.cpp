// Every filter at once on one song, in one pass and in two, however the
// options are given: the result and the log are written out byte by byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/smf_builder.h"
#include "support/song_edit_support.h"

namespace {

using kt::bytes;
using kt::cc;
using kt::off;
using kt::on;
using kt::program;
using kt::sysex;
using kt::text_meta;
using kt::timed;
using words = std::vector<std::string>;
using file_map = std::map<std::string, bytes>;

// Both messages leave out the leading F0, which is the event's status byte, and keep the closing
// F7. This one starts with 43H where the other starts with 41H, so it is missing from both outputs
// and logged as a non-GS exclusive.
const bytes xg_reset = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
// The byte before F7 is the Roland checksum over address and data: 40H + 01H + 30H + 00H = 71H,
// and 80H - 71H = 0FH. Changing one of those four bytes means working it out again, here and in
// both outputs.
const bytes gs_reverb = {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7};

// At 480 ticks to the quarter a 4/4 measure is 1920 ticks long. No note touches the second measure
// (1920 to 3839), which is what lets it be cut; only the controller at 2000 lies there. The volume
// and tempo repeats must go, and so must the pan at 5000, which equals the first one once both are
// revised. Channel 9 carries the notes to be shortened, and channel 1 is set up but played by no
// track.
bytes input_song() {
    return kt::smf(1, 480)
        .track(kt::at_times({
            {0, text_meta(3, "Song")},
            {0, kt::tempo(500000)},
            {0, kt::meta(0x58, {0x04, 0x02, 0x18, 0x08})},
            {0, text_meta(1, "hello")},
            {0, program(0, 0)},
            {0, cc(0, 7, 0x64)},
            {0, cc(0, 10, 0x3F)},
            {0, on(0, 0x3C, 0x64)},
            {480, cc(0, 7, 0x64)},
            {480, off(0, 0x3C)},
            {960, text_meta(5, "la")},
            {1000, kt::tempo(500000)},
            {2000, cc(0, 11, 0x70)},
            {3840, on(0, 0x3E, 0x64)},
            {4000, off(0, 0x3E)},
        }))
        .track(kt::at_times({
            {0, text_meta(3, "Drums")},
            {0, program(9, 0)},
            {0, cc(9, 7, 0x64)},
            {0, cc(9, 7, 0x64)},
            {0, on(9, 0x24, 0x64)},
            {0, on(9, 0x2A, 0x50)},
            {120, off(9, 0x24)},
            {240, on(9, 0x2A, 0)},
            {3840, on(9, 0x26, 0x64)},
            {3900, off(9, 0x26)},
        }))
        .track(kt::at_times({{0, cc(1, 7, 0x64)}, {10, text_meta(1, "x")}}))
        .track(kt::at_times({
            {0, text_meta(3, "Bass")},
            {0, sysex(xg_reset)},
            {0, program(2, 0x30)},
            {0, cc(2, 10, 0x3F)},
            {100, sysex(gs_reverb)},
            {480, on(2, 0x40, 0x64)},
            {960, off(2, 0x40)},
            {5000, cc(2, 10, 0x3F)},
        }))
        .bytes();
}

// The third track has neither notes nor exclusives and is dropped; the
// fourth takes its number.
const std::string pass_1_lines =
    "***** Track 01 *****\n"
    "         0: PANPOT               = 3FH -> 40H\n"
    "       480: VOLUME               = 64H\n"
    "       960: META EVENT: FF 05 .. : useless text\n"
    "      1000: TEMPO CHANGE         =     500000\n"
    "***** Track 02 *****\n"
    "         0: VOLUME               = 64H\n"
    "          : reduce gate-time in this track\n"
    "      3900: end of track moved from 3900 to 3841\n"
    "***** Track 03 *****\n"
    "        10: META EVENT: FF 01 .. : useless text\n"
    "        10: end of track moved from 10 to 0\n"
    "track truncated\n"
    "***** Track 04 *****\n"
    "         0: non-GS exclusive\n"
    "         0: PANPOT               = 3FH -> 40H\n"
    "      5000: PANPOT               = 3FH -> 40H\n"
    "      5000: PANPOT               = 40H\n"
    "      5000: end of track moved from 5000 to 960\n";

const std::string banner = kt::log_banner;

// The times come from adding up the variable-length deltas: in track 1, 83 60 is 3 * 128 + 96 =
// 480, 8B 70 is 1520 and leads to 2000, and 8E 30 is 1840 and leads to 3840. The drums at 0 end at
// tick 1 with 2AH before 24H, because each note-off goes in front of the one placed before it. The
// chunk lengths count the end-of-track too, so adding or removing an event changes the length as
// well as the delta after it.
const bytes one_pass_output = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x03, 0x01, 0xE0,
    // Track 1.
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x44,
    0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
    0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
    0x00, 0xFF, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o',
    0x00, 0xC0, 0x00,
    0x00, 0xB0, 0x07, 0x64,
    0x00, 0x0A, 0x40,
    0x00, 0x90, 0x3C, 0x64,
    0x83, 0x60, 0x3C, 0x00,
    0x8B, 0x70, 0xB0, 0x0B, 0x70,  // 2000
    0x8E, 0x30, 0x90, 0x3E, 0x64,  // 3840
    0x81, 0x20, 0x3E, 0x00,
    0x00, 0xFF, 0x2F, 0x00,
    // Track 2: the drums, each note one tick long.
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x28,
    0x00, 0xFF, 0x03, 0x05, 'D', 'r', 'u', 'm', 's',
    0x00, 0xC9, 0x00,
    0x00, 0xB9, 0x07, 0x64,
    0x00, 0x99, 0x24, 0x64,
    0x00, 0x2A, 0x50,
    0x01, 0x2A, 0x00,
    0x00, 0x24, 0x00,
    0x9D, 0x7F, 0x26, 0x64,  // 3840
    0x01, 0x26, 0x00,
    0x00, 0xFF, 0x2F, 0x00,
    // Track 3, read as the fourth.
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x29,
    0x00, 0xFF, 0x03, 0x04, 'B', 'a', 's', 's',
    0x00, 0xC2, 0x30,
    0x00, 0xB2, 0x0A, 0x40,
    0x64, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7,
    0x82, 0x7C, 0x92, 0x40, 0x64,  // 480
    0x83, 0x60, 0x40, 0x00,
    // The pan at 5000 repeats the first one as revised.
    0x00, 0xFF, 0x2F, 0x00,
};

// A single pass has no pass headings, and no empty line before the closing word, unlike the log of
// two passes.
const std::string one_pass_log = banner + "\n" + pass_1_lines + "Completed.\n";

// Pass 2 cuts the second measure (1920..3839) everywhere and puts the GS
// Resets into the track with the first exclusive, at 0 and at 5760 (the
// song ends at 4000), before the cut moves the latter to 3840.
const bytes two_pass_output = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x03, 0x01, 0xE0,
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x43,
    0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
    0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
    0x00, 0xFF, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o',
    0x00, 0xC0, 0x00,
    0x00, 0xB0, 0x07, 0x64,
    0x00, 0x0A, 0x40,
    0x00, 0x90, 0x3C, 0x64,
    0x83, 0x60, 0x3C, 0x00,
    0x8B, 0x1F, 0xB0, 0x0B, 0x70,  // 1919
    0x01, 0x90, 0x3E, 0x64,        // 1920
    0x81, 0x20, 0x3E, 0x00,        // 2080
    0x00, 0xFF, 0x2F, 0x00,
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x28,
    0x00, 0xFF, 0x03, 0x05, 'D', 'r', 'u', 'm', 's',
    0x00, 0xC9, 0x00,
    0x00, 0xB9, 0x07, 0x64,
    0x00, 0x99, 0x24, 0x64,
    0x00, 0x2A, 0x50,
    0x01, 0x2A, 0x00,
    0x00, 0x24, 0x00,
    0x8E, 0x7F, 0x26, 0x64,  // 1920
    0x01, 0x26, 0x00,
    0x00, 0xFF, 0x2F, 0x00,
    0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x44,
    0x00, 0xFF, 0x03, 0x04, 'B', 'a', 's', 's',
    0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
    0x00, 0xC2, 0x30,
    0x00, 0xB2, 0x0A, 0x40,
    0x64, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7,
    0x82, 0x7C, 0x92, 0x40, 0x64,
    0x83, 0x60, 0x40, 0x00,
    0x96, 0x40, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,  // 3840
    0x00, 0xFF, 0x2F, 0x00,
};

// This text is expected twice in a run of two passes: in the log after the first inserted reset,
// and on standard output.
const std::string gs_warning =
    "   warning: GS reset was inserted at beginning, but maybe\n"
    "\t      the interval between next message is insufficient.\n";

// The first part is the same as in a single pass, since the whole-song edits report only in pass
// 2. There the bass is track 03 instead of 04: the dropped track is already gone from what pass 2
// reads. The second reset is logged at 5760, the first bar line after 4000 (3 * 1920), the time
// before the cut.
const std::string two_pass_log = banner + "\n<<<<<  Pass 1  >>>>>\n" + pass_1_lines +
                                 "\n<<<<<  Pass 2  >>>>>\n"
                                 "***** Track 01 *****\n"
                                 "          : cut 2nd measure\n"
                                 "***** Track 02 *****\n"
                                 "          : cut 2nd measure\n"
                                 "***** Track 03 *****\n"
                                 "         0: insert GS Reset\n" +
                                 gs_warning +
                                 "      5760: insert GS Reset\n"
                                 "          : cut 2nd measure\n"
                                 "\nCompleted.\n";

// Standard error is no terminal here, so it shows no progress lines.
const std::string console_start = kt::banner + "\n\n";
// Kept apart from the start because two passes print their headings in between.
const std::string console_end = "Completed.\n";

// One way to spell the same options; the name shows up in the trace of a failed check.
struct form {
    std::string name;
    words args;             // the input is "in.mid"; "out.mid" unless backup
    std::string list;       // the response file "opts", when not empty
};

// Runs the program once for each form in a new sandbox and compares status, both output streams
// and the files left behind. `out` is the text for standard output, `console` the one for standard
// error. All forms of a call share one set of expectations, so they must mean the same options.
void expect_every_form(const std::vector<form>& forms, const bytes& output, const std::string& log,
                       const std::string& out, const std::string& console) {
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        kt::sandbox box;
        box.write("in.mid", input_song());
        file_map expected;
        if (!f.list.empty()) {
            box.write_text("opts", f.list);
            expected["opts"] = kt::as_bytes(f.list);
        }
        // With the input as the last word there is no output name: the result replaces in.mid and
        // the log is in.LOG. A form must therefore have at least one word.
        const bool backup = f.args.back() == "in.mid";
        const kt::run_result r = box.run(f.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, console);
        if (backup) {
            expected["in.mid"] = output;
            expected["in.LOG"] = kt::as_bytes(log);
        } else {
            expected["in.mid"] = input_song();
            expected["out.mid"] = output;
            expected["out.LOG"] = kt::as_bytes(log);
        }
        // Songs are compared as hex and the rest as text, so that a failure can be read. A missing
        // file ends the whole helper, and the forms after it do not run.
        for (const auto& [name, data] : expected) {
            ASSERT_EQ(r.files.count(name), 1u) << name;
            if (name.find(".mid") != std::string::npos) {
                EXPECT_EQ(kt::hex(r.files.at(name)), kt::hex(data)) << name;
            } else {
                EXPECT_EQ(kt::text(r.files.at(name)), kt::text(data)) << name;
            }
        }
        // All expected names were found above, so an equal count means that no other file was
        // left.
        EXPECT_EQ(r.files.size(), expected.size()) << ::testing::PrintToString(r.files);
    }
}

// -Gb, -Ge and -Ec depend on the whole song and bring in the second pass. In a joined word the
// small letters share the capital before them, so -Fetr is -Fe -Ft -Fr, and the words of a
// response file may be parted by blanks, tabs or line ends.
TEST(all_options, TwoPasses) {
    expect_every_form(
        {
            {"separate words",
             {"-Ec", "-Et", "-Fe", "-Ft", "-Fr", "-Gb", "-Ge", "-Rg", "-Rp", "-L", "in.mid", "out.mid"},
             ""},
            {"one word", {"-EctFetrGbeRgpL", "in.mid", "out.mid"}, ""},
            {"response file", {"@opts", "in.mid", "out.mid"}, "-Ec -Et -Fe\n-Ft\t-Fr -Gb\n-Ge -Rg -Rp -L\n"},
            {"backup mode", {"-EcEtFeFtFrGbGeRgRp", "-L", "in.mid"}, ""},
            {"backup mode, response file", {"@opts", "in.mid"}, "-EctFetrGbeRgp -L\n"},
        },
        two_pass_output, two_pass_log, "\n" + gs_warning,
        console_start + "<<<<<  Pass 1  >>>>>\n<<<<<  Pass 2  >>>>>\n" + console_end);
}

// The same filters without -Ec, -Gb and -Ge: one pass is enough, the second measure stays and
// standard output stays empty.
TEST(all_options, OnePassWithoutTheSongEdits) {
    expect_every_form(
        {
            {"separate words", {"-Et", "-Fe", "-Ft", "-Fr", "-Rg", "-Rp", "-L", "in.mid", "out.mid"}, ""},
            {"one word", {"-EtFetrRgp", "-L", "in.mid", "out.mid"}, ""},
            {"response file", {"@opts", "in.mid", "out.mid"}, "-Et -Fe -Ft\n-Fr -Rg -Rp\n-L\n"},
            {"backup mode", {"-EtFetrRgpL", "in.mid"}, ""},
        },
        one_pass_output, one_pass_log, "", console_start + console_end);
}

}  // namespace
