// Writes the track's list as one track chunk and frees it.
#pragma once

namespace smfio {

// Writes the events with running status and a fresh end-of-track, then fills
// in the chunk length.  Under -Et an empty list is left out and the track
// count in the header already written is lowered, unless it would leave the
// file without a track.
void write_track();

}  // namespace smfio
