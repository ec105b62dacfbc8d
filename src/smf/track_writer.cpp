/*
 * Turns a track's event list, or single events and runs of them, into the bytes of a track chunk
 * in ctx.out. A chunk_writer begins the chunk when constructed, encodes each event as a delta from
 * the last written time with the status byte left out where it repeats, and one of the two finish
 * calls ends it. The previous time and running status carry from one put to the next, so single,
 * run and range puts can be mixed within a chunk. write_track() writes a whole list at once, while
 * early_track writes older events during reading and keeps its chunk open until its finish().
 */
#include "smf/track_writer.h"

#include <algorithm>

#include "smf/midi.h"
#include "smf/stream_context.h"

namespace smf {

// An unannounced chunk is not yet counted in tracks_written; whoever opened it calls announce()
// itself, as early_track::finish() does.
chunk_writer::chunk_writer(stream_context& ctx, bool announced) : out_(ctx.out) {
    if (announced) {
        announce(ctx);
    }
    out_.begin_chunk();
}

void chunk_writer::announce(stream_context& ctx) {
    ++ctx.header.tracks_written;
    progress_print(ctx.diag, "\rWriting - Track %02d", static_cast<int>(ctx.header.tracks_written));
}

// Times must not descend within a chunk: the subtraction is unsigned, so a time before
// previous_time_ would wrap to a huge delta. Times 96 and then 120 give a delta of 24.
void chunk_writer::write_delta(std::int32_t time) {
    const auto t = static_cast<std::uint32_t>(time);
    out_.put_varlen(t - previous_time_);
    previous_time_ = t;
}

void chunk_writer::write_data_block(data_view data) {
    out_.put_varlen(data.length);
    out_.put_bytes(data.bytes, data.length);
}

// `type` is written only for a meta event; F0 and F7 go straight from the status to the length.
void chunk_writer::put_data_event(std::int32_t time, std::uint8_t status, std::uint8_t type, data_view data) {
    write_delta(time);
    out_.put(status);
    if (status == meta_status) {
        out_.put(type);
    }
    write_data_block(data);
    // A data event ends running status, so the next channel message writes its status in full; the
    // decoder refuses a data byte that follows one directly.
    running_status_ = 0;
}

void chunk_writer::put(const event_node& event, const event_list& events) {
    if (data_byte_count(event.status) == 0) {
        put_data_event(event.time, event.status, event.data1, events.data(event));
    } else {
        put_channel_message(event.time, event.status, event.data1, event.data2);
    }
}

// With 90 3C 40 at time 0 and 90 3C 00 at 96, the first takes 00 90 3C 40 and the second only 60
// 3C 00, its status being the running one.
void chunk_writer::put_channel_message(std::int32_t time, std::uint8_t status, std::uint8_t data1,
                                       std::uint8_t data2) {
    const int count = data_byte_count(status);
    if (count == 0) {
        fail<defect::internal_error>();
    }
    const auto t = static_cast<std::uint32_t>(time);
    std::uint8_t* p = byte_writer::put_varlen(out_.room(8), t - previous_time_);
    previous_time_ = t;
    if (status != running_status_) {
        *p++ = status;
    }
    *p++ = data1;
    if (count == 2) {
        *p++ = data2;
    }
    out_.done(p);
    running_status_ = status;
}

// Time and running status are kept in locals and stored back once after the loop, so the next put
// continues from the run's last message. Seven bytes a message cover a 4-byte delta, the status
// and two data bytes.
void chunk_writer::put_channel_messages(const packed_message* messages, std::size_t count) {
    std::uint8_t* p = out_.room(count * 7);
    std::uint32_t previous_time = previous_time_;
    std::uint32_t running_status = running_status_;
    for (const packed_message* m = messages; m != messages + count; ++m) {
        const int data_bytes = data_byte_count(m->status);
        if (data_bytes == 0) {
            fail<defect::internal_error>();
        }
        const auto t = static_cast<std::uint32_t>(m->time);
        p = byte_writer::put_varlen(p, t - previous_time);
        previous_time = t;
        if (m->status != running_status) {
            *p++ = m->status;
            running_status = m->status;
        }
        *p++ = m->data1;
        if (data_bytes == 2) {
            *p++ = m->data2;
        }
    }
    out_.done(p);
    previous_time_ = previous_time;
    running_status_ = running_status;
}

void chunk_writer::put_all(const event_list& events, diagnostics& diag) {
    const event_node* const first = events.first();
    // An empty list has a null first(), and the range is then null to null, which writes no event.
    put_range(events, first, first == nullptr ? nullptr : first + events.size(), diag);
}

void chunk_writer::put_range(const event_list& events, const event_node* e, const event_node* const end,
                             diagnostics& diag) {
    // Every event is encoded through one local pointer, with room checked
    // once a block of events, as channel messages of at most 7 bytes each,
    // and again before each data block, at most 9 bytes more than its
    // bytes; a pending interrupt gets in once a block.  A chunk held whole
    // gets room for all of it at once (its bytes have 2 more each in the
    // arena), so that it never grows by a copy; a streamed one gets its
    // window.
    constexpr std::size_t block_events = 4096;
    std::uint8_t* p = out_.streaming()
                          ? out_.room(7)
                          : out_.room(static_cast<std::size_t>(end - e) * 7 + events.arena_size() * 3 + 8);
    std::uint8_t* limit = p + out_.room_left();
    std::uint32_t previous_time = previous_time_;
    std::uint32_t running_status = running_status_;
    const event_node* const begin = e;
    while (e != end) {
        // No poll comes before the first block, so a range of up to 4096 events is written without
        // one.
        if (e != begin) {
            diag.poll();
        }
        const auto left = static_cast<std::size_t>(end - e);
        const event_node* const block_end = e + std::min(left, block_events);
        const auto block_room = static_cast<std::size_t>(block_end - e) * 7;
        if (static_cast<std::size_t>(limit - p) < block_room) {
            // The bytes written so far are settled before more room is asked for, and both p and
            // limit are taken anew, since the old pointers belong to the earlier room.
            out_.done(p);
            p = out_.room(block_room);
            limit = p + out_.room_left();
        }
        for (; e != block_end; ++e) {
            const int count = data_byte_count(e->status);
            const auto t = static_cast<std::uint32_t>(e->time);
            if (count == 0) {
                const data_view data = events.data(*e);
                // Room for this event and for the rest of the block as channel messages, which are
                // written without a check of their own. With 100 data bytes and 9 events left
                // after it, that is 9 + 100 + 63 = 172.
                const std::size_t most = 9 + std::size_t{data.length} + static_cast<std::size_t>(block_end - e - 1) * 7;
                if (static_cast<std::size_t>(limit - p) < most) {
                    out_.done(p);
                    p = out_.room(most);
                    limit = p + out_.room_left();
                }
                p = byte_writer::put_varlen(p, t - previous_time);
                previous_time = t;
                *p++ = e->status;
                if (e->status == meta_status) {
                    *p++ = e->data1;
                }
                p = byte_writer::put_varlen(p, data.length);
                p = std::copy(data.bytes, data.bytes + data.length, p);
                running_status = 0;
                continue;
            }
            // The fields in locals: a store of a byte could alias them.
            const std::uint8_t status = e->status;
            const std::uint8_t data1 = e->data1;
            const std::uint8_t data2 = e->data2;
            p = byte_writer::put_varlen(p, t - previous_time);
            previous_time = t;
            // Without a branch on the running status or the count: the
            // bytes are stored either way (the room allows 7 an event) and
            // only those that belong are kept.
            *p = status;
            // A C0 message repeating the running status moves p by 0 here and by 1 below: its
            // status byte is overwritten by data1, and the spare data2 by whatever comes next.
            p += status != running_status ? 1 : 0;
            running_status = status;
            p[0] = data1;
            p[1] = data2;
            p += count;
        }
    }
    out_.done(p);
    previous_time_ = previous_time;
    running_status_ = running_status;
}

// An end time before the last event gives a delta of 0, not a wrapped one: the end-of-track then
// falls on the last event's tick.
void chunk_writer::finish(std::int32_t end_time) {
    const auto end = static_cast<std::uint32_t>(end_time);
    out_.put_varlen(end > previous_time_ ? end - previous_time_ : 0);
    out_.put(meta_status);
    out_.put(end_of_track);
    out_.put_varlen(0);
    out_.end_chunk();
}

// The unread rest of the input chunk is copied as it stands, with no end-of-track added. Its first
// delta counts from the last event read and may lean on the running status there, so what was
// written before must end at that same time and status.
void chunk_writer::finish_with_rest(byte_reader& in) {
    in.copy_into(out_, in.chunk_remaining);
    out_.end_chunk();
}

namespace {

// Seven bits go in each byte: 127 takes 1, 128 takes 2 and 16384 takes 3.
std::uint32_t varlen_size(std::uint32_t value) {
    std::uint32_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// Measures what put_all() would write from the start of a chunk, so its rules for deltas, running
// status and meta types must stay in step with put_range(). The sum is 64 bits wide, so that a
// length beyond the chunk's 32-bit field shows as such.
std::uint64_t encoded_length(const event_list& events, std::int32_t end_time, bool with_end) {
    std::uint64_t length = 0;
    std::uint32_t previous_time = 0;
    std::uint32_t running_status = 0;
    const event_node* const first = events.first();
    const event_node* const stop = first == nullptr ? nullptr : first + events.size();
    for (const event_node* e = first; e != stop; ++e) {
        const auto t = static_cast<std::uint32_t>(e->time);
        length += varlen_size(t - previous_time);
        previous_time = t;
        const int count = data_byte_count(e->status);
        if (count == 0) {
            const std::uint32_t data = events.data(*e).length;
            length += (e->status == meta_status ? 2u : 1u) + varlen_size(data) + data;
            running_status = 0;
        } else {
            length += static_cast<std::uint32_t>(count) + (e->status != running_status ? 1u : 0u);
            running_status = e->status;
        }
    }
    if (!with_end) {
        return length;
    }
    const auto end = static_cast<std::uint32_t>(end_time);
    // The 3 are the end-of-track's status, type and zero length.
    return length + varlen_size(end > previous_time ? end - previous_time : 0) + 3;
}

// Chunks up to about this size are gathered whole, which saves a patch of
// the output; larger ones are streamed, their length patched in at the end,
// so that a large track is not in memory twice, as records and as bytes,
// nor walked twice to be measured.
constexpr std::uint64_t gathered_at_most = 1u << 20;

}  // namespace

// `rest` counts bytes that follow the listed events in the chunk, and `closing` tells whether an
// end-of-track is written too. A total above 32 bits is not declared to the output.
void stream_chunk(stream_context& ctx, std::uint64_t rest, std::int32_t end_time, bool closing) {
    const std::uint64_t length = encoded_length(ctx.track.events, end_time, closing) + rest;
    if (length <= 0xFFFFFFFFu) {
        ctx.out.stream_chunk(static_cast<std::uint32_t>(length));
    }
}

void write_track(stream_context& ctx, std::int32_t end_time) {
    event_list& events = ctx.track.events;
    chunk_writer chunk(ctx);
    // An upper estimate from the sizes alone, without a walk over the events: with an empty arena,
    // 149796 events are still gathered and 149797 are streamed.
    if (std::uint64_t{events.size()} * 7 + events.arena_size() * 3 > gathered_at_most) {
        ctx.out.stream_chunk_patched();
    }
    chunk.put_all(events, ctx.diag);
    chunk.finish(end_time);
    events.clear();
}

// Writes the events before the list's last tick and drops them, giving how many went; the events
// on that tick stay in the list. Later events must not be earlier than those written, or their
// delta would wrap.
std::uint32_t early_track::flush_older(stream_context& ctx) {
    event_list& events = ctx.track.events;
    if (events.size() <= next_try_) {
        return 0;
    }
    const event_node* const first = events.first();
    const std::int32_t tick = events.last()->time;
    const event_node* e = events.last();
    while (e != first && e[-1].time == tick) {
        --e;
    }
    const auto count = static_cast<std::uint32_t>(e - first);
    if (count < bound / 2) {
        // With few events to write, the next try waits until the list exceeds twice its present
        // size, so that a long run on one tick is not walked back again at each call. The cap
        // keeps the doubling from overflowing.
        next_try_ = events.size() < 0x7FFFFFFFu ? events.size() * 2 : 0xFFFFFFFFu;
        if (count == 0) {
            return 0;
        }
    } else {
        next_try_ = bound;
    }
    // The chunk opens with the first events written, its length unknown until the track ends,
    // hence patched in later.
    if (!chunk_) {
        chunk_.emplace(ctx, false);
        ctx.out.stream_chunk_patched();
    }
    written_time_ = e[-1].time;
    chunk_->put_range(events, first, e, ctx.diag);
    // Dropped only after put_range(), which still reads the events and their data from the list.
    events.drop_first(count);
    return count;
}

// Needs a chunk opened by an earlier flush_older(), as chunk_ is used unchecked. The remaining
// events follow those already written, and the state is then set back for the next track.
void early_track::finish(stream_context& ctx, std::int32_t end_time) {
    chunk_writer::announce(ctx);
    chunk_->put_all(ctx.track.events, ctx.diag);
    chunk_->finish(end_time);
    ctx.track.events.clear();
    chunk_.reset();
    written_time_ = -1;
    next_try_ = bound;
}

}  // namespace smf
