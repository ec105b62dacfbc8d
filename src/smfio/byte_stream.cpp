/*
 * Composes tags, big-endian integers and variable-length numbers from read_byte() and
 * write_byte(), which keep the counts in the shared `stream`. Its file pointers must be set before
 * the first call. A read past the end of file does not return.
 */
#include "smfio/byte_stream.h"

#include "kelvo/messages.h"

namespace smfio {

stream_state stream;

void unexpected_eof() { kelvo::fatal_exit(2, "error: unexpected EOF.\n"); }

bool match_tag(std::string_view tag) {
    for (const char c : tag) {
        if (read_byte() != static_cast<std::uint8_t>(c)) {
            return false;
        }
    }
    return true;
}

std::uint16_t read_u16() {
    // A separate statement fixes the order of the two reads; the operands of | have none.
    const std::uint32_t high = read_byte();
    return static_cast<std::uint16_t>((high << 8) | read_byte());
}

std::uint32_t read_u32() {
    std::uint32_t value = read_byte();
    for (int i = 0; i < 3; ++i) {
        value = (value << 8) | read_byte();
    }
    return value;
}

std::uint32_t read_varlen_rest(std::uint8_t first) {
    std::uint8_t byte = first;
    std::uint32_t value = byte & 0x7Fu;
    // Bytes 0x81 0x48 give 1, then (1 << 7) | 0x48 = 200.
    while ((byte & 0x80) != 0) {
        byte = read_byte();
        value = (value << 7) | (byte & 0x7Fu);
    }
    return value;
}

void skip_rest_of_chunk() {
    while (stream.chunk_remaining != 0) {
        read_byte();
    }
}

void write_tag(std::string_view tag) {
    for (const char c : tag) {
        write_byte(static_cast<std::uint8_t>(c));
    }
}

void write_u16(std::uint16_t value) {
    write_byte(static_cast<std::uint32_t>(value) >> 8);
    write_byte(value);
}

void write_u32(std::uint32_t value) {
    write_byte(value >> 24);
    write_byte(value >> 16);
    write_byte(value >> 8);
    write_byte(value);
}

void write_varlen_long(std::uint32_t value) {
    // Five groups of 7 bits hold all 32; they are stored lowest first and sent backwards, so only
    // the last byte sent lacks 0x80.
    std::uint8_t groups[5];
    int count = 0;
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    while (value != 0) {
        groups[count++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    while (count > 0) {
        write_byte(groups[--count]);
    }
}

}  // namespace smfio
