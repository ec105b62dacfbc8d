/*
 * Applies the whole-song edits to the current track in pass 2, each to the list as the one before
 * left it.
 */
#include "filters/song_edits.h"

#include "filters/gs_reset.h"
#include "filters/lead_in.h"
#include "filters/measure_cut.h"
#include "filters/run_context.h"

namespace filters {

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
    // Last, because the moves were planned with -Gb's reset and -Ec's cut already counted in.
    move_lead_in(ctx);
}

}  // namespace filters
