// The filters' state of the track being read, reset in one assignment per
// track.
#pragma once

#include <cstdint>

#include "smf/event_list.h"

namespace filters {

// What -Fr remembers of a track: the last event that stayed of each kind it
// compares.  A reset of the module clears it in one assignment.
struct redundancy_memory {
    // The four select controllers share two entries: 98 serves both LSB
    // selects (98, 100), 99 both MSB selects (99, 101).
    smf::event_index controller_last[128] = {};
    smf::event_index last_pressure_event = 0;
    smf::event_index last_bend_event = 0;
    // By the select's lowest bit: the selection of that half was used by a
    // data entry, or is the RPN null, so a later select is not merged into it.
    bool select_used[2] = {false, false};
};

// An F0 exclusive without its closing F7, and the F7 packets that directly
// continue it: one message to a module, judged and kept or dropped whole.
// Its parts are the last `parts` events of the list while it is open.
struct open_exclusive {
    std::uint32_t parts = 0;  // 0 while none is open
    // The joined bytes, as far as the tests of -Fe look: the length, the
    // first six bytes, the last one, and whether they are the GS Reset so
    // far.
    std::uint32_t length = 0;
    std::uint8_t head[6] = {0, 0, 0, 0, 0, 0};
    std::uint8_t last = 0;
    bool reset_so_far = true;

    bool is_open() const { return parts != 0; }
    void add(smf::data_view data) { add(data.bytes, data.length); }
    void add(const std::uint8_t* bytes, std::uint32_t count);
    bool closed() const { return length != 0 && last == 0xF7; }
    bool is_gs_exclusive() const;
    // The universal real-time Master Volume or Master Balance, which a GS
    // module obeys too.
    bool is_master_volume_or_balance() const;
    bool is_gs_reset() const;
};

// The state of the track being read; reset in one assignment per track.
struct track_state {
    // The channel 0..15 of the track; -1 while none was seen.
    std::int16_t track_channel = -1;
    bool track_has_note = false;
    bool track_has_exclusive = false;
    // Under --keep-length: the time of an end-of-track that stood later than
    // the track's last event, where the track is written to end; else 0.
    std::int32_t end_time = 0;
    // Where the end-of-track stood as read, while -Rg is still to move the
    // drum track's last note-offs: its end is told once they are placed.
    // -1: told already, or nothing to tell.
    std::int32_t end_as_read = -1;
    redundancy_memory memory;
    open_exclusive exclusive;
    // The first track's last tempo change and time signature that made a
    // map entry: a second change at their tick merges into them.
    smf::event_index tempo_merge_target = 0;
    smf::event_index beat_merge_target = 0;
};

}  // namespace filters
