// The end-of-track event (FF 2F 00) that closes every track chunk.
#pragma once

namespace filters {

struct run_context;

// Takes the track's end-of-track event off its list (the writer writes a
// fresh one).  A track whose last event is something else gets a warning and
// keeps that event.
void check_end_of_track(run_context& ctx);

}  // namespace filters
