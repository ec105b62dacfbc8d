// One form for songs that must sound alike, so that a synthesizer's render
// of two songs differs only where their music does.  Also the rewrites of a
// song that the render tests start from.
#pragma once

#include <vector>

#include "support/smf_builder.h"
#include "support/smf_events.h"

namespace kt {

// Which exclusives the normal form keeps: those a GS module takes (Roland's
// and the universal ones), or only the Roland GS ones (41 dev 42 ... F7),
// for the song as -Fe means it.
enum class exclusives { for_gs, gs_only };

// A format-0 SMF at division 1000 and one tempo of 1,000,000 us per quarter
// (a tick is a millisecond), with the channel messages and exclusives of
// the song in player order (by tick, then track, then place in the track)
// at the real time its division and tempo map give them, rounded to the
// nearest millisecond.  No meta event but that tempo and the end-of-track,
// which lies 2 s after the last note-on or note-off; what comes later is
// left out.  An exclusive continued in F7 packets is joined; a note-off is
// a note-on of velocity 0; within a millisecond the exclusives come first,
// then the channel messages channel by channel.
bytes normal_form(const bytes& song, exclusives keep = exclusives::for_gs);

// Every event of the song but the end-of-track events, in player order.
std::vector<smf_event> merged_events(const smf_song& song);

// An SMF of the tracks, each closed by an end-of-track at its last event
// unless it already ends with one.
bytes write_smf(int format, int division, const std::vector<std::vector<smf_event>>& tracks);

// The song as a format-0 SMF of one track, at the same ticks.
bytes format_0(const bytes& song);

}  // namespace kt
