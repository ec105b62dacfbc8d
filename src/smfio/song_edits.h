// Pass-2 edits that need knowledge of the whole song: the GS Resets of -Gb
// and -Ge, and the cut of an empty second measure (-Ec).
#pragma once

namespace smfio {

void apply_song_edits();

}  // namespace smfio
