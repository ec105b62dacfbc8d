// Pass-2 edits that need knowledge of the whole song: the GS Resets of -Gb
// and -Ge, and the cut of an empty second measure (-Ec).
#pragma once

namespace filters {

struct run_context;

void apply_song_edits(run_context& ctx);

}  // namespace filters
