/*
 * Finishes a track's list in pass 1, after its end-of-track is read and before it is written.
 */
#include "filters/post_processing.h"

#include <cstdint>

#include "filters/drum_gate.h"
#include "filters/empty_tracks.h"
#include "filters/end_of_track.h"
#include "filters/measure_cut.h"
#include "filters/run_context.h"
#include "filters/time_maps.h"
#include "smf/log_lines.h"

namespace filters {

void finish_track(run_context& ctx) {
    if (ctx.current_track == 1) {
        // Track 1 comes first: later tracks are checked against the measure positions found here.
        locate_measures(ctx);
    } else if (empty_under_et(ctx)) {
        // write_or_drop then leaves the emptied track out, unless it is the last one left.
        ctx.track.events.clear();
    }
    if (ctx.state.track_channel == drum_channel && ctx.opt.Rg != 0) {
        log_track(ctx.diag, "reduce gate-time in this track\n");
        ++ctx.changes.Rg;
        pair_note_offs(ctx);
        place_note_offs(ctx);
        tell_gated_track_end(ctx);
    }
    // After -Rg, which may end a drum note before the second measure.
    mark_notes_held_into_second_measure(ctx);
}

}  // namespace filters
