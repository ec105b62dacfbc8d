// Reads one track chunk event by event into the track's list, through the
// handler that takes each kind of event (the filters).
#pragma once

#include <cstdint>

#include "smf/event_list.h"
#include "smf/run_summary.h"
#include "smf/stream_context.h"

namespace smf {

class byte_reader;
class held_channels;
class diagnostics;

// Where the reader may put a run of channel messages.
struct record_target {
    event_list* list = nullptr;
    // A note-off (8n) becomes a note-on of velocity 0 (9n) as it is stored,
    // and the run is summed up (run_summary); else it is stored as read.
    bool fold_and_sum_up = false;
    // With fold_and_sum_up, the note keys of --repair's watch are kept
    // here as the run is stored (watch_note); null: not watched.
    std::uint8_t* note_keys = nullptr;
};

class event_handler {
public:
    virtual ~event_handler() = default;
    // Before the first event of a track.
    virtual void begin_track() = 0;
    // Status 0x80..0xEF; data2 is 0 for a message with one data byte.
    virtual void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) = 0;
    // A run of channel messages in their order, each at its time, which
    // becomes the track's current_time as it is taken; by default one by
    // one through channel_message().
    virtual void channel_messages(track_context& track, const packed_message* messages, std::size_t count);
    // A handler that keeps channel messages in a list, or held by channel,
    // may have each run decoded straight into it: asked once a run's first
    // message is decoded, before it is stored, it names the list, or else
    // (held_for_run()) the channels to hold the run in, as read; naming
    // neither, the default, hands runs over through channel_messages().
    // The run is then stored there and told by channel_records().
    virtual record_target records_for_run() { return {}; }
    virtual held_channels* held_for_run() { return nullptr; }
    // Under --repair, the note keys of the track under way (watch_note), for
    // a handler in front of this one that keeps channel messages without
    // handing them on; null: no watch.
    virtual std::uint8_t* note_keys() { return nullptr; }
    // The list's (or the held channels') last `count` messages, at most
    // longest_record_run, are the run just read; the track's current_time
    // is already the last one's.
    // The summary is empty unless the target asked for it.
    virtual void channel_records(track_context& /*track*/, std::size_t /*count*/, const run_summary& /*summary*/) {}
    // The data are valid until the reader reads on.
    virtual void meta_event(std::uint8_t type, data_view data) = 0;
    // The data are the bytes after F0 (or F7) and their length.
    virtual void exclusive(data_view data) = 0;
    virtual void f7_packet(data_view data) = 0;
    // After the chunk's last byte.
    virtual void end_track() = 0;
};

// The most channel messages handed over in one run.
inline constexpr std::size_t longest_record_run = 64;

// A run of channel messages handed to `handler` as the reader hands one
// over, from the bytes of a chunk or from messages held: straight into the
// list the handler names, through take.records(out, target, summary, time) (out: longest_record_run records, every field 0), else as
// packed messages through take.packed(out, time) (longest_record_run of
// them).  Each gives how many it took, one at least, `time` the last one's,
// which the track's current_time is once the handler has the run.  With
// Take::may_hold, a handler that holds runs by channel (held_for_run()) has
// it through take.held(held, time).
template <class Take>
void hand_over_run(track_context& track, event_handler& handler, Take& take);

// Skips chunks of other types, reads the next "MTrk" chunk and hands every
// event to `handler`, through the track decoder (track_decoder.h).  With
// `stop_at`, it stops (false) once an event at that tick or later has been
// handed over, and leaves the rest of the chunk, in.chunk_remaining bytes,
// unread.  A failure of the reader's own tells
// the track and the byte's offset (run_failure::where).
bool read_track(stream_context& ctx, event_handler& handler, std::int32_t stop_at = latest_time + 1);

// Skips chunks of other types, with a warning each when `warn` is given,
// up to the next "MTrk" tag.  They use up no track number, so a file whose
// header counts only its "MTrk" chunks keeps its last track.
void find_track_chunk(byte_reader& in, diagnostics* warn);

// A length and that many bytes; more than 65535 are read and cut to 65535
// with a warning, before anything is allocated.  Valid until the reader
// reads on.
data_view read_data_block(stream_context& ctx);
// The same, its length read already.
data_view read_data_block(stream_context& ctx, std::uint32_t length);

template <class Take>
void hand_over_run(track_context& track, event_handler& handler, Take& take) {
    std::uint32_t time = 0;
    if (const record_target target = handler.records_for_run(); target.list != nullptr) {
        run_summary summary;
        const std::size_t taken = append_records(*target.list, longest_record_run, [&](event_node* out) {
            return take.records(out, target, summary, time);
        });
        track.current_time = static_cast<std::int32_t>(time);
        handler.channel_records(track, taken, summary);
        // The handler may have moved it back to a message it took one by
        // one.
        track.current_time = static_cast<std::int32_t>(time);
        return;
    }
    if constexpr (Take::may_hold) {
        if (held_channels* const held = handler.held_for_run(); held != nullptr) {
            const std::size_t taken = take.held(*held, time);
            track.current_time = static_cast<std::int32_t>(time);
            handler.channel_records(track, taken, run_summary{});
            return;
        }
    }
    packed_message messages[longest_record_run];
    const std::size_t taken = take.packed(messages, time);
    handler.channel_messages(track, messages, taken);
    track.current_time = static_cast<std::int32_t>(time);
}

}  // namespace smf
