// The one decoding of a track chunk's events, for every use: the reader's
// list (and the split's channels), the census, the count of a written
// song's events.  The decoder frames the events (delta times, running
// status, the data bytes of channel messages, the defects and their
// messages); a sink takes them.  The loop is a template over the sink, so
// that each sink's loop is compiled as tight as one written for it alone.
//
// A sink provides:
//   static constexpr bool timed;
//       Times are bounded by latest_time (a defect past it) and the decoding
//       stops at stop_at; else they wrap unchecked and nothing stops it.
//   std::int32_t now() const;              (timed only) the time reached
//   void advance(std::uint32_t delta);     the next event's delta time
//   bool channel_run(channel_run& run);
//       The channel messages that lie whole in the block under way, taken
//       through run.decode() or run.decode_all(); false when it took none,
//       and the byte way follows.
//   void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
//   void meta_event(std::uint8_t type, std::uint32_t length);
//   void exclusive(std::uint32_t length);   (the bytes after F0)
//   void f7_packet(std::uint32_t length);
//       The data block's `length` bytes follow unread: the sink reads or
//       skips them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "smf/byte_stream.h"
#include "smf/channel_decode.h"
#include "smf/diagnostics.h"
#include "smf/event_list.h"
#include "smf/midi.h"

namespace smf {

// The channel messages that lie whole in the block under way and in the
// chunk, the most of a track, decoded through a local pointer and settled
// once; anything else, a defect among it, is left to the byte way, from its
// first byte.  A time out of range ends a timed run before it, for the byte
// way to report.
class channel_run {
public:
    // `ahead`: the bytes of the block and the chunk, 8 at least.
    channel_run(byte_reader& in, std::size_t ahead, std::uint32_t& running_status, std::int32_t stop_at)
        : in_(in), ahead_(ahead), running_status_(running_status), stop_at_(stop_at) {}

    // Whether a message is there to take at `time`: asked before a sink
    // commits to storing one.
    bool ready(std::uint32_t time) const {
        decoded_message first;
        return time < static_cast<std::uint32_t>(stop_at_) &&
               decode_channel_message(in_.cursor(), running_status_, first) &&
               first.delta <= static_cast<std::uint32_t>(latest_time) - time;
    }

    // At most `most` messages, each at its time within latest_time and
    // before stop_at, `store(i, time, status, data1, data2)` keeping each;
    // gives how many, `time` the last one's.
    template <class Store>
    std::size_t decode(std::uint32_t& time, std::size_t most, Store store) {
        const std::uint8_t* p = in_.cursor();
        // Every event that begins before `last` has 7 bytes to read.
        const std::uint8_t* const last = p + (ahead_ - 7);
        // A message takes 7 bytes at most and every time stays below
        // stop_at when it lies past the latest: with room for `most` of
        // them, and in such a pass, only the count bounds the run.
        const std::size_t taken =
            most * 7 < ahead_ - 7 && stop_at_ > latest_time
                ? messages<false, true>(p, last, running_status_, time, stop_at_, most, store)
                : messages<true, true>(p, last, running_status_, time, stop_at_, most, store);
        in_.consume(p);
        return taken;
    }

    // Every message there is, times unchecked (they wrap).
    template <class Store>
    std::size_t decode_all(std::uint32_t& time, Store store) {
        const std::uint8_t* p = in_.cursor();
        const std::size_t taken = messages<true, false>(p, p + (ahead_ - 7), running_status_, time, 0, 0, store);
        in_.consume(p);
        return taken;
    }

private:
    // With or without the checks of the block's end, and with or without
    // those of time and count; the state in locals, for a store of a byte
    // could alias it.
    template <bool Bounded, bool Timed, class Store>
    static std::size_t messages(const std::uint8_t*& at, const std::uint8_t* last, std::uint32_t& running_status,
                                std::uint32_t& time, std::int32_t stop_at, std::size_t most, Store& store) {
        const std::uint8_t* p = at;
        std::uint32_t status = running_status;
        std::uint32_t now = time;
        std::size_t taken = 0;
        while ((!Bounded || (p < last && (!Timed || now < static_cast<std::uint32_t>(stop_at)))) &&
               (!Timed || taken < most)) {
            decoded_message m;
            if (!decode_channel_message(p, status, m) ||
                (Timed && m.delta > static_cast<std::uint32_t>(latest_time) - now)) {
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

    byte_reader& in_;
    std::size_t ahead_;
    std::uint32_t& running_status_;
    std::int32_t stop_at_;
};

// A byte with bit 7 set where a data byte belongs would turn into a status
// byte in every other reader.
template <defect Kind>
inline std::uint8_t read_data_byte(byte_reader& in) {
    const std::uint8_t byte = in.byte();
    if (byte >= 0x80) {
        fail<Kind>();
    }
    return byte;
}

// The events of the chunk under way (in.chunk_remaining bytes) into
// `sink`; false when a timed sink stopped at `stop_at` (an event at that
// tick or later handed over), the rest of the chunk left unread.  A defect
// fails with the reader's message (run_failure), the end of the input
// included.
template <class Sink>
bool decode_track_events(byte_reader& in, Sink& sink, std::int32_t stop_at) {
    std::uint32_t running_status = 0;
    while (in.chunk_remaining != 0) {
        if constexpr (Sink::timed) {
            if (sink.now() >= stop_at) {
                return false;
            }
        }
        // The channel messages that lie whole in the block under way and
        // in the chunk go in a run; anything else, a defect among it, goes
        // the byte way below, from its first byte.  The sink does not read
        // on meanwhile.
        const std::size_t ahead = std::min<std::size_t>(in.available(), in.chunk_remaining);
        if (ahead >= 8) {
            channel_run run(in, ahead, running_status, stop_at);
            if (sink.channel_run(run)) {
                continue;
            }
        }
        sink.advance(in.varlen());
        const std::uint8_t byte = in.byte();
        const bool is_data = byte < 0x80;
        if (is_data) {
            if (running_status == 0) {
                fail<defect::running_status_at_start>();
            }
        } else {
            // Every status byte becomes the running status, F0, F7 and FF
            // included, so a data byte after them is refused below.
            running_status = byte;
        }
        const int count = data_byte_count(running_status);
        if (count > 0) {
            const std::uint8_t data1 = is_data ? byte : read_data_byte<defect::status_in_data>(in);
            const std::uint8_t data2 = count == 2 ? read_data_byte<defect::status_in_data>(in) : 0;
            sink.channel_message(static_cast<std::uint8_t>(running_status), data1, data2);
            continue;
        }
        switch (byte) {
            case meta_status: {
                // Meta types stop at 7FH.
                const std::uint8_t type = read_data_byte<defect::meta_type_high>(in);
                sink.meta_event(type, in.varlen());
                break;
            }
            case exclusive_status:
                sink.exclusive(in.varlen());
                break;
            case f7_packet_status:
                sink.f7_packet(in.varlen());
                break;
            default:
                if (is_data) {
                    // After a meta event or an exclusive, which leave no
                    // running status a data byte could follow.
                    fail<defect::running_status_after_system>();
                }
                fail<defect::stray_status>();
        }
    }
    return true;
}

}  // namespace smf
