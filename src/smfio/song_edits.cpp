#include "smfio/song_edits.h"

namespace smfio {

// A copy pass leaves the track as it was read.
void apply_song_edits() {}

}  // namespace smfio
