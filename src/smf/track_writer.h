// Writes the track's list as one track chunk and frees it.
#pragma once

#include <cstdint>
#include <optional>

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
    explicit chunk_writer(stream_context& ctx, bool announced = true);
    // Counts and shows the track, for a writer made unannounced.
    static void announce(stream_context& ctx);
    chunk_writer(const chunk_writer&) = delete;
    chunk_writer& operator=(const chunk_writer&) = delete;

    // An event of `events`, whose arena holds its data.
    void put(const event_node& event, const event_list& events);
    void put_data_event(std::int32_t time, std::uint8_t status, std::uint8_t type, data_view data);
    // Every event of the list, in its order; a pending interrupt gets in
    // every 4096 events.
    void put_all(const event_list& events, diagnostics& diag);
    // The events of `events` from `from` up to `to`.
    void put_range(const event_list& events, const event_node* from, const event_node* to, diagnostics& diag);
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

// A track written out while it is read, when nothing that comes later in
// it can change an event before the tick of its list's last one: past
// `bound` records, those before that tick go to a streamed chunk, so that
// the list stays small.  The chunk is counted and shown only when the
// track is finished, as write_track() does.
class early_track {
public:
    static constexpr std::uint32_t bound = 65536;

    bool begun() const { return chunk_.has_value(); }
    // The time of the last event written out; -1 for none.
    std::int32_t written_time() const { return written_time_; }
    // Writes the events before the last one's tick when there are more
    // than `bound`; returns how many went (their indices are gone, the
    // rest fall by that many).
    std::uint32_t flush_older(stream_context& ctx);
    // As write_track(), for a track begun here.
    void finish(stream_context& ctx, std::int32_t end_time);

private:
    std::optional<chunk_writer> chunk_;
    std::int32_t written_time_ = -1;
    // Past a tick too crowded to write from, the next try waits for the
    // list to double, so that the look for the tick is not made every event.
    std::uint32_t next_try_ = bound;
};

}  // namespace smf
