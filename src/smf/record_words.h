// A record as two words, its first 8 bytes and its ref, so that a walk over
// records holds one in two registers and writes it whole: a record taken
// apart into its bytes, or put together from them, waits for each byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "smf/event_list.h"

namespace smf {

struct record_words {
    std::uint64_t head;
    std::uint32_t ref;
};

static_assert(sizeof(event_node) == 12 && offsetof(event_node, time) == 0 && offsetof(event_node, status) == 4 &&
              offsetof(event_node, data1) == 5 && offsetof(event_node, data2) == 6 &&
              offsetof(event_node, spare) == 7 && offsetof(event_node, ref) == 8);

// Where each field lies in the first word.
inline constexpr bool little_end = std::endian::native == std::endian::little;
inline constexpr unsigned time_at = little_end ? 0 : 32;
inline constexpr unsigned status_at = little_end ? 32 : 24;
inline constexpr unsigned data1_at = little_end ? 40 : 16;
inline constexpr unsigned data2_at = little_end ? 48 : 8;
inline constexpr unsigned spare_at = little_end ? 56 : 0;
inline constexpr std::uint64_t spare_bits = std::uint64_t{0xFF} << spare_at;
inline constexpr std::uint64_t data2_bits = std::uint64_t{0xFF} << data2_at;

inline record_words load_words(const event_node* e) {
    record_words k;
    std::memcpy(&k.head, static_cast<const void*>(e), sizeof k.head);
    std::memcpy(&k.ref, &e->ref, sizeof k.ref);
    return k;
}

inline void store_words(event_node* e, std::uint64_t head, std::uint32_t ref) {
    std::memcpy(static_cast<void*>(e), &head, sizeof head);
    std::memcpy(&e->ref, &ref, sizeof ref);
}

// The first word alone, into a record whose ref is already what it should
// be.
inline void store_head(event_node* e, std::uint64_t head) {
    std::memcpy(static_cast<void*>(e), &head, sizeof head);
}

inline event_node as_record(std::uint64_t head, std::uint32_t ref) {
    event_node e;
    store_words(&e, head, ref);
    return e;
}

// The first word of a channel message's record, its spare 0: `data` holds
// the first data byte in its low byte, the second in the next.
inline std::uint64_t channel_head(std::uint32_t time, std::uint32_t status, std::uint32_t data) {
    if constexpr (little_end) {
        return std::uint64_t{time} | std::uint64_t{status} << status_at | std::uint64_t{data} << data1_at;
    } else {
        return std::uint64_t{time} << time_at | std::uint64_t{status} << status_at |
               std::uint64_t{data & 0xFFu} << data1_at | std::uint64_t{data >> 8 & 0xFFu} << data2_at;
    }
}

}  // namespace smf
