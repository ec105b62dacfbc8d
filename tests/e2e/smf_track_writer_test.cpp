// Track chunks as written: running status, delta times, the writer's own
// end-of-track, and -Et dropping tracks that hold nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"

namespace {

using kt::bytes;
using kt::header_chunk;
using kt::operator+;
using kt::track_chunk;

// Expected for a chunk that does not close with a proper end-of-track: it is missing, it carries
// data, or there is no event at all.
const std::string eot_warning = "\n   warning: illegal eod-of-track...truncated\n";

// Bit 7 stays clear, so the F7 appended to counting(199) is the only one in the exclusive's data.
// The 200 bytes together give the length 81 48, as 200 is 1 * 128 + 72.
bytes counting(std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i & 0x7F);
    return b;
}

struct track_case {
    std::string name;
    // Written as listed; without a kt::eot() at the end the chunk has none.
    std::vector<kt::item> input;  // the chunk's data as read
    // Without tag and length, which track_chunk adds for the comparison.
    bytes output;                 // the chunk's data as written
    // A case that leaves this out demands that nothing is printed.
    std::string out = "";         // standard output
};

// The end-of-track cases differ in what becomes of the last delta. An end-of-track that is read,
// even one with data, is taken off together with its delta, so after the note at 0 the 20 ticks
// vanish and 00 FF 2F 00 follows. A note-off or another meta event in last place is data: its
// delta of 20 stays as 14, and the new end-of-track comes after it with delta 0.
TEST(SmfTrackWriter, WritesEachTrackInItsShortestForm) {
    const bytes sysex_data = counting(199) + bytes{0xF7};
    // In the case of long delta times, 480 is 83 60 and 0FFFFFFF - 480 is 0FFFFE1F, written FF FF
    // FC 1F, so the times add up to exactly the limit.
    const std::vector<track_case> cases = {
        {"program changes under running status",
         {kt::delta(0), kt::program(0, 5), kt::delta(10), kt::program(0, 6), kt::delta(0), kt::eot()},
         {0x00, 0xC0, 0x05, 0x0A, 0x06, 0x00, 0xFF, 0x2F, 0x00}},
        {"two note-ons at one time",
         {kt::delta(0), kt::on(0, 0x3C, 0x64), kt::delta(0), kt::on(0, 0x3E, 0x64), kt::delta(0), kt::eot()},
         {0x00, 0x90, 0x3C, 0x64, 0x00, 0x3E, 0x64, 0x00, 0xFF, 0x2F, 0x00}},
        {"status again after a meta event of length 0",
         {kt::delta(0), kt::on(0, 0x3C, 0x64), kt::delta(0), kt::meta(0x01, {}), kt::delta(0),
          kt::on(0, 0x3E, 0x64), kt::delta(0), kt::eot()},
         {0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x90, 0x3E, 0x64, 0x00, 0xFF, 0x2F, 0x00}},
        {"status again after an F7 packet",
         {kt::delta(0), kt::cc(0, 7, 100), kt::delta(0), kt::f7_packet({0x43, 0xF7}), kt::delta(0),
          kt::cc(0, 10, 64), kt::delta(0), kt::eot()},
         {0x00, 0xB0, 0x07, 0x64, 0x00, 0xF7, 0x02, 0x43, 0xF7, 0x00, 0xB0, 0x0A, 0x40, 0x00, 0xFF, 0x2F, 0x00}},
        // The last note at 0FFFFFFF, the latest time a delta time can reach.
        {"long delta times",
         {kt::delta(0), kt::on(0, 0x3C, 0x64), kt::delta(480), kt::off(0, 0x3C), kt::delta(0x0FFFFFFF - 480),
          kt::on(0, 0x3C, 0x64), kt::delta(0), kt::eot()},
         // The note-off as 90 3C 00: one status for all three.
         {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00, 0xFF, 0xFF, 0xFC, 0x1F, 0x3C, 0x64,
          0x00, 0xFF, 0x2F, 0x00}},
        {"delta times in more bytes than needed",
         {kt::raw({0x80, 0x80, 0x00}), kt::on(0, 0x3C, 0x64), kt::raw({0x80, 0x81, 0x00}), kt::off(0, 0x3C),
          kt::delta(0), kt::eot()},
         {0x00, 0x90, 0x3C, 0x64, 0x81, 0x00, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}},
        {"exclusive of 200 bytes",
         {kt::delta(0), kt::sysex(sysex_data), kt::delta(0), kt::eot()},
         bytes{0x00, 0xF0, 0x81, 0x48} + sysex_data + bytes{0x00, 0xFF, 0x2F, 0x00}},
        // The end-of-track goes to the time of the last event.
        {"end-of-track 100 ticks after the last note",
         {kt::delta(0), kt::on(0, 0x3C, 0x64), kt::delta(20), kt::off(0, 0x3C), kt::delta(100), kt::eot()},
         {0x00, 0x90, 0x3C, 0x64, 0x14, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}},
        {"nothing but a late end-of-track", {kt::delta(960), kt::eot()}, {0x00, 0xFF, 0x2F, 0x00}},
        {"nothing but the end-of-track", {kt::delta(0), kt::eot()}, {0x00, 0xFF, 0x2F, 0x00}},
        {"end-of-track with data",
         {kt::delta(0), kt::on(0, 0x3C, 0x64), kt::delta(20), kt::meta(0x2F, {0x00})},
         {0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00}, eot_warning},
        // Any other last event is data and stays; the writer closes the track
        // at its time.
        {"no end-of-track after a note",
         {kt::delta(0), kt::on(0, 0x3C, 0x64), kt::delta(20), kt::off(0, 0x3C)},
         {0x00, 0x90, 0x3C, 0x64, 0x14, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}, eot_warning},
        {"no end-of-track after a meta event",
         {kt::delta(0), kt::on(0, 0x3C, 0x64), kt::delta(20), kt::text_meta(0x06, "x")},
         {0x00, 0x90, 0x3C, 0x64, 0x14, 0xFF, 0x06, 0x01, 'x', 0x00, 0xFF, 0x2F, 0x00}, eot_warning},
        {"no event at all", {}, {0x00, 0xFF, 0x2F, 0x00}, eot_warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("in.mid", kt::smf(1, 480).track(c.input).bytes());
        const auto r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(r.files.count("out.mid"), 1u);
        // The whole file is compared, so the chunk length counted by the writer is checked along
        // with the events.
        EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(header_chunk(1) + track_chunk(c.output)));
    }
}

