#include "filters/song_edits.h"

#include "filters/run_context.h"

#include <algorithm>
#include <iterator>

#include "smf/event_list.h"
#include "filters/exclusive_filter.h"
#include "smf/log_lines.h"
#include "smf/midi.h"
#include "filters/time_maps.h"

namespace filters {

using namespace smf;

namespace {

void fill_gs_reset(event_node& event, std::int32_t time) {
    event.time = time;
    event.status = exclusive_status;
    event.data.length = static_cast<std::uint32_t>(std::size(gs_reset_body));
    event.data.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(event.data.length);
    std::copy(std::begin(gs_reset_body), std::end(gs_reset_body), event.data.bytes.get());
}

bool first_measure_has_gs_reset(run_context& ctx) {
    for (const event_node* e = ctx.track.events.first(); e != nullptr && e->time < ctx.song.measure2_start; e = e->next()) {
        if (is_gs_reset(*e)) {
            return true;
        }
    }
    return false;
}

// After the meta events at tick 0 that begin the track (name, tempo, time
// signature), before anything else.
void insert_gs_reset_at_beginning(run_context& ctx) {
    event_list& events = ctx.track.events;
    if (first_measure_has_gs_reset(ctx)) {
        return;
    }
    log_event(ctx.diag, 0, "insert GS Reset\n");
    event_node* position = events.first();
    while (position != nullptr && position->status == meta_status && position->time == 0) {
        position = position->next();
    }
    event_node* reset = events.make_node();
    fill_gs_reset(*reset, 0);
    events.insert_before(position, reset);

    // A module needs some 50 ms after a GS Reset before it takes the next
    // message.
    const event_node* next = reset->next();
    while (next != nullptr && next->status == meta_status) {
        next = next->next();
    }
    if (next != nullptr && next->time < 5 * ticks_per_10ms(ctx, 0)) {
        warning_print(ctx.diag, 
            "   warning: GS reset was inserted at beginning, but maybe\n\t      the interval between next message is "
            "insufficient.\n");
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
    if (last_exclusive != nullptr && is_gs_reset(*last_exclusive) &&
        last_exclusive->time >= ctx.song.last_note_on_time) {
        return;
    }
    // The measure boundary may lie beyond the latest time a delta time of
    // four bytes reaches.
    if (ctx.song.song_end_time > latest_time) {
        fail(2, "error: time out of range (beyond %ld ticks).\n", static_cast<long>(latest_time));
    }
    log_event(ctx.diag, ctx.song.song_end_time, "insert GS Reset\n");
    fill_gs_reset(*events.append(), ctx.song.song_end_time);
}

bool is_grid_event(const event_node& e) {
    return e.status == meta_status && (e.data1 == tempo_change || e.data1 == time_signature);
}

// The events of the second measure go to the last tick of the first, and
// everything after it comes one measure length earlier.  Tempo changes and
// time signatures of the cut measure go to the new bar line instead, in
// their order, before what was there: one tick early, every later bar would
// be off the grid.
void cut_second_measure(run_context& ctx) {
    log_track(ctx.diag, "cut 2nd measure\n");
    event_list& events = ctx.track.events;
    const std::int32_t start = ctx.song.measure2_start;
    const std::int32_t end = ctx.song.measure3_start;
    event_node* first_cut = events.first();
    while (first_cut != nullptr && first_cut->time < start) {
        first_cut = first_cut->next();
    }
    event_node* after_cut = first_cut;
    while (after_cut != nullptr && after_cut->time < end) {
        after_cut = after_cut->next();
    }
    // The moved ones gather in order in front of `after_cut`; the walk ends
    // where they begin.
    event_node* first_moved = nullptr;
    for (event_node* e = first_cut; e != after_cut && e != first_moved;) {
        event_node* const following = e->next();
        if (is_grid_event(*e)) {
            e->time = start;
            events.unlink(e);
            events.insert_before(after_cut, e);
            if (first_moved == nullptr) {
                first_moved = e;
            }
        } else {
            e->time = start - 1;
        }
        e = following;
    }
    for (event_node* e = after_cut; e != nullptr; e = e->next()) {
        e->time -= end - start;
    }
    if (ctx.state.end_time >= end) {
        ctx.state.end_time -= end - start;
    } else if (ctx.state.end_time >= start) {
        ctx.state.end_time = start - 1;
    }
}

}  // namespace

void apply_song_edits(run_context& ctx) {
    const auto& options = ctx.opt;
    const bool in_reset_track = ctx.current_track == ctx.song.gs_reset_track;
    if (options.Gb != 0 && in_reset_track) {
        insert_gs_reset_at_beginning(ctx);
    }
    if (options.Ge != 0 && in_reset_track) {
        append_gs_reset_at_end(ctx);
    }
    if (options.Ec != 0 && !ctx.song.measure2_busy) {
        cut_second_measure(ctx);
    }
}

}  // namespace filters
