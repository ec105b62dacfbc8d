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
#include "smf/track_decoder.h"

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
            smf::warn<defect::unknown_chunk>(*warn);
        }
        // The rest of the type, as far as it was left unread.
        for (std::uint32_t i = matched + 1; i < 4; ++i) {
            in.byte();
        }
        in.chunk_remaining = in.u32();
        in.skip_rest_of_chunk();
    }
}

data_view read_data_block(stream_context& ctx) { return read_data_block(ctx, ctx.in.varlen()); }

data_view read_data_block(stream_context& ctx, std::uint32_t length) {
    byte_reader& in = ctx.in;
    data_view block;
    block.length = length;
    if (length > longest_data_block) {
        warn_at<defect::message_too_long>(ctx.diag, ctx.track.current_time);
        block.length = longest_data_block;
    }
    block.bytes = in.take(block.length, ctx.track.scratch);
    if (length > block.length) {
        // The kept bytes lie in the scratch then, which the skip leaves.
        in.skip(length - block.length);
    }
    return block;
}

void event_handler::channel_messages(track_context& track, const packed_message* messages, std::size_t count) {
    for (const packed_message* m = messages; m != messages + count; ++m) {
        track.current_time = m->time;
        channel_message(m->status, m->data1, m->data2);
    }
}

namespace {

// A run held by channel, a format-0 song's under -Sc: a function of its
// own, so that the decoding of the other runs is compiled as it would be
// without it.
[[gnu::noinline]] std::size_t decode_held_run(channel_run& run, held_channels& held, std::uint32_t& time) {
    return run.decode(time, longest_record_run,
                      [&held](std::size_t, std::uint32_t at, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2) { held.hold(at, status, data1, data2); });
}

// A run of the chunk's bytes, as hand_over_run() takes it, from `start`.
struct decoded_run {
    static constexpr bool may_hold = true;

    std::size_t records(event_node* out, const record_target& target, run_summary& summary, std::uint32_t& time) {
        time = start;
        return store_run(
            out, target.fold_and_sum_up, summary,
            [&](auto store) { return run.decode(time, longest_record_run, store); }, target.note_keys);
    }
    std::size_t held(held_channels& channels, std::uint32_t& time) {
        time = start;
        return decode_held_run(run, channels, time);
    }
    std::size_t packed(packed_message* out, std::uint32_t& time) {
        time = start;
        return run.decode(time, longest_record_run,
                          [out](std::size_t i, std::uint32_t at, std::uint8_t status, std::uint8_t data1,
                                std::uint8_t data2) { out[i] = {static_cast<std::int32_t>(at), status, data1, data2}; });
    }

    channel_run& run;
    std::uint32_t start;
};

// The reader's sink: every event to the handler, at the track's
// current_time; a run into the list it keeps, or the channels it holds, or
// handed over in one call.
class handler_sink {
public:
    static constexpr bool timed = true;

    handler_sink(stream_context& ctx, event_handler& handler, std::uint32_t chunk_length)
        : ctx_(ctx), handler_(handler), chunk_length_(chunk_length) {}

    std::int32_t now() const { return ctx_.track.current_time; }

    void advance(std::uint32_t delta) {
        const auto time = static_cast<std::uint32_t>(ctx_.track.current_time);
        if (delta > static_cast<std::uint32_t>(latest_time) - time) {
            fail<defect::time_out_of_range>(static_cast<long>(latest_time));
        }
        ctx_.track.current_time = static_cast<std::int32_t>(time + delta);
    }

    bool channel_run(channel_run& run) {
        const auto time = static_cast<std::uint32_t>(ctx_.track.current_time);
        if (!run.ready(time)) {
            return false;
        }
        decoded_run take{run, time};
        hand_over_run(ctx_.track, handler_, take);
        return true;
    }

    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        handler_.channel_message(status, data1, data2);
    }

    void meta_event(std::uint8_t type, std::uint32_t length) {
        const data_view data = read_data_block(ctx_, length);
        // Every other reader would end the track here and lose the events
        // after it; they stay, the end-of-track goes.  (A count above the
        // chunk's length has run past its end.)
        const std::uint32_t left = ctx_.in.chunk_remaining;
        if (type == end_of_track && left != 0 && left < chunk_length_) {
            warn_at<defect::early_end_of_track>(ctx_.diag, ctx_.track.current_time);
            return;
        }
        handler_.meta_event(type, data);
    }
    void exclusive(std::uint32_t length) { handler_.exclusive(read_data_block(ctx_, length)); }
    void f7_packet(std::uint32_t length) { handler_.f7_packet(read_data_block(ctx_, length)); }

private:
    stream_context& ctx_;
    event_handler& handler_;
    std::uint32_t chunk_length_;
};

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
    handler_sink sink(ctx, handler, chunk_length);
    if (!decode_track_events(in, sink, stop_at)) {
        return false;
    }
    handler.end_track();
    return true;
}

bool read_track(stream_context& ctx, event_handler& handler, std::int32_t stop_at) {
    try {
        return read_track_events(ctx, handler, stop_at);
    } catch (run_failure& failure) {
        if (failure.where.empty() && info(failure.kind).place == place::byte_offset) {
            // Worked out only now, so that reading pays nothing for it: the
            // byte just taken is the wrong one, or none came at the end.
            const std::uint64_t taken = ctx.in.position();
            const bool at_end = failure.kind == defect::unexpected_eof;
            const std::uint64_t offset = at_end || taken == 0 ? taken : taken - 1;
            failure.where = format("track %d, byte offset %llu", static_cast<int>(ctx.current_track),
                                   static_cast<unsigned long long>(offset));
        }
        throw;
    }
}

}  // namespace smf
