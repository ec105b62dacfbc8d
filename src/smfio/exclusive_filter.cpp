/*
 * Takes each exclusive or packet from the reader and appends the kept ones to the track's list. In
 * pass 1 an exclusion test and the song-wide notes come first; in other passes the data go
 * straight to the list.
 */
#include "smfio/exclusive_filter.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/run_state.h"
#include "smfio/channel_filter.h"
#include "smfio/log_lines.h"
#include "smfio/midi.h"
#include "smfio/time_maps.h"

namespace smfio {

namespace {

constexpr std::uint8_t roland_id = 0x41;
constexpr std::uint8_t gs_model_id = 0x42;
constexpr std::uint8_t end_of_exclusive = 0xF7;

// Manufacturer Roland, model GS, closed by F7; the device ID and the body
// are not examined.
bool is_gs_exclusive(const data_block& data) {
    // The length is tested first, so an empty block is never indexed. The shortest match has four
    // bytes, such as 41 10 42 F7.
    return data.length >= 4 && data.bytes[0] == roland_id && data.bytes[2] == gs_model_id &&
           data.bytes[data.length - 1] == end_of_exclusive;
}

void append_exclusive(std::uint8_t status, data_block data) {
    event_node* event = append_event();
    event->status = status;
    event->data = std::move(data);
}

// Pass 1: what every exclusive and packet tells, kept or not.  True when
// -Fe excludes it.
bool excluded(bool f0, const data_block& data) {
    // Set before the test, so a track whose exclusives are all excluded still counts as having one
    // when finish_track applies level 2 of -Et.
    track.track_has_exclusive = true;
    if (kelvo::options.Fe != 0 && !(f0 && is_gs_exclusive(data))) {
        log_event(track.current_time, "%s", f0 ? "non-GS exclusive\n" : "F7 sysex\n");
        return true;
    }
    return false;
}

}  // namespace

bool is_gs_reset(const event_node& event) {
    // Equal lengths are required before the comparison, which otherwise could read past the end of
    // the event's data.
    return event.status == exclusive_status && event.data.length == std::size(gs_reset_body) &&
           std::equal(std::begin(gs_reset_body), std::end(gs_reset_body), event.data.bytes.get());
}

void filter_exclusive(data_block data) {
    if (kelvo::run.pass_number == 1) {
        if (excluded(true, data)) {
            return;
        }
        if (song.gs_reset_track == 0) {
            song.gs_reset_track = kelvo::run.current_track;
        }
        mark_second_measure(track.current_time);
    }
    append_exclusive(exclusive_status, std::move(data));
    // The block has moved into the list by now, so the test looks at the new last event, not at
    // data.
    if (kelvo::run.pass_number == 1 && is_gs_reset(*track.events.last())) {
        forget_redundancy();
    }
}

void filter_f7_packet(data_block data) {
    if (kelvo::run.pass_number == 1) {
        // A packet never passes as GS, whatever its bytes, so under -Fe every one is excluded.
        if (excluded(false, data)) {
            return;
        }
        mark_second_measure(track.current_time);
    }
    append_exclusive(f7_packet_status, std::move(data));
}

}  // namespace smfio
