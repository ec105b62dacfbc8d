#include "smf/repair.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "filters/song_run.h"
#include "support/common.h"
#include "support/smf_builder.h"

namespace {

using kt::bytes, kt::delta, kt::eot, kt::item, kt::meta, kt::off, kt::on, kt::raw, kt::rs, kt::tempo, kt::text_meta;
using kt::operator+;
using smf::defect;

// Format 1, 480 ticks: a tempo track (its events at byte 22, the chunk 19
// bytes long), then the track given (its chunk at byte 33, its events at
// byte 41), then, when asked, a third that holds its end alone.
bytes song_of(const std::vector<item>& second, bool third = false) {
    kt::smf song(1, 480);
    song.track({delta(0), tempo(500000), delta(0), eot()}).track(second);
    if (third) {
        song.track({delta(0), eot()});
    }
    return song.bytes();
}

// A RIFF "RMID" container around a song (which begins at byte 20), its
// data padded to an even length.
bytes riff(const bytes& song) {
    const auto little_endian = [](std::size_t value) {
        return bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                     static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    };
    bytes data = kt::as_bytes("data") + little_endian(song.size()) + song;
    if (song.size() % 2 != 0) {
        data.push_back(0);
    }
    return kt::as_bytes("RIFF") + little_endian(data.size() + 4) + kt::as_bytes("RMID") + data;
}

// The 128 bytes of a MacBinary header of type "Midi".
bytes macbinary_header() {
    bytes song = kt::smf(1, 480).macbinary().bytes();
    song.resize(128);
    return song;
}

// Running status across a meta event in the second track, at byte 51, and
// the song as mended.
const bytes running_across_meta =
    song_of({delta(0), on(0, 60, 100), delta(0), text_meta(3, "a"), delta(10), rs(60, 0), delta(0), eot()});
const bytes running_mended =
    song_of({delta(0), on(0, 60, 100), delta(0), text_meta(3, "a"), delta(10), raw({0x90, 60, 0}), delta(0), eot()});

// A note of 10 ticks on channel 1: 12 bytes, the note-off's at byte 45,
// the end-of-track's at 49 when it comes first in the second track.
const std::vector<item> a_note = {delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot()};

// What some tools write before "MThd": no wrapping a reader knows.
constexpr const char* editor_line = "Saved by an editor\r\n";

// "Coda!" declaring 2 bytes, after an exclusive and a pitch bend, written
// with its status or under running status carried across the exclusive.
// In a song that carries it so, "da!" reads as a bend under running status;
// in one that does not, as the text's own.
const bytes gs_on = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
std::vector<item> coda_after(const item& bend_after_exclusive) {
    return {delta(0),
            kt::bend(0, 0x2000),
            delta(0),
            kt::sysex(gs_on),
            delta(0),
            bend_after_exclusive,
            delta(0),
            raw({0xFF, 0x05, 0x02, 'C', 'o', 'd', 'a', '!'}),
            delta(0),
            kt::bend(0, 0x2000),
            delta(0),
            eot()};
}

bytes cut(bytes b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
}

struct mended_case {
    const char* what;
    bytes damaged;
    // The strict reading's error on it (none: it only warns).
    defect strict;
    bytes mended;
    std::vector<std::string> lines;
};

void PrintTo(const mended_case& c, std::ostream* os) { *os << c.what; }

std::string messages_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "\n" + line;
    }
    return text;
}

// The kind word of a repair line, "repaired <kind>:".
smf::repair kind_of_line(const std::string& line) {
    const std::size_t from = line.find("repaired ") + 9;
    const std::string word = line.substr(from, line.find(':', from) - from);
    for (std::size_t i = 0; i < smf::repair_kind_count; ++i) {
        if (smf::repair_names[i] == word) {
            return static_cast<smf::repair>(i);
        }
    }
    ADD_FAILURE() << "no kind in " << line;
    return smf::repair::running_status;
}

