#include "smfio/end_of_track.h"

#include "kelvo/messages.h"
#include "kelvo/run_state.h"
#include "smfio/event_list.h"
#include "smfio/midi.h"
#include "smfio/time_maps.h"

namespace smfio {

void check_end_of_track() {
    const event_node* last = track.events.last();
    const bool is_end_of_track = last != nullptr && last->status == meta_status && last->data1 == end_of_track;
    if (!is_end_of_track || last->data.length != 0) {
        kelvo::warning_print("   warning: illegal eod-of-track...truncated\n");
    }
    // Only an end-of-track is taken off: any other last event is real data
    // (often a note-off) and stays.
    if (is_end_of_track) {
        drop_last_event();
    }
    last = track.events.last();
    if (kelvo::run.pass_number == 1 && last != nullptr && last->time > song.song_end_time) {
        song.song_end_time = last->time;
    }
}

}  // namespace smfio
