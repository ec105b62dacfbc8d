#include "filters/measure_cut.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

void mark_notes_held_into_second_measure(run_context& ctx) {
    if (ctx.opt.Ec == 0 || ctx.song.measure2_busy) {
        return;
    }
    // The keys sounding, of the track's one channel; a note-off of pass 1 is
    // a note-on of velocity 0.  Only the first measure is walked.
    std::uint64_t sounding[2] = {0, 0};
    for (const event_node* e = ctx.track.events.first(); e != nullptr && e->time < ctx.song.measure2_start;
         e = e->next()) {
        if (kind_of(e->status) != note_on) {
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << (e->data1 & 63u);
        std::uint64_t& word = sounding[(e->data1 >> 6) & 1u];
        word = e->data2 != 0 ? word | bit : word & ~bit;
    }
    if ((sounding[0] | sounding[1]) != 0) {
        ctx.song.measure2_busy = true;
    }
}

// The events of the second measure go to the last tick of the first, and
// everything after it comes one measure length earlier.  Tempo changes and
// time signatures of the cut measure go to the new bar line instead, in
// their order, before what was there: one tick early, every later bar would
// be off the grid.
void cut_second_measure(run_context& ctx) {
    log_track(ctx.diag, "cut 2nd measure\n");
    ++ctx.changes.Ec;
    std::vector<event_node>& records = ctx.track.events.records();
    const std::int32_t start = ctx.song.measure2_start;
    const std::int32_t end = ctx.song.measure3_start;
    // Between the sentinels, in time order: [first_cut, after_cut) is the
    // second measure.
    const auto events_end = records.end() - 1;
    auto first_cut = records.begin() + 1;
    while (first_cut != events_end && first_cut->time < start) {
        ++first_cut;
    }
    auto after_cut = first_cut;
    while (after_cut != events_end && after_cut->time < end) {
        ++after_cut;
    }
    // The moved ones gather in order in front of `after_cut`, the others
    // keep their order before them.
    std::vector<event_node> moved;
    auto kept = first_cut;
    for (auto e = first_cut; e != after_cut; ++e) {
        if (is_grid_event(*e)) {
            e->time = start;
            moved.push_back(*e);
        } else {
            e->time = start - 1;
            *kept++ = *e;
        }
    }
    std::copy(moved.begin(), moved.end(), kept);
    for (auto e = after_cut; e != events_end; ++e) {
        e->time -= end - start;
    }
    if (ctx.state.end_time >= end) {
        ctx.state.end_time -= end - start;
    } else if (ctx.state.end_time >= start) {
        ctx.state.end_time = start - 1;
    }
}

}  // namespace filters
