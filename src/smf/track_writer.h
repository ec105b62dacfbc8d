// Writes the track's list as one track chunk and frees it.
#pragma once

#include <cstdint>

#include "smf/byte_stream.h"
#include "smf/diagnostics.h"
#include "smf/event_list.h"

namespace smf {

struct stream_context;

// Writes the events with running status and a fresh end-of-track, at the
// last event's time or at `end_time` when that is later.
void write_track(stream_context& ctx, std::int32_t end_time);

// For a chunk just begun that will hold the track's events as put_all()
// writes them, then `rest` bytes, then (when `closing`) the end-of-track of
// finish(end_time): measures it and has the writer stream it
// (byte_writer::stream_chunk), so that it is not held whole.  write_track
// streams a chunk of more than about 1 MiB too, unmeasured, with its length
// patched in (byte_writer::stream_chunk_patched).
void stream_chunk(stream_context& ctx, std::uint64_t rest, std::int32_t end_time, bool closing);

// One track chunk, event by event: the track is counted and shown when the
// writer is made; the events go into the chunk's buffer in the order put;
// finish() adds an end-of-track at the time of the last event, or at
// `end_time` when that is later, and hands the chunk, its length first, to
// the sink.
class chunk_writer {
public:
    explicit chunk_writer(stream_context& ctx);
    chunk_writer(const chunk_writer&) = delete;
    chunk_writer& operator=(const chunk_writer&) = delete;

    // An event of `events`, whose arena holds its data.
    void put(const event_node& event, const event_list& events);
    void put_data_event(std::int32_t time, std::uint8_t status, std::uint8_t type, data_view data);
    // Every event of the list, in its order; a pending interrupt gets in
    // every 4096 events.
    void put_all(const event_list& events, diagnostics& diag);
    void put_channel_message(std::int32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // Channel messages in their order, through one local pointer.
    void put_channel_messages(const packed_message* messages, std::size_t count);
    void finish(std::int32_t end_time = 0);
    // The rest of a chunk whose head was put event by event: the reader's
    // unread bytes, its end-of-track among them, as they stand.
    void finish_with_rest(byte_reader& in);

private:
    void write_delta(std::int32_t time);
    void write_data_block(data_view data);

    byte_writer& out_;
    std::uint32_t running_status_ = 0;
    std::uint32_t previous_time_ = 0;
};

}  // namespace smf
