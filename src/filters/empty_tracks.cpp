#include "filters/empty_tracks.h"

#include "filters/census.h"
#include "filters/run_context.h"

namespace filters {

// A track without notes may still set up a channel that another track
// plays: its program, volume or kit are heard.
bool empty_under_et(const run_context& ctx) {
    const auto level = ctx.opt.Et;
    const bool sets_up_a_played_channel = ctx.state.track_channel != -1 && ctx.census.has_note[ctx.state.track_channel];
    return !ctx.state.track_has_note && !sets_up_a_played_channel &&
           (level == 1 || (level == 2 && !ctx.state.track_has_exclusive));
}

}  // namespace filters