const mended_case mended_cases[] = {
    {"running status across a meta event",
     running_across_meta,
     defect::running_status_after_system,
     running_mended,
     {"   warning: repaired running_status: track 2, tick 10, byte offset 51: running status 90H carried across a "
      "meta event.\n"}},
    // The container's lengths set anew: the mended song is one byte longer,
    // and needs no pad byte.
    {"running status in a RIFF container",
     riff(running_across_meta),
     defect::running_status_after_system,
     riff(running_mended),
     {"   warning: repaired running_status: track 2, tick 10, byte offset 71: running status 90H carried across a "
      "meta event.\n"}},
    {"running status behind a MacBinary header",
     macbinary_header() + running_across_meta,
     defect::running_status_after_system,
     macbinary_header() + running_mended,
     {"   warning: repaired running_status: track 2, tick 10, byte offset 179: running status 90H carried across a "
      "meta event.\n"}},
    {"running status across an exclusive",
     song_of({delta(0), on(0, 60, 100), delta(5), kt::sysex({0x7E, 0x7F, 0x09, 0x01, 0xF7}), delta(5), rs(60, 0),
              delta(0), eot()}),
     defect::running_status_after_system,
     song_of({delta(0), on(0, 60, 100), delta(5), kt::sysex({0x7E, 0x7F, 0x09, 0x01, 0xF7}), delta(5),
              raw({0x90, 60, 0}), delta(0), eot()}),
     {"   warning: repaired running_status: track 2, tick 10, byte offset 54: running status 90H carried across an "
      "exclusive.\n"}},
    {"a clock byte where a status belongs",
     song_of({delta(0), on(0, 60, 100), delta(4), raw({0xF8}), delta(6), off(0, 60), delta(0), eot()}),
     defect::stray_status,
     song_of(a_note),
     {"   warning: repaired stray_status: track 2, tick 4, byte offset 46: status byte F8H dropped.\n"}},
    {"a song position with its data",
     song_of({delta(0), raw({0xF2, 0x10, 0x20}), delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot()}),
     defect::stray_status,
     song_of(a_note),
     {"   warning: repaired stray_status: track 2, tick 0, byte offset 42: status byte F2H and 2 data bytes "
      "dropped.\n"}},
    // The bytes after a chunk's trusted end are the next chunk's, never
    // the data of a stray status at its end.
    {"a song position at the end of its chunk",
     song_of({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), raw({0xF2})}, true),
     defect::stray_status,
     song_of(a_note, true),
     {"   warning: repaired stray_status: track 2, tick 10, byte offset 50: status byte F2H dropped.\n"}},
    {"a clock byte inside a note",
     song_of({delta(0), raw({0x90, 60, 0xF8, 100}), delta(10), off(0, 60), delta(0), eot()}),
     defect::status_in_data,
     song_of(a_note),
     {"   warning: repaired stray_status: track 2, tick 0, byte offset 44: real-time byte F8H dropped.\n"}},
    {"a note-on cut short by a note-off",
     song_of({delta(0), raw({0x90, 60}), off(0, 60), delta(0), eot()}),
     defect::status_in_data,
     song_of({delta(0), off(0, 60), delta(0), eot()}),
     {"   warning: repaired interrupted_message: track 2, tick 0, byte offset 44: message 90H cut short by status "
      "80H: dropped.\n"}},
    {"a velocity of 81H",
     song_of({delta(0), raw({0x90, 60, 0x81}), delta(10), off(0, 60), delta(0), eot()}),
     defect::status_in_data,
     song_of({delta(0), on(0, 60, 1), delta(10), off(0, 60), delta(0), eot()}),
     {"   warning: repaired data_byte: track 2, tick 0, byte offset 44: data byte 81H of message 90H masked to "
      "01H.\n"}},
    {"a program change FFH",
     song_of({delta(0), raw({0xC0, 0xFF}), delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot()}),
     defect::status_in_data,
     song_of({delta(0), kt::program(0, 0x7F), delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot()}),
     {"   warning: repaired data_byte: track 2, tick 0, byte offset 43: data byte FFH of message C0H masked to "
      "7FH.\n"}},
    {"a time signature of two bytes",
     kt::smf(1, 480).track({delta(0), meta(0x58, {3, 2}), delta(0), eot()}).track(a_note).bytes(),
     defect::bad_meta_format,
     kt::smf(1, 480).track({delta(0), meta(0x58, {3, 2, 0x18, 0x08}), delta(0), eot()}).track(a_note).bytes(),
     {"   warning: repaired meta_length: track 1, tick 0, byte offset 23: time signature of 2 bytes given the "
      "default 24 clocks and 8 32nds.\n"}},
    {"a tempo of four bytes",
     kt::smf(1, 480).track({delta(0), meta(0x51, {0x07, 0xA1, 0x20, 0}), delta(0), eot()}).track(a_note).bytes(),
     defect::bad_meta_format,
     song_of(a_note),
     {"   warning: repaired meta_length: track 1, tick 0, byte offset 23: tempo of 4 bytes cut to 3.\n"}},
    {"a tempo of 0",
     kt::smf(1, 480).track({delta(0), tempo(0), delta(0), eot()}).track(a_note).bytes(),
     defect::bad_meta_format,
     kt::smf(1, 480).track({delta(0), eot()}).track(a_note).bytes(),
     {"   warning: repaired meta_length: track 1, tick 0, byte offset 23: tempo of 0 us dropped.\n"}},
    {"a track name that declares 2 bytes and holds 5",
     song_of({delta(0), raw({0xFF, 0x03, 0x02, 'P', 'i', 'a', 'n', 'o'}), delta(0), on(0, 60, 100), delta(10),
              off(0, 60), delta(0), eot()}),
     defect::running_status_after_system,
     song_of({delta(0), text_meta(3, "Piano"), delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot()}),
     {"   warning: repaired meta_length: track 2, tick 0, byte offset 42: text event FF 03 of 2 bytes given the 3 "
      "bytes after it.\n"}},
    {"a text that declares too few bytes, in a song that carries running status across an exclusive",
     song_of(coda_after(rs(0x00, 0x40))),
     defect::running_status_after_system,
     song_of({delta(0), kt::bend(0, 0x2000), delta(0), kt::sysex(gs_on), delta(0), kt::bend(0, 0x2000), delta(0),
              text_meta(5, "Co"), delta('d'), raw({0xE0, 'a', '!'}), delta(0), kt::bend(0, 0x2000), delta(0), eot()}),
     {"   warning: repaired running_status: track 2, tick 0, byte offset 54: running status E0H carried across an "
      "exclusive.\n",
      "   warning: repaired running_status: track 2, tick 100, byte offset 63: running status E0H carried across a "
      "meta event.\n"}},
    {"the same text in a song that carries no running status across a meta event or an exclusive",
     song_of(coda_after(kt::bend(0, 0x2000))),
     defect::running_status_after_system,
     song_of({delta(0), kt::bend(0, 0x2000), delta(0), kt::sysex(gs_on), delta(0), kt::bend(0, 0x2000), delta(0),
              text_meta(5, "Coda!"), delta(0), kt::bend(0, 0x2000), delta(0), eot()}),
     {"   warning: repaired meta_length: track 2, tick 0, byte offset 58: text event FF 05 of 2 bytes given the 3 "
      "bytes after it.\n"}},
    // "Song!" in Shift-JIS, declaring 4 of its 7 bytes: 83H 4FH is a
    // delay of 463 ticks, then "!" reads as running status; the pair and
    // the "!" are the text's.
    {"a Shift-JIS text that declares too few bytes",
     song_of({delta(0), on(0, 60, 100), delta(0), raw({0xFF, 0x05, 0x04, 0x83, 0x5C, 0x83, 0x93, 0x83, 0x4F, '!'}),
              delta(10), off(0, 60), delta(0), eot()}),
     defect::running_status_after_system,
     song_of({delta(0), on(0, 60, 100), delta(0), raw({0xFF, 0x05, 0x07, 0x83, 0x5C, 0x83, 0x93, 0x83, 0x4F, '!'}),
              delta(10), off(0, 60), delta(0), eot()}),
     {"   warning: repaired meta_length: track 2, tick 0, byte offset 46: text event FF 05 of 4 bytes given the 3 "
      "bytes after it.\n"}},
    // 81H 70H, a delay of 240 ticks, is a Shift-JIS pair, but no text of
    // ASCII alone goes on in one: the running status after it is beyond
    // doubt, and no text is lengthened.
    {"running status after a text, under a delay that reads as a Shift-JIS pair",
     song_of({delta(0), kt::cc(0, 7, 100), delta(0), text_meta(5, "Verse"), delta(240), rs(0x5B, 0x28), delta(0),
              kt::cc(0, 0x5D, 0x20), delta(0), eot()}),
     defect::running_status_after_system,
     song_of({delta(0), kt::cc(0, 7, 100), delta(0), text_meta(5, "Verse"), delta(240), kt::cc(0, 0x5B, 0x28),
              delta(0), kt::cc(0, 0x5D, 0x20), delta(0), eot()}),
     {"   warning: repaired running_status: track 2, tick 240, byte offset 56: running status B0H carried across a "
      "meta event.\n"}},
    // No byte of 80H-9FH alone is text: the note after the text is whole,
    // its velocity masked.
    {"a velocity of 80H right after a text",
     song_of({delta(0), on(0, 63, 100), delta(0), text_meta(5, "la"), delta('<'), raw({0x90, 63, 0x80}), delta(0),
              eot()}),
     defect::status_in_data,
     song_of({delta(0), on(0, 63, 100), delta(0), text_meta(5, "la"), delta('<'), on(0, 63, 0), delta(0), eot()}),
     {"   warning: repaired data_byte: track 2, tick 60, byte offset 54: data byte 80H of message 90H masked to "
      "00H.\n"}},
    // Taking "<" into the text, the note's 90H 3FH would be a delay and
    // its 80H a note-off after which the next events read; but the note
    // reads whole with its velocity masked, and then it is the note that
    // is damaged.
    {"a velocity of 80H right after a text, where the text could take its delta time",
     song_of({delta(0), on(0, 63, 100), delta(0), text_meta(5, "la"), delta('<'), raw({0x90, 63, 0x80}), delta(0),
              rs(63, 64), delta(0), rs(63, 0), delta(0), rs(63, 64), delta(0), rs(63, 0), delta(0), eot()}),
     defect::status_in_data,
     song_of({delta(0), on(0, 63, 100), delta(0), text_meta(5, "la"), delta('<'), on(0, 63, 0), delta(0),
              on(0, 63, 64), delta(0), on(0, 63, 0), delta(0), on(0, 63, 64), delta(0), on(0, 63, 0), delta(0),
              eot()}),
     {"   warning: repaired data_byte: track 2, tick 60, byte offset 54: data byte 80H of message 90H masked to "
      "00H.\n"}},
    {"a text whose length runs into the next chunk",
     song_of({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), raw({0xFF, 0x01, 0x10, 'a', 'b'})}, true),
     defect::unexpected_eof,
     song_of({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), text_meta(1, "ab"), delta(0), eot()}, true),
     {"   warning: repaired meta_length: track 2, tick 10, byte offset 50: meta event FF 01 of 16 bytes cut to 2 at "
      "the end of the chunk.\n"}},
    {"an exclusive cut by the end of the file",
     cut(song_of({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0),
                  kt::sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})}),
         4),
     defect::unexpected_eof,
     song_of({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0),
              kt::sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00}), delta(0), eot()}),
     {"   warning: repaired meta_length: track 2, tick 10, byte offset 50: exclusive F0H of 10 bytes cut to 6 at the "
      "end of the file.\n"}},
    {"a chunk length too short",
     kt::smf(1, 480)
         .track({delta(0), tempo(500000), delta(0), eot()})
         .track(a_note)
         .raw_length(8)
         .track({delta(0), eot()})
         .bytes(),
     defect::unexpected_eof,
     song_of(a_note, true),
     {"   warning: repaired chunk_length: track 2, tick 10, byte offset 37: chunk length 8 declared, 12 read by its "
      "events.\n"}},
    {"a chunk length too long",
     kt::smf(1, 480)
         .track({delta(0), tempo(500000), delta(0), eot()})
         .track(a_note)
         .raw_length(16)
         .track({delta(0), eot()})
         .bytes(),
     defect::running_status_after_system,
     song_of(a_note, true),
     {"   warning: repaired chunk_length: track 2, tick 10, byte offset 37: chunk length 16 declared, 12 read by its "
      "events.\n"}},
    // The declared length is right: a chunk stands after it.
    {"zeros after the end-of-track within the chunk",
     kt::smf(1, 480)
         .track({delta(0), tempo(500000), delta(0), eot()})
         .track({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot(), raw({0, 0, 0})})
         .track({delta(0), eot()})
         .bytes(),
     defect::running_status_after_system,
     song_of(a_note, true),
     {"   warning: repaired chunk_length: track 2, tick 10, byte offset 37: chunk length 15 declared, 12 read by its "
      "events, the 3 bytes after its end-of-track dropped.\n"}},
    {"a note-off cut by the end of its chunk",
     song_of({delta(0), on(0, 60, 100), delta(10), raw({0x80, 60})}, true),
     defect::status_in_data,
     // The delta time of the cut event was waited out: the note sounds
     // until then.
     song_of({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot()}, true),
     {"   warning: repaired cut_short: track 2, tick 10, byte offset 45: the chunk ends inside an event: its 3 bytes "
      "dropped, the track ended.\n",
      "   warning: repaired sounding_notes: track 2, tick 10, byte offset 45: note 3CH of channel 1 released at the end "
      "of the track.\n"}},
    {"a file cut inside its end-of-track",
     cut(song_of(a_note), 2),
     defect::unexpected_eof,
     song_of(a_note),
     {"   warning: repaired cut_short: track 2, tick 10, byte offset 49: the file ends inside an event: its 2 bytes "
      "dropped, the track ended.\n"}},
    {"fewer track chunks than the header counts",
     kt::smf(1, 480).track({delta(0), tempo(500000), delta(0), eot()}).track(a_note).tracks_field(3).bytes(),
     defect::unexpected_eof,
     song_of(a_note),
     {"   warning: repaired track_count: byte offset 10: the header counts 3 track chunks, the file holds 2.\n"}},
    {"bytes before the header",
     kt::as_bytes(editor_line) + song_of(a_note),
     defect::unknown_header,
     song_of(a_note),
     {"   warning: repaired leading_bytes: byte offset 0: 20 bytes before \"MThd\" skipped.\n"}},
    {"a MacBinary header of another type",
     kt::smf(1, 480).macbinary("TEXT").track({delta(0), tempo(500000), delta(0), eot()}).track(a_note).bytes(),
     defect::unknown_header,
     song_of(a_note),
     {"   warning: repaired leading_bytes: byte offset 0: 128 bytes before \"MThd\" skipped.\n"}},
    {"an SMPTE division",
     kt::smf(1, 0xE728).track({delta(0), tempo(500000), delta(0), eot()}).track(a_note).bytes(),
     defect::smpte_division,
     kt::smf(1, 1000).track({delta(0), tempo(1000000), delta(0), eot()}).track(a_note).bytes(),
     {"   warning: repaired smpte_division: byte offset 12: SMPTE division of 25 frames a second and 40 ticks a frame "
      "made 1000 ticks per quarter note at a tempo of 1000000 us, 1 tempo event dropped.\n"}},
    {"an SMPTE division of 29.97 frames",
     kt::smf(1, 0xE350).track({delta(0), meta(0x58, {4, 2, 24, 8}), delta(0), eot()}).track(a_note).bytes(),
     defect::smpte_division,
     kt::smf(1, 2400)
         .track({delta(0), tempo(1001000), delta(0), meta(0x58, {4, 2, 24, 8}), delta(0), eot()})
         .track(a_note)
         .bytes(),
     {"   warning: repaired smpte_division: byte offset 12: SMPTE division of 29.97 frames a second and 80 ticks a "
      "frame made 2400 ticks per quarter note at a tempo of 1001000 us, 0 tempo events dropped.\n"}},
    {"a note sounding at the end",
     song_of({delta(0), on(0, 60, 100), delta(0), on(0, 64, 90), delta(10), off(0, 60), delta(20), eot()}),
     defect::none,
     song_of({delta(0), on(0, 60, 100), delta(0), on(0, 64, 90), delta(10), off(0, 60), delta(20), off(0, 64), delta(0),
              eot()}),
     {"   warning: repaired sounding_notes: track 2, tick 30, byte offset 54: note 40H of channel 1 released at the "
      "end of the track.\n"}},

    // Two defects in one song.
    {"running status across a meta event, and a note left sounding",
     song_of({delta(0), on(0, 60, 100), delta(0), text_meta(3, "a"), delta(10), rs(62, 100), delta(5), eot()}),
     defect::running_status_after_system,
     song_of({delta(0), on(0, 60, 100), delta(0), text_meta(3, "a"), delta(10), on(0, 62, 100), delta(5), off(0, 60),
              delta(0), off(0, 62), delta(0), eot()}),
     {"   warning: repaired running_status: track 2, tick 10, byte offset 51: running status 90H carried across a "
      "meta event.\n",
      "   warning: repaired sounding_notes: track 2, tick 15, byte offset 54: note 3CH of channel 1 released at the "
      "end of the track.\n",
      "   warning: repaired sounding_notes: track 2, tick 15, byte offset 54: note 3EH of channel 1 released at the "
      "end of the track.\n"}},
    {"a file cut inside a note-off, the note left sounding",
     cut(song_of(a_note), 6),
     defect::unexpected_eof,
     song_of({delta(0), on(0, 60, 100), delta(10), off(0, 60), delta(0), eot()}),
     {"   warning: repaired cut_short: track 2, tick 10, byte offset 45: the file ends inside an event: its 2 bytes "
      "dropped, the track ended.\n",
      "   warning: repaired sounding_notes: track 2, tick 10, byte offset 45: note 3CH of channel 1 released at the end "
      "of the track.\n"}},
    {"a clock byte and a velocity of 81H",
     song_of({delta(0), raw({0x90, 60, 0x81}), delta(4), raw({0xF8}), delta(6), off(0, 60), delta(0), eot()}),
     defect::status_in_data,
     song_of({delta(0), on(0, 60, 1), delta(10), off(0, 60), delta(0), eot()}),
     {"   warning: repaired data_byte: track 2, tick 0, byte offset 44: data byte 81H of message 90H masked to 01H.\n",
      "   warning: repaired stray_status: track 2, tick 4, byte offset 46: status byte F8H dropped.\n"}},
    {"bytes before the header, and a file cut short",
     kt::as_bytes(editor_line) + cut(song_of(a_note), 2),
     defect::unknown_header,
     song_of(a_note),
     {"   warning: repaired leading_bytes: byte offset 0: 20 bytes before \"MThd\" skipped.\n",
      "   warning: repaired cut_short: track 2, tick 10, byte offset 69: the file ends inside an event: its 2 bytes "
      "dropped, the track ended.\n"}},
    {"a track cut short, and a third the header counts missing",
     cut(kt::smf(1, 480).track({delta(0), tempo(500000), delta(0), eot()}).track(a_note).tracks_field(3).bytes(), 2),
     defect::unexpected_eof,
     song_of(a_note),
     {"   warning: repaired cut_short: track 2, tick 10, byte offset 49: the file ends inside an event: its 2 bytes "
      "dropped, the track ended.\n",
      "   warning: repaired track_count: byte offset 10: the header counts 3 track chunks, the file holds 2.\n"}},
};

