/*
 * Keeps the song's timeline and the facts that pass 1 hands to pass 2, all in ctx.song. Pass 1
 * seeds both maps at tick 0, which the lookups rely on. Once the first track's entries are in, the
 * grid walk fixes the bounds of the second measure, and later tracks are tested against them.
 * Dropped tracks are tallied so that pass 2 can renumber the GS Reset track.
 */
#include "filters/time_maps.h"

#include "filters/run_context.h"
#include "filters/gs_reset.h"

#include <algorithm>
#include <cstdint>

#include "smf/event_list.h"
#include "smf/header.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;


namespace {

constexpr std::int32_t default_tempo = 500000;

// Needs a map with at least one entry, in time order; a time before the first entry still yields
// that entry.
template <typename Map>
const typename Map::value_type& entry_at(const Map& map, std::int32_t t) {
    auto in_force = map.begin();
    for (auto e = map.begin(); e != map.end() && e->time <= t; ++e) {
        in_force = e;
    }
    return *in_force;
}

void start_first_pass(run_context& ctx) {
    ctx.song = song_state{};
    // Uses the header's division, so the header must be read first: at 480 ticks a quarter, 4/4
    // gives 1920.
    ctx.song.beat_map.push_back({0, measure_length(ctx, 4, 2)});
    ctx.song.tempo_map.push_back({0, default_tempo});
}

void start_second_pass(run_context& ctx) {
    // Pass 2 numbers the tracks that pass 1 wrote.
    if (ctx.song.gs_reset_track_dropped) {
        ctx.song.gs_reset_track = 1;
    } else if (ctx.song.gs_reset_track != 0) {
        // With track 5 chosen and two earlier tracks dropped, pass 2 finds it as track 3.
        ctx.song.gs_reset_track -= ctx.song.tracks_dropped_before_gs_reset;
    }
    if (ctx.song.gs_reset_track == 0) {
        ctx.song.gs_reset_track = 1;
    }
    if (ctx.opt.Ge != 0) {
        settle_song_end(ctx);
    }
    if (ctx.opt.times_lead_in()) {
        plan_lead_in(ctx);
    }
}

}  // namespace

void start_pass(run_context& ctx) {
    if (ctx.pass_number == 1) {
        start_first_pass(ctx);
    } else {
        start_second_pass(ctx);
    }
}

const beat_entry& beat_at(run_context& ctx, std::int32_t t) { return entry_at(ctx.song.beat_map, t); }

const tempo_entry& tempo_at(run_context& ctx, std::int32_t t) { return entry_at(ctx.song.tempo_map, t); }

std::int32_t ticks_per_10ms(run_context& ctx, std::int32_t t) {
    // 64 bits: a large division at a short tempo overflows 32.
    const std::int64_t q = std::int64_t{ctx.header.division} * 100000 / tempo_at(ctx, t).usec_per_quarter;
    // q counts tenths of a tick: 480 at 500000 gives 96, rounded to 10 ticks.
    return static_cast<std::int32_t>((q + 5) / 10);
}

std::int32_t measure_length(run_context& ctx, std::uint8_t nn, std::uint8_t dd) {
    // At most 32767 * 4 * 255 ticks before the shift.
    const std::uint64_t whole = std::uint64_t{ctx.header.division} * 4 * nn;
    // Shifting a 64-bit value by 64 or more is undefined. 6/8 at 480 gives 11520 >> 3 = 1440.
    return dd >= 64 ? 0 : static_cast<std::int32_t>(whole >> dd);
}

void locate_measures(run_context& ctx) {
    const auto& map = ctx.song.beat_map;
    auto in_force = map.begin();
    auto next = map.begin();
    // 64 bits: the grid may run past the last event by a long measure.
    std::int64_t t = 0;
    for (int n = 1;; ++n) {
        if (n == 2) {
            ctx.song.measure2_start = static_cast<std::int32_t>(t);
        } else if (n == 3) {
            ctx.song.measure3_start = static_cast<std::int32_t>(std::min<std::int64_t>(t, INT32_MAX));
            break;
        }
        while (next != map.end() && next->time <= t) {
            in_force = next++;
        }
        t += in_force->ticks_per_measure;
        // A time signature inside a measure ends it early.
        if (next != map.end() && next->time < t) {
            // With 4/4 at 480 and 3/4 entered at tick 960, measure 2 starts at 960 and measure 3
            // at 2400.
            t = next->time;
            in_force = next++;
        }
    }
    for (const event_node* e = ctx.track.events.first(); e != nullptr && e->time < ctx.song.measure3_start; e = e->next()) {
        if (e->time >= ctx.song.measure2_start && kind_of(e->status) == note_on) {
            ctx.song.measure2_busy = true;
            break;
        }
    }
}

void mark_second_measure(run_context& ctx, std::int32_t time) {
    // Before the grid is located both bounds are 0, so no time matches.
    if (ctx.opt.Ec != 0 && ctx.current_track != 1 && !ctx.song.measure2_busy &&
        ctx.song.measure2_start <= time && time < ctx.song.measure3_start) {
        ctx.song.measure2_busy = true;
    }
}

void note_dropped_track(run_context& ctx, std::int32_t track_number) {
    if (ctx.song.gs_reset_track == 0) {
        // Only drops before the choice shift its number; later ones leave it alone.
        ++ctx.song.tracks_dropped_before_gs_reset;
    } else if (ctx.song.gs_reset_track == track_number) {
        ctx.song.gs_reset_track_dropped = true;
    }
}

}  // namespace filters
