// --reset-room and --pace: room for what a song sends before its first
// note (the lead-in), so that a real module takes all of it.  Pass 1 notes
// the lead-in of each track as written; pass 2 plans the moves once, after
// -Gb and -Ec have been accounted for, and makes them track by track.
#pragma once

#include <cstdint>
#include <vector>

namespace filters {

struct run_context;

// One event of the lead-in.
struct lead_in_event {
    std::int32_t time = 0;    // as pass 2 sees it, -Ec's cut made
    std::int32_t roomed = 0;  // after --reset-room
    std::int32_t moved = 0;   // after --pace as well: the time written
    std::uint32_t order = 0;  // its place in its track's list, from 0
    // A tempo change: its microseconds a quarter; a message: its bytes on
    // the line.
    std::uint32_t value = 0;
    std::uint16_t track = 0;  // as pass 2 numbers it
    std::uint8_t kind = 0;
    // A meta event at tick 0 before any other event of its track (a name,
    // the tempo, the time signature): it stays at tick 0, as nothing is
    // sent for it.
    bool leading = false;
};

// What the lead-in needs to know of each track pass 1 wrote.
struct lead_in_track {
    // The meta events at tick 0 that begin it, behind which -Gb puts its
    // GS Reset, and whether its first measure has one already.
    std::uint32_t leading_metas = 0;
    bool has_gs_reset = false;
    // Its events in `lead_in_state::events` once planned.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool moves = false;
};

struct lead_in_state {
    std::vector<lead_in_event> events;
    std::vector<lead_in_track> tracks;
    // The song's first note: its tick, track and place there.
    std::int32_t note_time = INT32_MAX;
    std::uint16_t note_track = 0;
    // Every event from the first note on moves by this many ticks.
    std::int32_t shift = 0;
    // The first note's tick once -Ec's cut is made.
    std::int32_t lead_end = 0;
    // --reset-room: the track of the first GS Reset, where the next message
    // stood, and the room added.
    std::uint16_t room_track = 0;
    std::int32_t room_time = 0;
    std::int32_t room_ticks = 0;
    std::int64_t room_usec = 0;
    // How much later the first note sounds.
    std::int64_t delay_usec = 0;
    // The GS Reset -Gb inserts stands in the lead-in, where room is made.
    bool inserted_reset_has_room = false;
};

// Pass 1, for a track about to be written: its events before the song's
// first note as far as it is known.
void note_lead_in(run_context& ctx);

// Pass 2, before the first track: the moves of the whole song.
void plan_lead_in(run_context& ctx);

// Pass 2: the current track has an event to move.
bool lead_in_moves_track(const run_context& ctx);

// Pass 2, after the other song edits: the current track's moves.
void move_lead_in(run_context& ctx);

// The wait a module needs after an exclusive, in microseconds (after a GS
// Reset when --reset-room does not say: reset_room_default).
inline constexpr std::int64_t exclusive_gap_usec = 4000;
// 31,250 baud, ten bits a byte.
inline constexpr std::int64_t usec_per_line_byte = 320;

}  // namespace filters
