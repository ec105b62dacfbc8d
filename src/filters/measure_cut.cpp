#include "filters/measure_cut.h"

#include "filters/run_context.h"
#include "smf/event_list.h"
#include "smf/log_lines.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

bool is_grid_event(const event_node& e) {
    return e.status == meta_status && (e.data1 == tempo_change || e.data1 == time_signature);
}

}  // namespace

// The events of the second measure go to the last tick of the first, and
// everything after it comes one measure length earlier.  Tempo changes and
// time signatures of the cut measure go to the new bar line instead, in
// their order, before what was there: one tick early, every later bar would
// be off the grid.
void cut_second_measure(run_context& ctx) {
    log_track(ctx.diag, "cut 2nd measure\n");
    ++ctx.changes.Ec;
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

}  // namespace filters
