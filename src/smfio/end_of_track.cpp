#include "smfio/end_of_track.h"

#include "kelvo/messages.h"
#include "smfio/event_list.h"

namespace smfio {

void check_end_of_track() {
    const event_node* last = track.events.list_tail;
    const bool is_end_of_track = !track.events.empty() && last->status == 0xFF && last->data1 == 0x2F;
    if (!is_end_of_track || last->data2 != 0) {
        kelvo::warning_print("   warning: illegal eod-of-track...truncated\n");
    }
    // Only an end-of-track is taken off: any other last event is real data
    // (often a note-off) and stays.
    if (is_end_of_track) {
        drop_last_event();
    }
}

}  // namespace smfio