class Repair : public testing::TestWithParam<mended_case> {};

TEST_P(Repair, MendsEachDefectAndTellsIt) {
    const mended_case& c = GetParam();
    SCOPED_TRACE(c.what);
    const filters::clean_result strict = filters::clean_song(c.damaged, filters::settings{}, false);
    EXPECT_EQ(smf::info(strict.error).name, smf::info(c.strict).name) << "the strict reading of the damaged song";
    if (c.strict != defect::none) {
        EXPECT_TRUE(smf::may_be_repaired(c.strict)) << "the run would not ask for the repair";
    }

    smf::text_diagnostics diag(false);
    const smf::repaired_song result = smf::repair_song(c.damaged, diag);
    EXPECT_EQ(kt::hex(result.bytes), kt::hex(c.mended));
    EXPECT_EQ(diag.messages, messages_of(c.lines));
    smf::repair_counts counts;
    for (const std::string& line : c.lines) {
        ++counts[kind_of_line(line)];
    }
    EXPECT_EQ(result.counts.of, counts.of);

    // The mended song reads strictly without a word, and is mended no more.
    const filters::clean_result again = filters::clean_song(result.bytes, filters::settings{}, false);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.messages, "");
    smf::text_diagnostics second(false);
    const smf::repaired_song fixed = smf::repair_song(result.bytes, second);
    EXPECT_TRUE(fixed.bytes.empty());
    EXPECT_EQ(fixed.counts.total(), 0u);
    EXPECT_EQ(second.messages, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Repair, testing::ValuesIn(mended_cases),
                         [](const testing::TestParamInfo<mended_case>& param) { return std::to_string(param.index); });

