/*
 * Assigns fresh values to the module's global state; the track goes through reset_track because
 * its list cannot be assigned.
 */
#include "smfio/reset.h"

#include "smfio/byte_stream.h"
#include "smfio/census.h"
#include "smfio/channel_split.h"
#include "smfio/event_list.h"
#include "smfio/header.h"
#include "smfio/time_maps.h"

namespace smfio {

void reset_state() {
    stream = stream_state{};
    header = song_header{};
    reset_track();
    song = song_state{};
    census = channel_census{};
    reset_split();
}

}  // namespace smfio
