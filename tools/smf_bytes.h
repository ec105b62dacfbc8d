// Byte writing for the hand-run tools that make Standard MIDI Files.  Plain
// standard C++, header only, so that the tools do not lean on the code they
// are meant to exercise.  All numbers are big-endian.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvo_tools {

using byte_vector = std::vector<std::uint8_t>;

// The low eight bits.
inline std::uint8_t u8(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Delta times and data lengths: 7 bits a byte, most significant first,
// bit 7 set on every byte but the last.
inline void put_varlen(byte_vector& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

inline void put_u16(byte_vector& out, int value) {
    out.push_back(u8(value >> 8));
    out.push_back(u8(value));
}

inline void put_u32(byte_vector& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(u8(static_cast<int>(value >> shift)));
}

// The header chunk: "MThd", length 6, format, track count, division.
inline void put_header(byte_vector& out, int format, int tracks, int division) {
    out.insert(out.end(), {'M', 'T', 'h', 'd'});
    put_u32(out, 6);
    put_u16(out, format);
    put_u16(out, tracks);
    put_u16(out, division);
}

// A chunk's type and length; `length` bytes of data must follow.
inline void put_chunk_head(byte_vector& out, std::string_view type, std::uint32_t length) {
    for (const char c : type) out.push_back(static_cast<std::uint8_t>(c));
    put_u32(out, length);
}

// Meta event body: FF <type> <length> <data>.
inline byte_vector meta_event(int type, const byte_vector& data) {
    byte_vector body{0xFF, u8(type)};
    put_varlen(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// Exclusive body: F0 <length> <data up to and including F7>.
inline byte_vector exclusive_event(const byte_vector& data) {
    byte_vector body{0xF0};
    put_varlen(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// Appends an event: its delta time and its body (status byte first), the
// status left out when it equals the previous channel message's.  Meta and
// exclusive events cancel running status, as most sequencers treat them.
inline void put_event(byte_vector& out, int& running_status, std::uint32_t delta, const byte_vector& body) {
    put_varlen(out, delta);
    const int status = body.front();
    const bool is_channel_message = status < 0xF0;
    const bool skip_status = is_channel_message && status == running_status;
    out.insert(out.end(), body.begin() + (skip_status ? 1 : 0), body.end());
    running_status = is_channel_message ? status : 0;
}

// The data of a GS "data set 1" exclusive (model 42, device 10) for one
// address and value: 41 10 42 12 aa aa aa vv <checksum> F7, for
// exclusive_event to put F0 and the length in front.  The checksum makes the
// low seven bits of the sum of address, value and checksum zero.
inline byte_vector gs_data_set(int address_high, int address_mid, int address_low, int value) {
    const int sum = address_high + address_mid + address_low + value;
    const int checksum = (128 - sum % 128) % 128;
    return {0x41, 0x10, 0x42, 0x12, u8(address_high), u8(address_mid), u8(address_low), u8(value),
            u8(checksum), 0xF7};
}

}  // namespace kelvo_tools