const std::vector<kt::item> first_items = {kt::delta(0), kt::tempo(500000), kt::delta(0), kt::eot()};
const std::vector<kt::item> note_items = {kt::delta(0), kt::on(1, 0x3C, 0x64), kt::delta(10),
                                          kt::off(1, 0x3C), kt::delta(0), kt::eot()};
const bytes first_out = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
// The note-off on channel 1 becomes 91 3C 00; status 91 still runs from the note-on, so 0A 3C 00
// is what remains, the delta of 10 included.
const bytes note_out = {0x00, 0x91, 0x3C, 0x64, 0x0A, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
// With no event before it, the end-of-track goes to time 0, so input deltas of 0 and 5 end in the
// same four bytes.
const bytes empty_out = {0x00, 0xFF, 0x2F, 0x00};

// Three tracks go in and, with one dropped, the header must count two: a file that announces more
// chunks than it holds ends with an unexpected EOF when read.
TEST(SmfTrackWriter, EtDropsTracksThatHoldNothing) {
    struct {
        std::string name;
        kt::smf input;
        // Put ahead of the two file names on the command line.
        std::vector<std::string> options;
        bytes output;
        std::string out = "";
    } const cases[] = {
        {"kept without -Et",
         kt::smf(1, 480).track(first_items).track({kt::delta(0), kt::eot()}).track(note_items), {},
         header_chunk(3) + track_chunk(first_out) + track_chunk(empty_out) + track_chunk(note_out)},
        {"-Et",
         kt::smf(1, 480).track(first_items).track({kt::delta(0), kt::eot()}).track(note_items), {"-Et"},
         header_chunk(2) + track_chunk(first_out) + track_chunk(note_out)},
        {"-Et2",
         kt::smf(1, 480).track(first_items).track({kt::delta(480), kt::eot()}).track(note_items), {"-Et2"},
         header_chunk(2) + track_chunk(first_out) + track_chunk(note_out)},
        // Pass 2 reads the count that pass 1 left in the temporary file.
        {"-Et in two passes",
         kt::smf(1, 480).track(first_items).track({kt::delta(0), kt::eot()}).track(note_items), {"-Et", "-Ec"},
         header_chunk(2) + track_chunk(first_out) + track_chunk(note_out)},
        {"-Et, a chunk without events",
         kt::smf(1, 480).track(first_items).track({}).track(note_items), {"-Et"},
         header_chunk(2) + track_chunk(first_out) + track_chunk(note_out), eot_warning},
        // The last track stays: a file without a track would be refused
        // by kelvo itself.
        {"-Et, every track empty",
         kt::smf(1, 480).track({kt::delta(0), kt::eot()}).track({kt::delta(5), kt::eot()}), {"-Et"},
         header_chunk(1) + track_chunk(empty_out)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case keeps the count of files below at two and lets no out.mid of
        // an earlier case pass for this one's.
        kt::sandbox box;
        box.write("in.mid", c.input.bytes());
        std::vector<std::string> args = c.options;
        args.push_back("in.mid");
        args.push_back("out.mid");
        const auto r = box.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(r.files.count("out.mid"), 1u);
        EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(c.output));
        EXPECT_EQ(r.files.size(), 2u);  // no temporary file left
    }
}

TEST(SmfTrackWriter, DroppedTrackIsLoggedAndNotCountedOnTheConsole) {
    kt::sandbox box;
    box.write("in.mid",
              kt::smf(1, 480).track(first_items).track({kt::delta(0), kt::eot()}).track(note_items).bytes());
    const auto r = box.run({"-Et", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    // Dropping an empty track on request is no defect, so no warning goes to standard output.
    EXPECT_EQ(r.out, "");
    // The progress lines, where the written tracks are numbered as written,
    // are shown only on a terminal (cli_unix_console_test).
    EXPECT_EQ(r.err, kt::banner + "\n\nCompleted.\n");
    // Named after the output file: out.mid gives out.LOG.
    ASSERT_EQ(r.files.count("out.LOG"), 1u);
    // The log numbers tracks as read: the dropped one keeps its heading, Track 02, with the remark
    // below it, and the next is still Track 03 although it is the second in out.mid.
    EXPECT_EQ(kt::text(r.files.at("out.LOG")),
              kt::banner + "\n"
              "\n"
              "***** Track 01 *****\n"
              "***** Track 02 *****\n"
              "track truncated\n"
              "***** Track 03 *****\n"
              "Completed.\n");
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(header_chunk(2) + track_chunk(first_out) + track_chunk(note_out)));
}

}  // namespace
