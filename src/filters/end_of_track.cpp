#include "filters/end_of_track.h"

#include <algorithm>

#include "filters/exclusive_filter.h"
#include "filters/run_context.h"
#include "filters/time_maps.h"
#include "smf/event_list.h"
#include "smf/log_lines.h"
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
        warn<defect::illegal_end_of_track>(ctx.diag);
    }
    // Only an end-of-track is taken off: any other last event is real data
    // (often a note-off) and stays.  Where it stood is where the track
    // ended as read.
    std::int32_t input_end = 0;
    if (is_end_of_track) {
        input_end = last->time;
        ctx.drop_last_event();
        last = ctx.track.events.last();
        // Where the track ended stays, so that a song's length and loop
        // point survive.
        if (ctx.opt.keep_length && input_end > std::max(last != nullptr ? last->time : 0, held_time)) {
            ctx.state.end_time = input_end;
        }
    }
    last = ctx.track.events.last();
    if (ctx.pass_number != 2 && !(ctx.opt.Sc != 0 && ctx.pass_number == 1)) {
        // The pass that reads the input: a track that now ends earlier, at
        // its last event, says so, and the length the song lost is counted.
        const std::int32_t written_end =
            std::max({last != nullptr ? last->time : 0, held_time, ctx.state.end_time, std::int32_t{0}});
        if (input_end > written_end) {
            log_event(ctx.diag, input_end, "end of track moved from %ld to %ld\n", static_cast<long>(input_end),
                      static_cast<long>(written_end));
        }
        ctx.input_end = std::max({ctx.input_end, input_end, written_end});
        ctx.written_end = std::max(ctx.written_end, written_end);
        ctx.changes.ticks_trimmed = static_cast<std::uint64_t>(ctx.input_end - ctx.written_end);
    }
    if (ctx.pass_number == 1) {
        const std::int32_t end = std::max(last != nullptr ? last->time : 0, ctx.state.end_time);
        ctx.song.song_end_time = std::max(ctx.song.song_end_time, end);
    }
}

}  // namespace filters
