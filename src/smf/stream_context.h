// What the reader and the writer of one run share: where the run reports,
// the bytes in and out, the header, the track in memory, and which track of
// which pass is under way.  The filters' context extends it.
#pragma once

#include <cstdint>
#include <vector>

#include "smf/byte_stream.h"
#include "smf/diagnostics.h"
#include "smf/event_list.h"
#include "smf/header.h"

namespace smf {

// 0: the split of -Sc, which only appends; 1: the pass that filters; 2:
// the pass of the song edits, which only appends.
inline constexpr int split_pass = 0;

struct track_context {
    event_list events;
    // A data block that the input splits, joined.
    std::vector<std::uint8_t> scratch;
    // Absolute time of the event being read; never beyond `latest_time`.
    std::int32_t current_time = 0;
};

struct stream_context {
    explicit stream_context(diagnostics& d) : diag(d) {}
    stream_context(const stream_context&) = delete;
    stream_context& operator=(const stream_context&) = delete;

    diagnostics& diag;
    byte_reader in;
    byte_writer out;
    song_header header;
    track_context track;
    int pass_number = 1;
    // From 1 in each pass.
    std::int32_t current_track = 0;

    // A new last event stamped with current_time.
    event_node* append_event() {
        event_node* node = track.events.append();
        node->time = track.current_time;
        return node;
    }
    void drop_last_event() { track.events.drop_last(); }
};

}  // namespace smf
