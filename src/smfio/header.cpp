#include "smfio/header.h"

#include <string_view>

#include "kelvo/messages.h"
#include "smfio/byte_stream.h"

namespace smfio {

song_header header;

namespace {

[[noreturn]] void unknown_header() { kelvo::fatal_exit(2, "error: unknown header.\n"); }

void skip(std::uint32_t count) {
    stream.chunk_remaining = count;
    skip_rest_of_chunk();
}

std::uint32_t read_u32_little_endian() {
    std::uint32_t value = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8) {
        value |= static_cast<std::uint32_t>(read_byte()) << shift;
    }
    return value;
}

// A MacBinary header of 128 bytes, of which `consumed` are read; only its
// file type (offsets 65 to 68) is checked.
void skip_macbinary(std::uint32_t consumed) {
    skip(65 - consumed);
    if (!match_tag("Midi")) {
        unknown_header();
    }
    kelvo::report_print("\nTruncate Mac-Binary.\n");
    skip(59);
}

// After "RIFF": a length, "RMID", then chunks of a type and a little-endian
// length (their data padded to an even count) up to "data", whose data is
// the song.  The container's own length is not checked: the song's chunks
// tell where it ends.
void skip_riff() {
    skip(4);
    if (!match_tag("RMID")) {
        unknown_header();
    }
    for (;;) {
        char type[4];
        for (char& c : type) {
            c = static_cast<char>(read_byte());
        }
        const std::uint32_t length = read_u32_little_endian();
        if (std::string_view(type, 4) == "data") {
            header.riff_data_end = stream.bytes_read_count + length;
            break;
        }
        skip(length);
        if ((length & 1) != 0) {
            skip(1);
        }
    }
    kelvo::report_print("\nSkip RIFF header.\n");
}

// The first byte was R: a RIFF container, or else (as any first byte but M)
// a MacBinary header.
void skip_riff_or_macbinary() {
    std::uint32_t consumed = 1;
    for (const char c : std::string_view("IFF")) {
        ++consumed;
        if (read_byte() != static_cast<std::uint8_t>(c)) {
            skip_macbinary(consumed);
            return;
        }
    }
    skip_riff();
}

}  // namespace

void read_header(fileio::file_record& file) {
    stream.reading_file = &file;
    header.riff_data_end = 0;
    std::uint8_t first = read_byte();
    if (first != 'M') {
        if (first == 'R') {
            skip_riff_or_macbinary();
        } else {
            skip_macbinary(1);
        }
        first = read_byte();
        if (first != 'M') {
            unknown_header();
        }
    }
    if (!match_tag("Thd")) {
        unknown_header();
    }
    stream.chunk_remaining = read_u32();
    if (stream.chunk_remaining < 6) {
        kelvo::fatal_exit(2, "error: illegal length of MThd block.\n");
    }
    header.format = static_cast<std::int16_t>(read_u16());
    header.track_count = read_u16();
    header.tracks_to_write = header.track_count;
    header.division = read_u16();
    if (stream.chunk_remaining != 0) {
        kelvo::warning_print("warning: illegal length of MThd block...truncated.\n");
        skip_rest_of_chunk();
    }
}

bool bytes_after_tracks(fileio::file_record& file) {
    if (header.riff_data_end != 0 && stream.bytes_read_count >= header.riff_data_end) {
        return false;
    }
    return fileio::file_getc(file) != EOF;
}

void write_header(fileio::file_record& file) {
    stream.writing_file = &file;
    write_tag("MThd");
    write_u32(6);
    write_u16(static_cast<std::uint16_t>(header.format));
    write_u16(header.tracks_to_write);
    write_u16(header.division);
    header.tracks_written = 0;
}

}  // namespace smfio
