#include "smfio/header.h"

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

}  // namespace

void read_header(fileio::file_record& file) {
    stream.reading_file = &file;
    if (read_byte() != 'M') {
        // A MacBinary header of 128 bytes; only its file type (offsets 65 to
        // 68) is checked.
        skip(64);
        if (!match_tag("Midi")) {
            unknown_header();
        }
        kelvo::report_print("\nTruncate Mac-Binary.\n");
        skip(59);
        if (read_byte() != 'M') {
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
