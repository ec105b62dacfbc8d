// Every byte of an SMF read or written passes through here: counted against
// the chunk, an end of file made fatal, the keyboard polled every 128 bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "fileio/file_record.h"
#include "platform/interrupt.h"

namespace smfio {

struct stream_state {
    fileio::file_record* reading_file = nullptr;
    fileio::file_record* writing_file = nullptr;
    // Unsigned so that a hostile length wraps instead of overflowing; the
    // readers only ever compare it with 0.
    std::uint32_t chunk_remaining = 0;
    std::uint32_t chunk_written = 0;
    // Run-wide, never reset; they set the rhythm of the poll.  The read
    // count never wraps, so that the end of a song inside a RIFF container
    // can be told; the written one may (65536 is a multiple of 128).
    std::uint64_t bytes_read_count = 0;
    std::uint16_t bytes_written_count = 0;
};

extern stream_state stream;

[[noreturn]] void unexpected_eof();

inline std::uint8_t read_byte() {
    if ((++stream.bytes_read_count & 0x7F) == 0) {
        platform::poll_keyboard();
    }
    const int c = fileio::file_getc(*stream.reading_file);
    if (c == EOF) {
        unexpected_eof();
    }
    --stream.chunk_remaining;
    return static_cast<std::uint8_t>(c);
}

inline void write_byte(std::uint32_t value) {
    if ((++stream.bytes_written_count & 0x7F) == 0) {
        platform::poll_keyboard();
    }
    fileio::file_putc(*stream.writing_file, static_cast<int>(value & 0xFF));
    ++stream.chunk_written;
}

// False at the first byte that differs; the bytes after it stay unread.
bool match_tag(std::string_view tag);
std::uint16_t read_u16();
std::uint32_t read_u32();
std::uint32_t read_varlen_rest(std::uint8_t first);
void write_varlen_long(std::uint32_t value);

// Any number of bytes; bits shifted out above bit 31 are lost.
inline std::uint32_t read_varlen() {
    const std::uint8_t first = read_byte();
    return (first & 0x80) == 0 ? first : read_varlen_rest(first);
}
// Reads and drops bytes until the chunk count reaches 0.
void skip_rest_of_chunk();

void write_tag(std::string_view tag);
void write_u16(std::uint16_t value);
void write_u32(std::uint32_t value);
// Delta times fit four bytes, since the reader bounds every time; a length
// above 2^28 - 1 would take a fifth byte, the form the reader takes back.
inline void write_varlen(std::uint32_t value) {
    if (value < 0x80) {
        write_byte(value);
    } else {
        write_varlen_long(value);
    }
}

}  // namespace smfio
