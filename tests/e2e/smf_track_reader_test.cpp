// Track chunks as read: the defects that end the run, the ones that are
// repaired with a warning, chunks of other types, and bytes after the last
// track.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/fatal_case.h"
#include "support/harness.h"

namespace {

using kt::bytes;
using kt::operator+;

// Compared with what is written for smf(1, 480) inputs, so it has to stand for format 1 and
// division 480 as well as for one track. header_2 differs in the count.
const bytes header_1 = kt::header_chunk(1);
const bytes header_2 = kt::header_chunk(2);
// Serves as input and as expected output, so its bytes must already be in the form the writer
// gives; a longer but equivalent encoding would break the comparisons.
const bytes note_track = kt::note_track();
const std::vector<kt::item> note_items = kt::note_items();
// A note on channel 2, only ever skipped or dropped by the reader.
const bytes other_track = {0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0C,
                           0x00, 0x91, 0x40, 0x50, 0x14, 0x81, 0x40, 0x40,
                           0x00, 0xFF, 0x2F, 0x00};

// Nothing is added to the items: a case that wants a proper end-of-track has to list kt::eot()
// itself, and one that leaves it out gets a chunk that stops short. Cases that need a false chunk
// length or further chunks build on kt::smf directly.
kt::bytes one_track(const std::vector<kt::item>& items) {
    return kt::smf(1, 480).track(items).bytes();
}

// Each case expects the whole report, so repairs made before the fatal defect show up in it, in
// order. With raw_length(10) over the four bytes 00 FF 2F 00, the end-of-track is met with six
// bytes still due: first comes the warning, then the EOF when the reader asks for the rest.
TEST(SmfTrackReader, DefectsThatEndTheRun) {
    const std::string eof = "\nerror: unexpected EOF.\n";
    // Expected where a data byte opens the events of a chunk and no status has been seen in it.
    // Once a meta event, an exclusive or an F7 packet has gone by, a data byte is expected to give
    // the report below instead.
    const std::string running = "\nerror: unexpected running status.\n";
    const std::string byte = "\nerror: unexpected byte.\n";
    // The cases for F1, F4, F8 and FE go on with a valid end-of-track, so the report must come
    // from the bad status and not from the file running out. In the last case the delta 8F FF FF
    // FF 7F is FFFFFFFF; added to 0FFFFFFF it gives 10FFFFFFE, whose low 32 bits, 0FFFFFFE, lie
    // within the limit of 0FFFFFFF. A sum kept in 32 bits would therefore let it through.
    const std::vector<kt::fatal_case> cases = {
        {"no chunk after the header", header_1, eof},
        {"fewer chunks than the header counts", header_2 + note_track, eof},
        {"ends inside the chunk tag", header_1 + bytes{0x4D, 0x54}, eof},
        {"ends inside the chunk length", header_1 + bytes{0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00}, eof},
        // The end-of-track comes before the length counted is read.
        {"ends before the chunk length is read",
         kt::smf(1, 480).track({kt::delta(0), kt::eot()}).raw_length(10).bytes(),
         "\n         0: warning: end-of-track before the end of the track...removed.\n" + eof},
        {"ends inside a delta time", one_track({kt::delta(0), kt::on(0, 60, 100), kt::raw({0x81})}), eof},
        {"ends inside a channel message", one_track({kt::delta(0), kt::raw({0x90, 0x3C})}), eof},
        {"ends inside a data block", one_track({kt::delta(0), kt::raw({0xF0, 0x0A, 0x41, 0x10, 0x42})}), eof},
        {"ends inside a meta type", one_track({kt::delta(0), kt::raw({0xFF})}), eof},
        // The event runs past the declared length, so the reader goes on
        // beyond the chunk, into the end of the file.
        {"event longer than the chunk",
         kt::smf(1, 480).track({kt::delta(0), kt::eot()}).raw_length(3).bytes(), eof},
        {"unknown chunk cut short",
         kt::smf(1, 480).chunk("XFIL", {0x01, 0x02}).raw_length(8).tracks_field(1).bytes(),
         "\n   warning: unknown block type...truncated.\n" + eof},
        {"data byte first in the chunk", one_track({kt::delta(0), kt::raw({0x3C, 0x64})}), running},
        // Running status does not carry over from the previous chunk; the
        // first track also lacks its end-of-track.
        {"data byte first in the second chunk",
         kt::smf(1, 480)
             .track({kt::delta(0), kt::on(0, 60, 100), kt::delta(10), kt::off(0, 60)})
             .track({kt::delta(0), kt::raw({0x3C, 0x64}), kt::delta(0), kt::eot()})
             .bytes(),
         "\n   warning: illegal eod-of-track...truncated\n" + running},
        {"status F1", one_track({kt::delta(0), kt::raw({0xF1, 0x00}), kt::delta(0), kt::eot()}), byte},
        {"status F4", one_track({kt::delta(0), kt::raw({0xF4}), kt::delta(0), kt::eot()}), byte},
        {"status F8", one_track({kt::delta(0), kt::raw({0xF8}), kt::delta(0), kt::eot()}), byte},
        {"status FE", one_track({kt::delta(0), kt::raw({0xFE}), kt::delta(0), kt::eot()}), byte},
        {"data byte after a meta event",
         one_track({kt::delta(0), kt::tempo(500000), kt::delta(0), kt::raw({0x3C, 0x64})}), byte},
        {"data byte after an exclusive",
         one_track({kt::delta(0), kt::on(0, 60, 100), kt::delta(0), kt::sysex({0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                    kt::delta(0), kt::raw({0x3C, 0x00})}),
         byte},
        // A status byte where a data byte belongs: the message is cut short.
        {"second data byte with bit 7 set", one_track({kt::delta(0), kt::raw({0x90, 0x3C, 0x80}), kt::delta(0), kt::eot()}),
         byte},
        {"first data byte with bit 7 set", one_track({kt::delta(0), kt::raw({0xB0, 0x87, 0x00}), kt::delta(0), kt::eot()}),
         byte},
        {"a second status in the first data position",
         one_track({kt::delta(0), kt::raw({0x90, 0x90, 0x3C, 0x64}), kt::delta(0), kt::eot()}), byte},
        {"the only data byte with bit 7 set", one_track({kt::delta(0), kt::raw({0xC0, 0x85}), kt::delta(0), kt::eot()}),
         byte},
        {"FF in a data position", one_track({kt::delta(0), kt::raw({0xE0, 0x00, 0xFF}), kt::delta(0), kt::eot()}), byte},
        {"bit 7 set under running status",
         one_track({kt::delta(0), kt::on(0, 60, 100), kt::delta(10), kt::raw({0x3C, 0x90}), kt::delta(0), kt::eot()}),
         byte},
        {"data byte after an F7 packet",
         one_track({kt::delta(0), kt::f7_packet({0x43, 0xF7}), kt::delta(0), kt::raw({0x3C, 0x00})}), byte},
        // The latest time whose delta fits four bytes, and one tick beyond.
        {"time beyond 0FFFFFFF ticks",
         one_track({kt::delta(0x0FFFFFFF), kt::on(0, 60, 100), kt::delta(1), kt::off(0, 60), kt::delta(0), kt::eot()}),
         "\nerror: time out of range (beyond 268435455 ticks).\n"},
        {"time beyond 32 bits",
         one_track({kt::delta(0x0FFFFFFF), kt::on(0, 60, 100), kt::raw({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), kt::off(0, 60),
                    kt::delta(0), kt::eot()}),
         "\nerror: time out of range (beyond 268435455 ticks).\n"},
    };
    for (const auto& c : cases) kt::expect_fatal(c);
}

// Values run from 0 to 126, so bit 7 is clear and no byte can be mistaken for a status or a
// closing F7. The period of 127 does not divide 65536: byte 65536 holds 4 where byte 0 holds 0, so
// data taken from the wrong side of a 16-bit wrap would not match.
bytes pattern(std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 127);
    return b;
}

TEST(SmfTrackReader, OverlongDataIsCutTo65535Bytes) {
    struct {
        const char* name;
        bytes head;  // the event's bytes before its length
        std::size_t length;
        // False just for 65535, which fits whole; at 65536 a single byte is lost and the warning
        // is already due.
        bool warned;
    } const cases[] = {
        {"meta 70000", {0xFF, 0x01}, 70000, true},
        {"meta 65536", {0xFF, 0x01}, 65536, true},
        {"meta 65535", {0xFF, 0x01}, 65535, false},
        {"exclusive 70000", {0xF0}, 70000, true},
        {"F7 packet 70000", {0xF7}, 70000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes data = pattern(c.length);
        // The notes after the long event show that the surplus was skipped by its full count: with
        // 70000 bytes, 4465 have to be passed over, or the reader would take data for the next
        // delta time.
        const bytes input = one_track({kt::delta(100), kt::raw(c.head), kt::raw(kt::varlen(static_cast<std::uint32_t>(c.length))),
                                       kt::raw(data), kt::delta(0), kt::on(0, 60, 100), kt::delta(5),
                                       kt::off(0, 60), kt::delta(0), kt::eot()});
        // The first 65535 bytes stay; the event after the long one is read
        // where it stands.  The note-off is written as 90 3C 00, under
        // running status.
        const bytes body = bytes{0x64} + c.head + bytes{0x83, 0xFF, 0x7F} +
                           bytes(data.begin(), data.begin() + 65535) +
                           bytes{0x00, 0x90, 0x3C, 0x64, 0x05, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
        // Taken from the finished body, since the event heads differ: two bytes for a meta event
        // give 65552 (01 00 10 in the chunk length), one byte for F0 or F7 gives 65551. Both
        // exceed 65535 and so need the third length byte.
        const auto length = static_cast<std::uint32_t>(body.size());
        const bytes expected = header_1 + bytes{0x4D, 0x54, 0x72, 0x6B, 0x00,
                                                static_cast<std::uint8_t>(length >> 16),
                                                static_cast<std::uint8_t>(length >> 8),
                                                static_cast<std::uint8_t>(length)} + body;

        kt::sandbox box;
        box.write("in.mid", input);
        const auto r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.warned ? "\n       100: warning: message too long...truncated.\n" : "");
        ASSERT_EQ(r.files.count("out.mid"), 1u);
        const bytes& out = r.files.at("out.mid");
        EXPECT_EQ(out.size(), expected.size());
        // Compared as a whole and not through kt::hex, so a failure prints one offset and not two
        // dumps of some 65000 bytes. The four-iterator mismatch stops at the shorter end, which
        // keeps it valid when the sizes differ.
        EXPECT_TRUE(out == expected) << "first difference at offset "
                                     << (std::mismatch(out.begin(), out.end(), expected.begin(), expected.end()).first - out.begin());
    }
}

// The header's count covers real tracks alone. If a skipped chunk used up a place in it, the
// reader would stop before the last real track and treat that as bytes after the data; the last
// case needs two tracks out of three chunks.
TEST(SmfTrackReader, ChunksOfOtherTypesAreSkippedWithoutUsingATrack) {
    struct {
        const char* name;
        bytes input;
        std::string out;
        bytes output;
    } const cases[] = {
        // The tag is compared byte by byte; wherever it differs, the rest of
        // it is still read as part of the chunk.
        {"XFIL", kt::smf(1, 480).chunk("XFIL", {0x01, 0x02, 0x03}).track(note_items).bytes(),
         "\n   warning: unknown block type...truncated.\n", header_1 + note_track},
        {"MXrk", kt::smf(1, 480).chunk("MXrk", {0x01, 0x02, 0x03}).track(note_items).bytes(),
         "\n   warning: unknown block type...truncated.\n", header_1 + note_track},
        {"MTRK", kt::smf(1, 480).chunk("MTRK", {0x01, 0x02, 0x03}).track(note_items).bytes(),
         "\n   warning: unknown block type...truncated.\n", header_1 + note_track},
        {"MTrx", kt::smf(1, 480).chunk("MTrx", {0x01, 0x02, 0x03}).track(note_items).bytes(),
         "\n   warning: unknown block type...truncated.\n", header_1 + note_track},
        {"empty chunk", kt::smf(1, 480).chunk("XFIL", {}).track(note_items).bytes(),
         "\n   warning: unknown block type...truncated.\n", header_1 + note_track},
        // Its data are skipped whole, even when they look like a track.
        {"track inside", kt::smf(1, 480).chunk("XFIL", other_track).track(note_items).bytes(),
         "\n   warning: unknown block type...truncated.\n", header_1 + note_track},
        {"two in a row",
         kt::smf(1, 480).chunk("XFIL", {0x01}).chunk("YFIL", {0x02, 0x03}).track(note_items).bytes(),
         "\n   warning: unknown block type...truncated.\n\n   warning: unknown block type...truncated.\n",
         header_1 + note_track},
        {"between two tracks",
         kt::smf(1, 480).track(note_items).chunk("XFIL", {0x01, 0x02}).track(note_items).bytes(),
         "\n   warning: unknown block type...truncated.\n", header_2 + note_track + note_track},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("in.mid", c.input);
        const auto r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(r.files.count("out.mid"), 1u);
        EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(c.output));
    }
}

// The track count alone decides where the tracks end. With a count of 1, a sound second track is
// dropped like a stray byte, and an XFIL chunk gets this warning, not the one for unknown block
// types.
TEST(SmfTrackReader, BytesAfterTheLastTrackAreWarnedAboutAndDropped) {
    struct {
        const char* name;
        bytes input;
    } const cases[] = {
        {"one byte", header_1 + note_track + bytes{0x00}},
        {"a track more than counted", header_1 + note_track + other_track},
        {"a chunk of another type", header_1 + note_track + kt::as_bytes("XFIL") + bytes{0, 0, 0, 0}},
        // Only one byte of the rest is looked at, so a broken rest is no error.
        {"a broken chunk", header_1 + note_track + bytes{0x4D, 0x54}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("in.mid", c.input);
        const auto r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\nwarning: unexpected byte(s) after valid datum...truncated.\n");
        ASSERT_EQ(r.files.count("out.mid"), 1u);
        EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(header_1 + note_track));
    }
}

}  // namespace
