// Pass-2 edits that need knowledge of the whole song.
#pragma once

namespace smfio {

void apply_song_edits();

}  // namespace smfio
