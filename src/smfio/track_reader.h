// Reads one track chunk event by event and hands each event to the filter of
// its kind.
#pragma once

#include <cstdint>
#include <memory>

namespace smfio {

// Data bytes of a channel message by the high four bits of its status; 0
// for 0xF (those are handled by kind).
inline int data_byte_count(std::uint32_t status) {
    static constexpr std::uint8_t counts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
    return counts[(status >> 4) & 0x0F];
}

struct data_block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t length = 0;  // kept length, at most 65535
};

// A length and that many data bytes; more than 65535 are cut with a warning.
data_block read_data_block();

// Consumes chunks from the file being read until a track chunk has been read
// whole; chunks of other types are skipped with a warning.
void read_track();

}  // namespace smfio
