// -Rg: every drum note (channel 10) shortened to one tick.
#pragma once

#include <cstdint>

namespace filters {

// The channel of the drum part (channel 10), whose track -Rg gates.
inline constexpr std::int16_t drum_channel = 9;

struct run_context;

// -Rg, always both, in this order: every note-on of the list gets its
// note-off (the next note event of its key) one tick after it, or at its own
// tick when they shared one; a key struck again before its note-off gets a
// new one, and so does a note-on never released (with a warning); a
// note-off that no note-on claims goes (logged).  pair_note_offs links each
// note-on to the next note event of its key and marks how it stands;
// place_note_offs takes each note-off out and puts it in its place.  Both walks are linear in the list, but for the
// few times the unread rest of a track moves up to make room.
void pair_note_offs(run_context& ctx);
void place_note_offs(run_context& ctx);

}  // namespace filters
