// Reads Standard MIDI File bytes back into events, for tests that compare
// songs by their events rather than by their bytes.  Independent of the
// program's own reader; it throws std::runtime_error on anything malformed.
#pragma once

#include <cstdint>
#include <vector>

#include "support/smf_builder.h"

namespace kt {

struct smf_event {
    std::uint32_t time = 0;  // absolute, in ticks
    bytes data;              // the status byte (running status made explicit), then the rest as in the file

    bool is_channel() const { return data[0] < 0xF0; }
    int channel() const { return data[0] & 0x0F; }
    bool is_meta(int type) const { return data[0] == 0xFF && data[1] == type; }
    bool operator==(const smf_event& other) const { return time == other.time && data == other.data; }
    bool operator<(const smf_event& other) const {
        return time != other.time ? time < other.time : data < other.data;
    }
};

struct smf_song {
    int format = 0;
    int division = 0;
    // The events of each track chunk, the end-of-track event included.
    std::vector<std::vector<smf_event>> tracks;
};

smf_song read_smf(const bytes& file);

}  // namespace kt
