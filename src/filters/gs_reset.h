// -Gb and -Ge: the GS Reset at the beginning of the song and at its end, in
// the track that pass 1 chose (`song_state::gs_reset_track`).
#pragma once

namespace filters {

struct run_context;

// After the meta events at tick 0 that begin the track, unless its first
// measure has a GS Reset; with a warning when the next message follows
// within about 50 ms.
void insert_gs_reset_at_beginning(run_context& ctx);

// At the song's end, unless the track's last exclusive is a GS Reset that
// no note of the song follows.
void append_gs_reset_at_end(run_context& ctx);

// Pass 2 under -Ge: the song's end moves on to the grid's next measure
// boundary (-Ge2: a whole measure beyond it).
void settle_song_end(run_context& ctx);

}  // namespace filters
