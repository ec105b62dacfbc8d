#include "filters/gs_reset.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "filters/exclusive_filter.h"
#include "filters/run_context.h"
#include "filters/time_maps.h"
#include "smf/event_list.h"
#include "smf/log_lines.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

constexpr data_view gs_reset_data{gs_reset_body, static_cast<std::uint32_t>(std::size(gs_reset_body))};

bool first_measure_has_gs_reset(run_context& ctx) {
    for (const event_node* e = ctx.track.events.first(); e != nullptr && e->time < ctx.song.measure2_start; e = e->next()) {
        if (is_gs_reset(ctx.track.events, *e)) {
            return true;
        }
    }
    return false;
}

// After the meta events at tick 0 that begin the track (name, tempo, time
// signature), before anything else.
}  // namespace

void insert_gs_reset_at_beginning(run_context& ctx) {
    event_list& events = ctx.track.events;
    if (first_measure_has_gs_reset(ctx)) {
        return;
    }
    log_event(ctx.diag, 0, "insert GS Reset\n");
    ++ctx.changes.Gb;
    const event_node* position = events.first();
    while (position != nullptr && position->status == meta_status && position->time == 0) {
        position = position->next();
    }
    const event_node* reset =
        events.insert(position != nullptr ? events.index_of(position) : 0, 0, exclusive_status, gs_reset_data);

    // A module needs some 50 ms after a GS Reset before it takes the next
    // message.
    const event_node* next = reset->next();
    while (next != nullptr && next->status == meta_status) {
        next = next->next();
    }
    // Unless --reset-room or --pace makes that room.
    if (next != nullptr && next->time < 5 * ticks_per_10ms(ctx, 0) && !ctx.song.lead_in.inserted_reset_has_room) {
        warn<defect::gs_reset_interval>(ctx.diag);
    }
}

// Unless the track's last exclusive is a GS Reset that no note of the song
// follows.
void append_gs_reset_at_end(run_context& ctx) {
    event_list& events = ctx.track.events;
    const event_node* last_exclusive = nullptr;
    for (const event_node* e = events.last(); e != nullptr; e = e == events.first() ? nullptr : e->prev()) {
        if (e->status == exclusive_status) {
            last_exclusive = e;
            break;
        }
    }
    if (last_exclusive != nullptr && is_gs_reset(events, *last_exclusive) &&
        last_exclusive->time >= ctx.song.last_note_on_time) {
        return;
    }
    // The measure boundary may lie beyond the latest time a delta time of
    // four bytes reaches.
    if (ctx.song.song_end_time > latest_time) {
        fail<defect::song_end_out_of_range>(static_cast<long>(latest_time));
    }
    log_event(ctx.diag, ctx.song.song_end_time, "insert GS Reset\n");
    ++ctx.changes.Ge;
    events.append(exclusive_status, 0, gs_reset_data)->time = ctx.song.song_end_time;
}

// The song's end moves on to the grid's next measure boundary (-Ge), or a
// whole measure beyond it (-Ge2).
void settle_song_end(run_context& ctx) {
    const beat_entry& e = beat_at(ctx, ctx.song.song_end_time);
    const std::int32_t r = (ctx.song.song_end_time - e.time) % e.ticks_per_measure;
    if (r != 0) {
        ctx.song.song_end_time += e.ticks_per_measure - r;
    }
    if (ctx.opt.Ge == 2) {
        ctx.song.song_end_time += beat_at(ctx, ctx.song.song_end_time).ticks_per_measure;
    }
}

}  // namespace filters