// What needs no repair is left as it stands: nothing comes back, nothing is
// told.
TEST(Repair, LeavesASoundSongAlone) {
    const bytes sound[] = {
        {},
        song_of(a_note),
        // Another chunk type, and bytes after the last track: the second
        // run warns of them as the strict reading does.
        kt::smf(1, 480).track(a_note).chunk("XFIH", {1, 2, 3}).track(a_note).trailing({0, 0}).bytes(),
        // An end-of-track within its chunk, events after it: the strict
        // reading's own case.
        song_of({delta(0), on(0, 60, 100), delta(0), eot(), delta(10), off(0, 60), delta(0), eot()}),
        kt::smf(1, 480).macbinary().track(a_note).bytes(),
    };
    for (const bytes& song : sound) {
        SCOPED_TRACE(kt::hex(song));
        smf::text_diagnostics diag(false);
        const smf::repaired_song result = smf::repair_song(song, diag);
        EXPECT_TRUE(result.bytes.empty());
        EXPECT_EQ(result.counts.total(), 0u);
        EXPECT_EQ(diag.messages, "");
    }
}

// A defect no repair mends fails as the strict reading fails on it: the
// same kind, message and place.
TEST(Repair, FailsAsTheStrictReadingWhereNothingMends) {
    const bytes unmendable[] = {
        song_of({delta(0), rs(60, 100), delta(0), eot()}),
        song_of({delta(0), text_meta(3, "a"), delta(0), rs(60, 100), delta(0), eot()}),
        song_of({delta(0), raw({0xFF, 0x80, 0}), delta(0), eot()}),
        song_of({delta(0x0FFFFFFF), on(0, 60, 100), delta(1), off(0, 60), delta(0), eot()}),
        kt::as_bytes("no song at all, only text"),
        // Long enough to be taken for a MacBinary header of another type,
        // with no "MThd" after it.
        kt::as_bytes("<html>" + std::string(120, ' ') + "</html>"),
        kt::smf(1, 480).header_length(4).track(a_note).bytes(),
        kt::smf(1, 480).tracks_field(1).bytes(),
        // Bytes before "MThd", and no track after it: no song was there.
        kt::as_bytes(std::string(60, '#')) + kt::smf(1, 480).tracks_field(1).bytes(),
        // An SMPTE division of no ticks a frame.
        kt::smf(1, 0xE800).track(a_note).bytes(),
        // One of 25 frames that counts no track.
        kt::smf(1, 0xE728).bytes(),
        // A cut header.
        cut(song_of(a_note), song_of(a_note).size() - 10),
    };
    for (const bytes& song : unmendable) {
        SCOPED_TRACE(kt::hex(song));
        const filters::clean_result strict = filters::clean_song(song, filters::settings{}, false);
        ASSERT_EQ(strict.status, 2);
        smf::text_diagnostics diag(false);
        try {
            smf::repair_song(song, diag);
            ADD_FAILURE() << "mended";
        } catch (const smf::run_failure& failure) {
            EXPECT_EQ(smf::info(failure.kind).name, smf::info(strict.error).name);
            EXPECT_EQ("\n" + failure.message, strict.messages);
            EXPECT_EQ(failure.where, strict.where);
            EXPECT_EQ(failure.no_song, strict.no_song);
        }
        EXPECT_EQ(diag.messages, "");
    }
}

}  // namespace
