// Everything one run of the core needs, in one object passed to every
// reader, filter and writer function: nothing of a run lives at namespace
// scope, so songs can be cleaned at once on several threads.
#pragma once

#include "smf/event_list.h"

#include "filters/census.h"
#include "filters/change_counts.h"
#include "filters/channel_split.h"
#include "filters/settings.h"
#include "filters/time_maps.h"
#include "filters/track_state.h"
#include "smf/repairs.h"
#include "smf/stream_context.h"

namespace filters {

struct run_context : smf::stream_context {
    run_context(smf::diagnostics& d, const settings& s) : stream_context(d), opt(s) {}

    const settings opt;
    track_state state;
    song_state song;
    split_state split;
    channel_census census;
    change_counts changes;
    // What --repair mended before the filters saw the song.
    smf::repair_counts repairs;
    // The events read from the input.
    std::uint64_t events_in = 0;
    // Where the song ended as read (its latest end-of-track), and where it
    // ends as written; the pass that reads the input gathers them.
    std::int32_t input_end = 0;
    std::int32_t written_end = 0;
};

}  // namespace filters
