// The end-of-track event (FF 2F 00) that closes every track chunk.
#pragma once

#include <cstdint>

namespace filters {

struct run_context;

// Takes the track's end-of-track event off its list (the writer writes a
// fresh one).  A track whose last event is something else gets a warning and
// keeps that event.
//
// The split of a format-0 song keeps the channel messages off the list:
// `held_time` is the time of the last of them (-1 for none), `held_last`
// whether it was the track's last event.
void check_end_of_track(run_context& ctx, std::int32_t held_time = -1, bool held_last = false);

// For a drum track under -Rg, once its note-offs are placed: logs and counts
// the end it now has against where its end-of-track stood.
void tell_gated_track_end(run_context& ctx);

}  // namespace filters
