#include "smf/track_reader.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <vector>

#include "smf/channel_decode.h"
#include "smf/held_messages.h"
#include "smf/log_lines.h"
#include "smf/midi.h"
#include "smf/stream_context.h"

namespace smf {

namespace {

constexpr std::uint32_t longest_data_block = 65535;
constexpr std::uint32_t reserved_at_most = 1u << 24;

}  // namespace

void find_track_chunk(byte_reader& in, diagnostics* warn) {
    for (;;) {
        std::uint32_t matched = 0;
        for (const char c : std::string_view("MTrk")) {
            if (in.byte() != static_cast<std::uint8_t>(c)) {
                break;
            }
            ++matched;
        }
        if (matched == 4) {
            return;
        }
        if (warn != nullptr) {
            warning_print(*warn, "   warning: unknown block type...truncated.\n");
        }
        // The rest of the type, as far as it was left unread.
        for (std::uint32_t i = matched + 1; i < 4; ++i) {
            in.byte();
        }
        in.chunk_remaining = in.u32();
        in.skip_rest_of_chunk();
    }
}

data_view read_data_block(stream_context& ctx) {
    byte_reader& in = ctx.in;
    const std::uint32_t length = in.varlen();
    data_view block;
    block.length = length;
    if (length > longest_data_block) {
        warn_at(ctx.diag, ctx.track.current_time, "message too long...truncated.");
        block.length = longest_data_block;
    }
    block.bytes = in.take(block.length, ctx.track.scratch);
    if (length > block.length) {
        // The kept bytes lie in the scratch then, which the skip leaves.
        in.skip(length - block.length);
    }
    return block;
}

namespace {

// A byte with bit 7 set where a data byte belongs would turn into a status
// byte in every other reader.
std::uint8_t read_data_byte(byte_reader& in) {
    const std::uint8_t byte = in.byte();
    if (byte >= 0x80) {
        fail(2, "error: unexpected byte.\n");
    }
    return byte;
}

void advance_time(track_context& track, std::uint32_t delta) {
    const auto time = static_cast<std::uint32_t>(track.current_time);
    if (delta > static_cast<std::uint32_t>(latest_time) - time) {
        fail(2, "error: time out of range (beyond %ld ticks).\n", static_cast<long>(latest_time));
    }
    track.current_time = static_cast<std::int32_t>(time + delta);
}

}  // namespace

void event_handler::channel_messages(track_context& track, const packed_message* messages, std::size_t count) {
    for (const packed_message* m = messages; m != messages + count; ++m) {
        track.current_time = m->time;
        channel_message(m->status, m->data1, m->data2);
    }
}

namespace {

// The decoding of decode_channel_run(), with or without the checks of the
// block's end and of stop_at; its state in locals, for a store of a byte
// could alias it.
template <bool Bounded, class Store>
std::size_t decode_messages(const std::uint8_t*& at, const std::uint8_t* last, std::uint32_t& running_status,
                            std::uint32_t& time, std::int32_t stop_at, std::size_t most, Store& store) {
    const std::uint8_t* p = at;
    std::uint32_t status = running_status;
    std::uint32_t now = time;
    std::size_t taken = 0;
    while ((!Bounded || (p < last && now < static_cast<std::uint32_t>(stop_at))) && taken < most) {
        decoded_message m;
        if (!decode_channel_message(p, status, m) || m.delta > static_cast<std::uint32_t>(latest_time) - now) {
            break;
        }
        now += m.delta;
        p += m.length;
        status = m.status;
        store(taken++, now, m.status, m.data1, m.data2);
    }
    at = p;
    running_status = status;
    time = now;
    return taken;
}

// The channel messages that lie whole in the block under way and in the
// chunk, the most of a track, decoded through a local pointer and settled
// once; anything else, a defect among it, is left to the byte reader, from
// its first byte.  A time out of range ends the run before it, for the byte
// reader to report once the run before it is handled.  `store(i, time,
// status, data1, data2)` keeps each message.  Gives the messages taken, at
// most `most`.
template <class Store>
std::size_t decode_channel_run(byte_reader& in, std::size_t ahead, std::uint32_t& running_status, std::uint32_t& time,
                               std::int32_t stop_at, std::size_t most, Store store) {
    const std::uint8_t* p = in.cursor();
    // Every event that begins before `last` has 7 bytes to read.
    const std::uint8_t* const last = p + (ahead - 7);
    // A message takes 7 bytes at most and every time stays below stop_at
    // when it lies past the latest: with room for `most` of them, and in
    // such a pass, only the count bounds the run.
    const std::size_t taken =
        most * 7 < ahead - 7 && stop_at > latest_time
            ? decode_messages<false>(p, last, running_status, time, stop_at, most, store)
            : decode_messages<true>(p, last, running_status, time, stop_at, most, store);
    in.consume(p);
    return taken;
}

// A run held by channel, a format-0 song's under -Sc: a function of its
// own, so that the decoding of the other runs is compiled as it would be
// without it.
[[gnu::noinline]] void decode_held_run(stream_context& ctx, event_handler& handler, held_channels& held,
                                       std::size_t ahead, std::uint32_t& running_status, std::int32_t stop_at) {
    auto time = static_cast<std::uint32_t>(ctx.track.current_time);
    const std::size_t taken = decode_channel_run(
        ctx.in, ahead, running_status, time, stop_at, longest_record_run,
        [&held](std::size_t, std::uint32_t at, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
            held.hold(at, status, data1, data2);
        });
    ctx.track.current_time = static_cast<std::int32_t>(time);
    handler.channel_records(ctx.track, taken, run_summary{});
}

// A run into the list the handler keeps, or handed over in one call; false
// when no channel message was there to take.  The handler does not read on
// meanwhile.
bool decode_run(stream_context& ctx, event_handler& handler, std::size_t ahead, std::uint32_t& running_status,
                std::int32_t stop_at) {
    byte_reader& in = ctx.in;
    auto time = static_cast<std::uint32_t>(ctx.track.current_time);
    decoded_message first;
    if (time >= static_cast<std::uint32_t>(stop_at) || !decode_channel_message(in.cursor(), running_status, first) ||
        first.delta > static_cast<std::uint32_t>(latest_time) - time) {
        return false;
    }
    if (const record_target target = handler.records_for_run(); target.list != nullptr) {
        run_summary summary;
        const std::size_t taken =
            append_run(*target.list, longest_record_run, target.fold_and_sum_up, summary, [&](auto store) {
                return decode_channel_run(in, ahead, running_status, time, stop_at, longest_record_run, store);
            });
        ctx.track.current_time = static_cast<std::int32_t>(time);
        handler.channel_records(ctx.track, taken, summary);
        // The handler may have moved it back to a message it took one by one.
        ctx.track.current_time = static_cast<std::int32_t>(time);
        return true;
    }
    if (held_channels* const held = handler.held_for_run(); held != nullptr) {
        decode_held_run(ctx, handler, *held, ahead, running_status, stop_at);
        return true;
    }
    packed_message run[longest_record_run];
    const std::size_t taken = decode_channel_run(in, ahead, running_status, time, stop_at, longest_record_run,
                               [&run](std::size_t i, std::uint32_t at, std::uint8_t status, std::uint8_t data1,
                                      std::uint8_t data2) { run[i] = {static_cast<std::int32_t>(at), status, data1, data2}; });
    handler.channel_messages(ctx.track, run, taken);
    ctx.track.current_time = static_cast<std::int32_t>(time);
    return true;
}

}  // namespace

static bool read_track_events(stream_context& ctx, event_handler& handler, std::int32_t stop_at) {
    progress_print(ctx.diag, "\rReading - Track %02d", static_cast<int>(ctx.current_track));
    byte_reader& in = ctx.in;
    find_track_chunk(in, &ctx.diag);
    const std::uint32_t chunk_length = in.u32();
    in.chunk_remaining = chunk_length;
    ctx.track.events.clear();
    // Every event takes two bytes at least; a length far beyond the file
    // reserves no more than a large track would.
    try {
        ctx.track.events.reserve(std::min<std::uint32_t>(chunk_length / 2 + 1, reserved_at_most));
    } catch (const std::bad_alloc&) {
        // Under a tight limit the room alone may not be had: the track then
        // grows as it is read, and a length beyond the file ends as the file
        // does, not as exhaustion.
    }
    ctx.track.current_time = 0;
    handler.begin_track();
    std::uint32_t running_status = 0;
    while (in.chunk_remaining != 0) {
        if (ctx.track.current_time >= stop_at) {
            return false;
        }
        // The channel messages that lie whole in the block under way and in
        // the chunk, the most of a track, are decoded through a local
        // pointer and settled once; anything else, a defect among it, goes
        // the way of the byte reader below, from its first byte.  The
        // handler does not read on meanwhile.
        const std::size_t ahead = std::min<std::size_t>(in.available(), in.chunk_remaining);
        if (ahead >= 8 && decode_run(ctx, handler, ahead, running_status, stop_at)) {
            continue;
        }
        advance_time(ctx.track, in.varlen());
        const std::uint8_t byte = in.byte();
        const bool is_data = byte < 0x80;
        if (is_data) {
            if (running_status == 0) {
                fail(2, "error: unexpected running status.\n");
            }
        } else {
            // Every status byte becomes the running status, F0, F7 and FF
            // included, so a data byte after them is refused below.
            running_status = byte;
        }
        const int count = data_byte_count(running_status);
        if (count > 0) {
            const std::uint8_t data1 = is_data ? byte : read_data_byte(in);
            const std::uint8_t data2 = count == 2 ? read_data_byte(in) : 0;
            handler.channel_message(static_cast<std::uint8_t>(running_status), data1, data2);
            continue;
        }
        switch (byte) {
            case meta_status: {
                // Meta types stop at 7FH.
                const std::uint8_t type = read_data_byte(in);
                const data_view data = read_data_block(ctx);
                // Every other reader would end the track here and lose the
                // events after it; they stay, the end-of-track goes.  (A
                // count above the chunk's length has run past its end.)
                if (type == end_of_track && in.chunk_remaining != 0 && in.chunk_remaining < chunk_length) {
                    warn_at(ctx.diag, ctx.track.current_time, "end-of-track before the end of the track...removed.");
                    break;
                }
                handler.meta_event(type, data);
                break;
            }
            case exclusive_status:
                handler.exclusive(read_data_block(ctx));
                break;
            case f7_packet_status:
                handler.f7_packet(read_data_block(ctx));
                break;
            default:
                fail(2, "error: unexpected byte.\n");
        }
    }
    handler.end_track();
    return true;
}

namespace {

// The reader's own failures, as opposed to those of the filters it calls.
bool is_reader_failure(const std::string& message) {
    for (const std::string_view own : {"error: unexpected byte.", "error: unexpected running status.",
                                       "error: unexpected EOF.", "error: time out of range"}) {
        if (message.starts_with(own)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool read_track(stream_context& ctx, event_handler& handler, std::int32_t stop_at) {
    try {
        return read_track_events(ctx, handler, stop_at);
    } catch (run_failure& failure) {
        if (failure.where.empty() && is_reader_failure(failure.message)) {
            // Worked out only now, so that reading pays nothing for it: the
            // byte just taken is the wrong one, or none came at the end.
            const std::uint64_t taken = ctx.in.position();
            const bool at_end = failure.message.starts_with("error: unexpected EOF.");
            const std::uint64_t offset = at_end || taken == 0 ? taken : taken - 1;
            failure.where = format("track %d, byte offset %llu", static_cast<int>(ctx.current_track),
                                   static_cast<unsigned long long>(offset));
        }
        throw;
    }
}

}  // namespace smf
