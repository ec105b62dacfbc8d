#include "filters/end_of_track.h"

#include <algorithm>

#include "filters/drum_gate.h"
#include "filters/exclusive_filter.h"
#include "filters/run_context.h"
#include "filters/time_maps.h"
#include "smf/event_list.h"
#include "smf/log_lines.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

// A track that now ends earlier, at its last event, says so, and the length
// the song lost is counted.
void tell_track_end(run_context& ctx, std::int32_t input_end, std::int32_t written_end) {
    if (input_end > written_end) {
        log_event(ctx.diag, input_end, "end of track moved from %ld to %ld\n", static_cast<long>(input_end),
                  static_cast<long>(written_end));
    }
    ctx.input_end = std::max({ctx.input_end, input_end, written_end});
    ctx.written_end = std::max(ctx.written_end, written_end);
    ctx.changes.ticks_trimmed = static_cast<std::uint64_t>(ctx.input_end - ctx.written_end);
}

std::int32_t end_written(const run_context& ctx, std::int32_t held_time) {
    const event_node* last = ctx.track.events.last();
    return std::max({last != nullptr ? last->time : 0, held_time, ctx.state.end_time, std::int32_t{0}});
}

}  // namespace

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
        // The pass that reads the input; -Rg, which comes after it, may
        // still end a drum track earlier.
        if (ctx.pass_number == 1 && ctx.opt.Rg != 0 && ctx.state.track_channel == drum_channel &&
            ctx.state.track_has_note) {
            ctx.state.end_as_read = input_end;
        } else {
            tell_track_end(ctx, input_end, end_written(ctx, held_time));
        }
    }
    if (ctx.pass_number == 1) {
        const std::int32_t end = std::max(last != nullptr ? last->time : 0, ctx.state.end_time);
        ctx.song.song_end_time = std::max(ctx.song.song_end_time, end);
    }
}

void tell_gated_track_end(run_context& ctx) {
    if (ctx.state.end_as_read >= 0) {
        tell_track_end(ctx, ctx.state.end_as_read, end_written(ctx, -1));
        ctx.state.end_as_read = -1;
    }
}

}  // namespace filters
