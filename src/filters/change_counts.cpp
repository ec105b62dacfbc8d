/*
 * Counts the events in a finished SMF held in memory without building them. count_events walks the
 * chunks and gives each MTrk body to count_track, which steps through it with a scanner confined
 * to that chunk. Lengths that run too far are cut to the bytes present, so reads stay inside the
 * song.
 */
#include "filters/change_counts.h"

#include <cstddef>

namespace filters {

namespace {

struct scanner {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    std::size_t end = 0;

    bool more() const { return at < end; }
    std::uint8_t next() { return at < end ? bytes[at++] : 0; }
    // Reads a variable-length number of at most four bytes, seven bits each: 0x81 0x48 gives 1 *
    // 128 + 72 = 200.
    std::uint32_t number() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4 && more(); ++i) {
            const std::uint8_t b = next();
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0) {
                break;
            }
        }
        return value;
    }
    // Compares with what is left instead of adding first, so a huge count can not overflow.
    void skip(std::uint64_t count) { at = count >= end - at ? end : at + static_cast<std::size_t>(count); }
};

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

std::uint64_t count_track(scanner& s) {
    std::uint64_t events = 0;
    std::uint8_t running = 0;
    while (s.more()) {
        s.number();
        std::uint8_t status = s.next();
        if (status < 0x80) {
            // Running status: that byte was the first data byte.
            --s.at;
            status = running;
        }
        ++events;
        if (status == 0xFF) {
            s.next();
            s.skip(s.number());
        } else if (status == 0xF0 || status == 0xF7) {
            s.skip(s.number());
        } else {
            // Only channel statuses are remembered; meta events and exclusives leave the running
            // status as it was.
            running = status;
            const std::uint8_t kind = status & 0xF0;
            s.skip(kind == 0xC0 || kind == 0xD0 ? 1 : 2);
        }
    }
    return events;
}

}  // namespace

std::uint64_t count_events(std::span<const std::uint8_t> song) {
    std::uint64_t events = 0;
    std::size_t at = 14;  // past the header chunk
    // Guarantees the eight bytes of chunk type and length read below.
    while (at + 8 <= song.size()) {
        const std::uint32_t length = u32_at(song, at + 4);
        const bool track = song[at] == 'M' && song[at + 1] == 'T' && song[at + 2] == 'r' && song[at + 3] == 'k';
        at += 8;
        const std::size_t end = length > song.size() - at ? song.size() : at + length;
        if (track) {
            scanner s{song, at, end};
            events += count_track(s);
        }
        at = end;
    }
    return events;
}

}  // namespace filters
