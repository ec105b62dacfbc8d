/*
 * Counts the events in the track chunks of a song held in memory. count_events walks the chunks
 * and passes each track's bytes to count_track, which runs the track decoder over them with a sink
 * that only counts. A damaged track adds the events before its defect, and the walk goes on with
 * the next chunk.
 */
#include "filters/change_counts.h"

#include <cstddef>

#include "smf/byte_io.h"
#include "smf/byte_stream.h"
#include "smf/diagnostics.h"
#include "smf/track_decoder.h"

namespace filters {

namespace {

using namespace smf;

// The counter's sink of the track decoder: every event, its data skipped.
class counting_sink {
public:
    static constexpr bool timed = false;

    explicit counting_sink(byte_reader& in) : in_(in) {}

    void advance(std::uint32_t) {}
    bool channel_run(channel_run& run) {
        // The total is of no use here; decode_all just needs a time to work on.
        std::uint32_t time = 0;
        const std::size_t taken =
            run.decode_all(time, [](std::size_t, std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t) {});
        events += taken;
        return taken != 0;
    }
    void channel_message(std::uint8_t, std::uint8_t, std::uint8_t) { ++events; }
    void meta_event(std::uint8_t, std::uint32_t length) { skip(length); }
    void exclusive(std::uint32_t length) { skip(length); }
    void f7_packet(std::uint32_t length) { skip(length); }

    std::uint64_t events = 0;

private:
    void skip(std::uint32_t length) {
        // Skipped before counting, so an event whose data can not be skipped whole is left out
        // when the reader throws.
        in_.skip(length);
        ++events;
    }

    byte_reader& in_;
};

// Big-endian: 00 00 01 02 gives 258. The caller must make sure that four bytes stand at `at`.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

// The whole events of a chunk's `bytes`, up to a defect or their end.
std::uint64_t count_track(std::span<const std::uint8_t> bytes) {
    memory_source source(bytes);
    text_diagnostics quiet(false);
    byte_reader in;
    in.attach(source, quiet);
    // Set by hand, as count_events has already read the chunk's length field.
    in.chunk_remaining = static_cast<std::uint32_t>(bytes.size());
    counting_sink sink(in);
    try {
        decode_track_events(in, sink, latest_time + 1);
    } catch (const run_failure&) {
        // Cut short: what it holds counts.
    }
    return sink.events;
}

}  // namespace

std::uint64_t count_events(std::span<const std::uint8_t> song) {
    std::uint64_t events = 0;
    std::size_t at = 14;  // past the header chunk
    while (at + 8 <= song.size()) {
        const std::uint32_t length = u32_at(song, at + 4);
        const bool track = song[at] == 'M' && song[at + 1] == 'T' && song[at + 2] == 'r' && song[at + 3] == 'k';
        at += 8;
        // A length past the end is cut to what is there: with 78 bytes left, a stated 500 takes
        // 78, and the loop then ends. Comparing with the rest avoids a sum that could overflow.
        const std::size_t end = length > song.size() - at ? song.size() : at + length;
        if (track) {
            events += count_track(song.subspan(at, end - at));
        }
        at = end;
    }
    return events;
}

}  // namespace filters
