#include "filters/census.h"

#include <algorithm>
#include <vector>

#include "filters/run_context.h"
#include "smf/byte_io.h"
#include "smf/byte_stream.h"
#include "smf/diagnostics.h"
#include "smf/midi.h"
#include "smf/track_decoder.h"
#include "smf/track_reader.h"

namespace filters {

using namespace smf;

namespace {

// The census's sink of the track decoder: the channels of one track chunk
// into `used` and `has_note`, the times of its GS Resets (whole or in
// packets) and, with `loops` (under -Fr), of its loop starts into
// `resets`; building nothing and saying nothing, the census only learns.
// Times wrap unchecked: past the latest, pass 1 reports it.
class census_sink {
public:
    static constexpr bool timed = false;

    census_sink(byte_reader& in, bool loops, std::uint16_t& used, bool (&has_note)[16],
                std::vector<std::int32_t>& resets)
        : in_(in), loops_(loops), used_(used), has_note_(has_note), resets_(resets) {}

    void advance(std::uint32_t delta) { time_ += delta; }

    bool channel_run(channel_run& run) {
        std::uint16_t used = used_;
        const std::size_t taken = run.decode_all(
            time_, [&](std::size_t, std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t) {
                seen(status, used, has_note_);
                if (loops_ && kind_of(status) == control_change && is_loop_start_controller(data1)) {
                    resets_.push_back(static_cast<std::int32_t>(time & 0x7FFFFFFF));
                }
            });
        used_ = used;
        if (taken == 0) {
            return false;
        }
        open_ = false;
        return true;
    }
    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t) {
        seen(status, used_, has_note_);
        if (loops_ && kind_of(status) == control_change && is_loop_start_controller(data1)) {
            resets_.push_back(static_cast<std::int32_t>(time_ & 0x7FFFFFFF));
        }
        open_ = false;
    }
    void meta_event(std::uint8_t type, std::uint32_t length) {
        open_ = false;
        if (!loops_ || type != marker) {
            in_.skip(length);
            return;
        }
        std::uint8_t text[sizeof loop_start_text - 1];
        std::uint32_t taken = 0;
        for (; taken < length && taken < sizeof text; ++taken) {
            text[taken] = in_.byte();
        }
        in_.skip(length - taken);
        if (length == sizeof text && marker_text_is(text, length, loop_start_text)) {
            resets_.push_back(static_cast<std::int32_t>(time_ & 0x7FFFFFFF));
        }
    }
    void exclusive(std::uint32_t length) {
        exclusive_ = open_exclusive{};
        open_ = true;
        follow(length);
    }
    void f7_packet(std::uint32_t length) {
        if (!open_) {
            in_.skip(length);
            return;
        }
        follow(length);
    }

private:
    // A channel message of that status: its channel is used, and played
    // when it is a note.
    static void seen(std::uint8_t status, std::uint16_t& used, bool (&has_note)[16]) {
        const std::uint8_t channel = channel_of(status);
        used = static_cast<std::uint16_t>(used | (1u << channel));
        const std::uint8_t kind = kind_of(status);
        if (kind == note_on || kind == note_off) {
            has_note[channel] = true;
        }
    }

    // The next part of an exclusive, piece by piece.
    void follow(std::uint32_t length) {
        std::uint8_t piece[64];
        while (length != 0) {
            const std::uint32_t count = length < sizeof piece ? length : sizeof piece;
            for (std::uint32_t i = 0; i < count; ++i) {
                piece[i] = in_.byte();
            }
            exclusive_.add(piece, count);
            length -= count;
        }
        if (exclusive_.closed()) {
            open_ = false;
            if (exclusive_.is_gs_reset()) {
                resets_.push_back(static_cast<std::int32_t>(time_ & 0x7FFFFFFF));
            }
        }
    }

    byte_reader& in_;
    const bool loops_;
    std::uint16_t& used_;
    bool (&has_note_)[16];
    std::vector<std::int32_t>& resets_;
    std::uint32_t time_ = 0;
    // An exclusive still waiting for its closing F7, judged as the filters
    // judge it.
    open_exclusive exclusive_;
    bool open_ = false;
};

// Reads the track chunks the way the track reader does, with a reader of
// its own on the same source.
class scanner {
public:
    // `loops`: loop starts count as GS Resets (under -Fr).
    scanner(byte_source& source, diagnostics& diag, bool loops) : loops_(loops) { in_.attach(source, diag); }

    // One track chunk; false at a defect, the end of the input included.
    bool track(std::uint16_t& used, bool (&has_note)[16], std::vector<std::int32_t>& resets) {
        try {
            find_track_chunk(in_, nullptr);
            in_.chunk_remaining = in_.u32();
            census_sink sink(in_, loops_, used, has_note, resets);
            decode_track_events(in_, sink, latest_time + 1);
        } catch (const run_failure&) {
            // Pass 1 says so.
            return false;
        }
        return true;
    }

private:
    byte_reader in_;
    const bool loops_;
};

}  // namespace

void take_census(run_context& ctx) {
    channel_census& census = ctx.census;
    census = channel_census{};
    const std::uint64_t start = ctx.in.position();
    byte_source& source = ctx.in.source();
    source.seek(start);
    scanner scan(source, ctx.diag, ctx.opt.Fr != 0);
    std::vector<std::int32_t> resets;
    for (std::uint32_t t = 0; t < ctx.header.track_count; ++t) {
        std::uint16_t used = 0;
        resets.clear();
        if (!scan.track(used, census.has_note, resets)) {
            for (int c = 0; c < 16; ++c) {
                census.tracks_using[c] = 2;
                census.has_note[c] = true;
            }
            census.resets_unknown = true;
            break;
        }
        // The split's song holds the first track last.
        const bool split_song = ctx.opt.Sc != 0;
        const auto number = static_cast<std::int32_t>(!split_song ? t + 1 : t + 1 == ctx.header.track_count ? 1 : t + 2);
        for (const std::int32_t time : resets) {
            census.gs_resets.push_back({time, number});
        }
        for (unsigned c = 0; c < 16; ++c) {
            std::uint8_t& count = census.tracks_using[c];
            if (((static_cast<unsigned>(used) >> c) & 1u) != 0 && count < 2) {
                ++count;
            }
        }
    }
    std::stable_sort(census.gs_resets.begin(), census.gs_resets.end());
    ctx.in.seek(start);
}

}  // namespace filters
