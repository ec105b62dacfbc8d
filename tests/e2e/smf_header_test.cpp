// The header chunk as read: every defect with its report and exit status,
// the repairs that let the run go on, and what is written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/common.h"
#include "support/fatal_case.h"
#include "support/harness.h"

namespace {

using kt::bytes;

using kt::operator+;

const bytes one_track_header = kt::header_chunk(1);
const bytes note_track = kt::note_track();

kt::smf note_song(int format = 1, int division = 480) { return kt::smf(format, division).track(kt::note_items()); }

bytes zeros(std::size_t n) { return bytes(n, 0x00); }

TEST(SmfHeader, DefectsThatEndTheRun) {
    const std::string unknown = "\nerror: unknown header.\n";
    const std::string eof = "\nerror: unexpected EOF.\n";
    const std::vector<kt::fatal_case> cases = {
        {"empty file", {}, eof},
        {"only the M", {0x4D}, eof},
        {"ends inside the tag", {0x4D, 0x54, 0x68}, eof},
        {"ends inside the length", {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00}, eof},
        {"ends inside the track count",
         {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00}, eof},
        {"ends inside the division",
         {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x01},
         eof},
        // The tag is refused at its first wrong byte, even with nothing after it.
        {"wrong tag, nothing after", {0x4D, 0x54, 0x72}, unknown},
        {"begins with a track chunk", note_track + one_track_header, unknown},
        {"lower-case tag, taken for a MacBinary header", kt::as_bytes("mthd") + bytes(100, 0x00), unknown},
        // Not M: a MacBinary header, checked only for its type at 65..68.
        {"no M, ends before the type", zeros(65), eof},
        {"no M, first type byte wrong", zeros(66), unknown},
        {"MacBinary of another type", kt::smf(note_song()).macbinary("TEXT").bytes(),
         unknown},
        {"MacBinary type in the wrong case", kt::smf(note_song()).macbinary("MIDI").bytes(),
         unknown},
        {"MacBinary cut short", [] {
             bytes b = kt::smf(note_song()).macbinary("Midi").bytes();
             b.resize(100);
             return b;
         }(), eof},
        {"MacBinary not followed by M", [] {
             bytes b = kt::smf(note_song()).macbinary("Midi").bytes();
             b[128] = 'X';
             return b;
         }(), unknown},
        {"MThd length 5", note_song().header_length(5).bytes(),
         "\nerror: illegal length of MThd block.\n"},
        {"MThd length 0", note_song().header_length(0).bytes(),
         "\nerror: illegal length of MThd block.\n"},
        // Bit 31 set is a huge length, not a negative one: the surplus to
        // drop runs into the end of the file.
        {"MThd length with bit 31 set", note_song().header_length(0x80000006u).bytes(),
         "\nwarning: illegal length of MThd block...truncated.\n\nerror: unexpected EOF.\n"},
        {"format 0", note_song(0).bytes(), "\nerror: not supported format 0.\n"},
        {"format 2", note_song(2).bytes(), "\nerror: not supported format 2.\n"},
        {"no track", kt::smf(1, 480).bytes(), "\nerror: nil track.\n"},
        {"no track announced though one follows", note_song().tracks_field(0).bytes(),
         "\nerror: nil track.\n"},
        {"format is checked before the track count", kt::smf(0, 480).bytes(),
         "\nerror: not supported format 0.\n"},
        // Time in SMPTE frames: -25 frames per second, 40 ticks per frame.
        {"SMPTE division", note_song(1, 0xE728).bytes(), "\nerror: SMPTE division is not supported.\n"},
        {"SMPTE division, top bit alone", note_song(1, 0x8000).bytes(),
         "\nerror: SMPTE division is not supported.\n"},
        {"division 0", note_song(1, 0).bytes(), "\nerror: illegal division 0.\n"},
        {"format is checked before the division", note_song(2, 0xE728).bytes(),
         "\nerror: not supported format 2.\n"},
        {"format is checked before division 0", note_song(0, 0).bytes(), "\nerror: not supported format 0.\n"},
        {"division is checked before the track count", kt::smf(1, 0xE728).bytes(),
         "\nerror: SMPTE division is not supported.\n"},
        {"division 0 is checked before the track count", kt::smf(1, 0).bytes(), "\nerror: illegal division 0.\n"},
    };
    for (const auto& c : cases) kt::expect_fatal(c);
}

TEST(SmfHeader, MacBinaryPrefixIsDropped) {
    kt::sandbox box;
    box.write("in.mid", note_song().macbinary("Midi").bytes());
    const auto r = box.run({"in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kt::banner + "\n\nTruncate Mac-Binary.\n" + "\n" + "Completed.\n");
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(one_track_header + note_track));
}

TEST(SmfHeader, SurplusHeaderBytesAreDroppedWithAWarning) {
    struct {
        std::uint32_t length;
        bytes surplus;
    } const cases[] = {
        {7, {0xAA}},
        {8, {0x4D, 0x54}},  // looks like the start of a chunk; still header data
        {6 + 300, bytes(300, 0x55)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        kt::sandbox box;
        box.write("in.mid", note_song().header_length(c.length, c.surplus).bytes());
        const auto r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\nwarning: illegal length of MThd block...truncated.\n");
        ASSERT_EQ(r.files.count("out.mid"), 1u);
        // Always written with length 6.
        EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(one_track_header + note_track));
    }
}

TEST(SmfHeader, DivisionOfTicksPerQuarterIsCarriedThrough) {
    // The extremes of ticks per quarter note; the grid and the tempo
    // arithmetic must cope with both.
    for (const int division : {1, 0x7FFF}) {
        SCOPED_TRACE(division);
        kt::sandbox box;
        box.write("in.mid", note_song(1, division).bytes());
        const auto r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.files.count("out.mid"), 1u);
        EXPECT_EQ(kt::hex(r.files.at("out.mid")),
                  kt::hex(kt::header_chunk(1, static_cast<std::uint16_t>(division)) + note_track));
    }
}

TEST(SmfHeader, TrackCountAbove32767IsReadUnsigned) {
    // 32768 tracks (80 00): a signed count would end the track loop at once
    // and leave every chunk as bytes after the data.
    kt::smf song(1, 480);
    for (int i = 0; i < 32768; ++i) song.track({kt::delta(0), kt::eot()});
    const bytes input = song.bytes();
    ASSERT_EQ(input[10], 0x80);
    ASSERT_EQ(input[11], 0x00);

    kt::sandbox box;
    box.write("in.mid", input);
    const auto r = box.run({"in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    // Every track already is in the written form, so nothing changes.
    EXPECT_TRUE(r.files.at("out.mid") == input);
}

}  // namespace
