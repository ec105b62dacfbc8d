// Song-wide facts gathered in pass 1 and used in pass 2: the tempo and
// time-signature maps, the measure grid, and the values the song edits need.
#pragma once

#include "filters/lead_in.h"
#include "smf/event_list.h"

#include <cstdint>
#include <deque>

namespace filters {

struct run_context;

// One tempo in force from `time` on.
struct tempo_entry {
    std::int32_t time = 0;
    std::int32_t usec_per_quarter = 500000;
};

// One time signature in force from `time` on.
struct beat_entry {
    std::int32_t time = 0;
    // Wider than a 16-bit count, so that a long measure at a large division
    // is measured exactly; never 0 (such a time signature is refused).
    std::int32_t ticks_per_measure = 1920;
};

struct song_state {
    // In the order entered; times never decrease, the first entry is at 0.
    // A deque keeps references to its entries valid while it grows.
    std::deque<tempo_entry> tempo_map;
    std::deque<beat_entry> beat_map;
    // nn dd cc bb of the time signature last entered or merged.
    std::uint8_t current_time_signature[4] = {0, 0, 0, 0};

    std::int32_t measure2_start = 0;
    std::int32_t measure3_start = 0;
    // The second measure holds something that forbids cutting it.
    bool measure2_busy = false;
    std::int32_t song_end_time = 0;
    // Only ever raised, and only under -Ge.
    std::int32_t last_note_on_time = 0;
    // The track (from 1) that receives the GS Resets; 0 while none.
    std::int32_t gs_reset_track = 0;
    // What -Et dropped in pass 1, so that pass 2 finds the pass-1 track
    // `gs_reset_track` under its new number (the first track when it went).
    std::int32_t tracks_dropped_before_gs_reset = 0;
    bool gs_reset_track_dropped = false;
    // --reset-room and --pace.
    lead_in_state lead_in;
};


// Prepares the song-wide state at the beginning of each pass: pass 1 starts
// the maps; pass 2 settles `gs_reset_track` and, under -Ge, the song's end.
void start_pass(run_context& ctx);

// Fixes `measure2_start` and `measure3_start` from the grid and marks
// `measure2_busy` for the notes of the first track; once, after it.
void locate_measures(run_context& ctx);

// The entry in force at t (the last one entered of those at the same tick).
const beat_entry& beat_at(run_context& ctx, std::int32_t t);
const tempo_entry& tempo_at(run_context& ctx, std::int32_t t);

// Whole ticks in 10 milliseconds at the tempo in force at t, rounded.
std::int32_t ticks_per_10ms(run_context& ctx, std::int32_t t);

// Ticks of a measure of the time signature nn/2^dd at the song's division;
// 0 when it is too short to count.
std::int32_t measure_length(run_context& ctx, std::uint8_t nn, std::uint8_t dd);

// Under -Ec, an event at `time` in a track after the first makes the second
// measure busy.
void mark_second_measure(run_context& ctx, std::int32_t time);

// Pass 1: -Et left the track out of the file.
void note_dropped_track(run_context& ctx, std::int32_t track_number);

}  // namespace filters
