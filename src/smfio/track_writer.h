// Writes the track's list as one track chunk and frees it.
#pragma once

#include <cstdint>

#include "smfio/event_list.h"

namespace smfio {

// Writes the events with running status and a fresh end-of-track, then fills
// in the chunk length.  Under -Et an empty list is left out and the track
// count in the header already written is lowered, unless it would leave the
// file without a track.
void write_track();

// One track chunk on the file being written, event by event: "MTrk" and a
// placeholder for the length when made (the track is counted and shown),
// the events in the order put, and with finish() an end-of-track at the
// time of the last event, or at `end_time` when that is later, and the
// length filled in.
class chunk_writer {
public:
    chunk_writer();
    chunk_writer(const chunk_writer&) = delete;
    chunk_writer& operator=(const chunk_writer&) = delete;

    void put(const event_node& event);
    void put_channel_message(std::int32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void finish(std::int32_t end_time = 0);

private:
    void write_delta(std::int32_t time);

    std::int64_t length_position_ = 0;
    std::uint32_t running_status_ = 0;
    std::uint32_t previous_time_ = 0;
};

}  // namespace smfio
