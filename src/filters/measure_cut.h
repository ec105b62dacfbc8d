// -Ec: the cut of an empty second measure, in every track, in pass 2.
#pragma once

namespace filters {

struct run_context;

// The events of the second measure go to the last tick of the first, its
// tempo changes and time signatures to the new bar line, and everything
// after it comes one measure length earlier.
void cut_second_measure(run_context& ctx);

// Pass 1, under -Ec, once a track is whole: a note struck before the second
// measure and still sounding when it begins makes it busy, since the cut
// would shorten the note by a measure.
void mark_notes_held_into_second_measure(run_context& ctx);

}  // namespace filters
