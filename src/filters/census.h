// What every track of the song does with each channel, learnt before pass 1
// without building events: -Fr may take a repeat at a later tick for
// redundant only on a channel that no other track changes meanwhile, and -Et
// may drop a track without notes only when no track plays its channel; and
// a value that repeats one from before a GS Reset of another track is new
// to the module.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>


namespace filters {

struct channel_census {
    // The tracks that hold a channel message on the channel, counted up to 2.
    std::uint8_t tracks_using[16] = {};
    // A note-on or note-off on the channel, in any track.
    bool has_note[16] = {};

    // Where the song's GS Resets stand, by time: each puts every channel
    // back to its defaults.  Under -Fr its loop starts too: a player that
    // jumps back there comes with the values of the song's end.
    struct reset_at {
        std::int32_t time;
        std::int32_t track;  // from 1, as pass 1 numbers them
        bool operator<(const reset_at& other) const { return time < other.time; }
    };
    std::vector<reset_at> gs_resets;
    // The scan stopped early: a reset may stand anywhere.
    bool resets_unknown = false;

    bool shared(int channel) const { return tracks_using[channel & 0x0F] > 1; }
    // A GS Reset of another track reaches the module after an event of
    // `track` at `from` and before one at `to`: at a tick between, or at
    // one of theirs from a track that plays after (at `from`) or before
    // (at `to`) it.  The track's own resets clear its memory already.
    bool reset_between(std::int32_t track, std::int32_t from, std::int32_t to) const {
        if (resets_unknown) {
            return true;
        }
        for (auto r = std::lower_bound(gs_resets.begin(), gs_resets.end(), reset_at{from, 0});
             r != gs_resets.end() && r->time <= to; ++r) {
            const bool after_from = r->time > from || r->track > track;
            const bool before_to = r->time < to || r->track < track;
            if (r->track != track && after_from && before_to) {
                return true;
            }
        }
        return false;
    }
};


struct run_context;

// Scans the header's track chunks from the reader's position, the way the
// track reader reads them, into ctx.census, and puts the reader back there;
// its source must be able to seek.  A defect ends the scan early and counts
// every channel as shared and played: the filters then keep all they might
// drop, and pass 1 reports the defect.
void take_census(run_context& ctx);

}  // namespace filters
