#include "smfio/end_of_track.h"

#include <algorithm>

#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/run_state.h"
#include "smfio/event_list.h"
#include "smfio/exclusive_filter.h"
#include "smfio/midi.h"
#include "smfio/time_maps.h"

namespace smfio {

void check_end_of_track() {
    if (kelvo::run.pass_number == 1) {
        settle_open_exclusive();
    }
    const event_node* last = track.events.last();
    const bool is_end_of_track = last != nullptr && last->status == meta_status && last->data1 == end_of_track;
    if (!is_end_of_track || last->data.length != 0) {
        kelvo::warning_print("   warning: illegal eod-of-track...truncated\n");
    }
    // Only an end-of-track is taken off: any other last event is real data
    // (often a note-off) and stays.
    if (is_end_of_track) {
        const std::int32_t end = last->time;
        drop_last_event();
        last = track.events.last();
        // Where the track ended stays, so that a song's length and loop
        // point survive.
        if (kelvo::options.keep_length && end > (last != nullptr ? last->time : 0)) {
            track.end_time = end;
        }
    }
    last = track.events.last();
    if (kelvo::run.pass_number == 1) {
        const std::int32_t end = std::max(last != nullptr ? last->time : 0, track.end_time);
        song.song_end_time = std::max(song.song_end_time, end);
    }
}

}  // namespace smfio
