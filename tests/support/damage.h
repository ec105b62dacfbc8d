// Damage done on purpose: a clean song with one defect of the kinds that
// --repair mends, put at a place a seeded generator picks, and what a test
// needs to know of it.  Standard library only, so that the benchmark's
// tool that writes a damaged set builds it without the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "support/smf_builder.h"

namespace kt {

enum class damage_kind : std::uint8_t {
    // A channel message right after a meta event or an exclusive loses its
    // status byte, which is the last channel status before them.
    running_status,
    // A data byte of a channel message gets bit 7, at a place where the
    // byte can begin no event that fits (so it is a value written wrong).
    data_byte,
    // A channel message loses its last data bytes, and the event after it
    // at the same tick follows with no delta time: its status cuts the
    // message short.
    interrupted_message,
    // A time signature of 2 bytes: the clocks and the 32nds are missing.
    short_time_signature,
    // A text meta event declares fewer bytes than it holds.
    short_text,
    // A track chunk's length is too short, or too long, for its events.
    chunk_too_short,
    chunk_too_long,
    // The file ends inside an event of its last track.
    cut_short,
    // The header counts more track chunks than the file holds.
    missing_tracks,
    // Bytes before "MThd", no MacBinary or RIFF wrapping.
    leading_junk,
    // A stray F8 or F4 with a delta time of its own between two events.
    stray_system_byte,
    // An SMPTE division, the ticks re-expressed so that every event keeps
    // its time in seconds.  Only for a song of one tempo.
    smpte_division,
    // A note-off taken out, so that its note sounds at the track's end.
    missing_note_off,
};

inline constexpr damage_kind every_damage_kind[] = {
    damage_kind::running_status,     damage_kind::data_byte,        damage_kind::interrupted_message,
    damage_kind::short_time_signature, damage_kind::short_text,     damage_kind::chunk_too_short,
    damage_kind::chunk_too_long,     damage_kind::cut_short,        damage_kind::missing_tracks,
    damage_kind::leading_junk,       damage_kind::stray_system_byte, damage_kind::smpte_division,
    damage_kind::missing_note_off,
};

std::string_view name_of(damage_kind kind);
// For the names of tests on a kind: its name.
void PrintTo(damage_kind kind, std::ostream* out);

struct damage {
    damage_kind kind = damage_kind::running_status;
    bytes song;
    // The track chunk touched, from 1; 0 for the header or the whole file.
    int track = 0;
    // The event of the clean song the defect is in or next to (its index
    // in the track's events, the end-of-track included), when there is one.
    std::optional<std::size_t> event;
    // The damaged song's bytes that differ from the clean one's, or where
    // the defect stands: [first_byte, end_byte).
    std::size_t first_byte = 0;
    std::size_t end_byte = 0;
    // The ticks of the clean song touched: [first_tick, last_tick].
    std::uint32_t first_tick = 0;
    std::uint32_t last_tick = 0;
    // smpte_division: the song's ticks were multiplied by this, and the
    // division field is (frames, ticks a frame); frames 29 is 29.97.
    std::uint32_t tick_factor = 1;
    int frames = 0;
    int ticks_per_frame = 0;
    // For a failure message: what was done, where.
    std::string what;
};

// The song with one defect of `kind`, at a place `random` picks; none when
// the song has no place for it.  `clean` must be a well-formed song of
// format 0 or 1 (running status, F7 packets and any chunk are fine).
std::optional<damage> damage_song(const bytes& clean, damage_kind kind, std::mt19937& random);

// The song with running status carried across every meta event and
// exclusive where the channel status after it is the one before it, as many
// sequencers write it.
bytes carry_running_status(const bytes& clean);

// A clean format-1 song of a few tracks made from the seed: a conductor at
// one tempo (chosen so that some SMPTE division keeps its seconds), time
// signatures and markers; parts of one channel each with programs,
// controllers, bends, pressure, exclusives, notes (each released), texts and
// lyrics between them, so that every kind of damage finds a place.
bytes damageable_song(std::uint32_t seed);

}  // namespace kt
