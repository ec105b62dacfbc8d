// What --repair mends, by kind: each kind's word (the report's key) and
// the counts of a run.  A repair is told as a warning of its own, with the
// track, the tick and the byte offset in the song as it was read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace smf {

enum class repair : std::uint8_t {
    // A data byte after a meta event or an exclusive took the channel
    // status before them.
    running_status,
    // A status byte where a data byte belongs: the message it cut short
    // was dropped, the byte read as the next status.
    interrupted_message,
    // A data byte of 80H or above where no status fits, kept as its low
    // 7 bits.
    data_byte,
    // A meta event whose length did not fit its kind: mended or dropped;
    // or a length that ran into the next chunk, cut at it.
    meta_length,
    // A track chunk whose length disagreed with its events, read by them.
    chunk_length,
    // The file ended inside a track: the whole events kept, the track
    // ended there.
    cut_short,
    // The header counted more track chunks than the file holds.
    track_count,
    // Bytes before "MThd" that are no MacBinary or RIFF wrapping.
    leading_bytes,
    // A status byte that has no place in a file (F1-F6, F8-FE).
    stray_status,
    // An SMPTE division, turned into ticks per quarter note.
    smpte_division,
    // Notes still sounding at the end of a track, released there.
    sounding_notes,
};

inline constexpr std::string_view repair_names[] = {
    "running_status", "interrupted_message", "data_byte",      "meta_length",    "chunk_length",  "cut_short",
    "track_count",    "leading_bytes",       "stray_status",   "smpte_division", "sounding_notes",
};

inline constexpr std::size_t repair_kind_count = std::size(repair_names);
static_assert(repair_kind_count == static_cast<std::size_t>(repair::sounding_notes) + 1,
              "repair_names lists every kind, in the order of the enum");

constexpr std::string_view name_of(repair kind) { return repair_names[static_cast<std::size_t>(kind)]; }

// How many repairs of each kind a run made.
struct repair_counts {
    std::array<std::uint32_t, repair_kind_count> of{};

    std::uint32_t& operator[](repair kind) { return of[static_cast<std::size_t>(kind)]; }
    std::uint32_t operator[](repair kind) const { return of[static_cast<std::size_t>(kind)]; }
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (const std::uint32_t n : of) {
            sum += n;
        }
        return sum;
    }
    repair_counts& operator+=(const repair_counts& other) {
        for (std::size_t i = 0; i < repair_kind_count; ++i) {
            of[i] += other.of[i];
        }
        return *this;
    }
};

}  // namespace smf
