// The fast way through a track chunk: one channel message decoded from a
// pointer into the block, without the byte reader's checks of the chunk's
// end, for the track decoder's runs (track_decoder.h).
#pragma once

#include <cstdint>

#include "smf/midi.h"

namespace smf {

struct decoded_message {
    std::uint32_t delta;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;  // 0 for a message with one data byte
    std::uint32_t length;  // its bytes, the delta time's included
};

// The channel message at `p`, of which 7 bytes at least can be read, under
// `running_status`.  False for anything else (a status of no channel
// message, a delta time longer than four bytes, a data byte with bit 7
// set): the byte reader takes that, with its messages.
inline bool decode_channel_message(const std::uint8_t* p, std::uint32_t running_status, decoded_message& m) {
    std::uint32_t delta = p[0];
    std::uint32_t n = 1;
    if (delta >= 0x80) {
        delta &= 0x7Fu;
        while ((p[n - 1] & 0x80) != 0 && n < 4) {
            delta = (delta << 7) | (p[n] & 0x7Fu);
            ++n;
        }
        if ((p[n - 1] & 0x80) != 0) {
            return false;
        }
    }
    const std::uint8_t first = p[n];
    const std::uint32_t status = first < 0x80 ? running_status : first;
    const int count = data_byte_count(status);
    if (count == 0) {
        return false;
    }
    const std::uint32_t d = first < 0x80 ? n : n + 1;
    m.data1 = p[d];
    m.data2 = count == 2 ? p[d + 1] : 0;
    if (m.data1 >= 0x80 || m.data2 >= 0x80) {
        return false;
    }
    m.delta = delta;
    m.status = static_cast<std::uint8_t>(status);
    m.length = d + static_cast<std::uint32_t>(count);
    return true;
}

}  // namespace smf
