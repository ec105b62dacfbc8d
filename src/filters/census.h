// What every track of the song does with each channel, learnt before pass 1
// without building events: -Fr may take a repeat at a later tick for
// redundant only on a channel that no other track changes meanwhile, and -Et
// may drop a track without notes only when no track plays its channel.
#pragma once

#include <cstdint>


namespace filters {

struct channel_census {
    // The tracks that hold a channel message on the channel, counted up to 2.
    std::uint8_t tracks_using[16] = {};
    // A note-on or note-off on the channel, in any track.
    bool has_note[16] = {};

    bool shared(int channel) const { return tracks_using[channel & 0x0F] > 1; }
};


struct run_context;

// Scans the header's track chunks from the reader's position, the way the
// track reader reads them, into ctx.census, and puts the reader back there;
// its source must be able to seek.  A defect ends the scan early and counts
// every channel as shared and played: the filters then keep all they might
// drop, and pass 1 reports the defect.
void take_census(run_context& ctx);

}  // namespace filters
