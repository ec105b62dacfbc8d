#include "filters/end_of_track.h"

#include <algorithm>

#include "filters/exclusive_filter.h"
#include "filters/run_context.h"
#include "filters/time_maps.h"
#include "smf/event_list.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

void check_end_of_track(run_context& ctx, std::int32_t held_time, bool held_last) {
    if (ctx.pass_number == 1) {
        settle_open_exclusive(ctx);
    }
    const event_node* last = held_last ? nullptr : ctx.track.events.last();
    const bool is_end_of_track = last != nullptr && last->status == meta_status && last->data1 == end_of_track;
    if (!is_end_of_track || ctx.track.events.data(*last).length != 0) {
        warning_print(ctx.diag, "   warning: illegal eod-of-track...truncated\n");
    }
    // Only an end-of-track is taken off: any other last event is real data
    // (often a note-off) and stays.
    if (is_end_of_track) {
        const std::int32_t end = last->time;
        ctx.drop_last_event();
        last = ctx.track.events.last();
        // Where the track ended stays, so that a song's length and loop
        // point survive.
        if (ctx.opt.keep_length && end > std::max(last != nullptr ? last->time : 0, held_time)) {
            ctx.state.end_time = end;
        }
    }
    last = ctx.track.events.last();
    if (ctx.pass_number == 1) {
        const std::int32_t end = std::max(last != nullptr ? last->time : 0, ctx.state.end_time);
        ctx.song.song_end_time = std::max(ctx.song.song_end_time, end);
    }
}

}  // namespace filters
