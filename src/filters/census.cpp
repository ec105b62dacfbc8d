#include "filters/census.h"

#include <algorithm>
#include <vector>

#include "filters/run_context.h"
#include "smf/byte_io.h"
#include "smf/byte_stream.h"
#include "smf/channel_decode.h"
#include "smf/diagnostics.h"
#include "smf/midi.h"
#include "smf/track_reader.h"

namespace filters {

using namespace smf;

namespace {

// Reads a track chunk the way the track reader does, with a reader of its
// own on the same source, building nothing and saying nothing: the census
// only learns.  The end of the input throws as in the reader.
class scanner {
public:
    // `loops`: loop starts count as GS Resets (under -Fr).
    scanner(byte_source& source, diagnostics& diag, bool loops) : loops_(loops) { in_.attach(source, diag); }

    // The channels of one track chunk into `used`, the times of its GS
    // Resets (whole or in packets) and loop starts into `resets`; false at
    // a defect.
    bool track(std::uint16_t& used, bool (&has_note)[16], std::vector<std::int32_t>& resets) {
        find_track_chunk(in_, nullptr);
        in_.chunk_remaining = in_.u32();
        std::uint32_t running_status = 0;
        std::uint32_t time = 0;
        // An exclusive still waiting for its closing F7, judged as the
        // filters judge it.
        open_exclusive exclusive;
        bool open = false;
        while (in_.chunk_remaining != 0) {
            // Channel messages that lie whole in the block under way and in
            // the chunk are decoded through a local pointer, as the track
            // reader does; anything else goes the way below.
            const std::size_t ahead = std::min<std::size_t>(in_.available(), in_.chunk_remaining);
            if (ahead >= 8 && running_status != 0) {
                const std::uint8_t* const start = in_.cursor();
                const std::uint8_t* const last = start + (ahead - 7);
                const std::uint8_t* p = start;
                while (p < last) {
                    decoded_message m;
                    if (!decode_channel_message(p, running_status, m)) {
                        break;
                    }
                    time += m.delta;
                    p += m.length;
                    running_status = m.status;
                    seen(m.status, used, has_note);
                    if (loops_ && kind_of(m.status) == control_change && is_loop_start_controller(m.data1)) {
                        resets.push_back(static_cast<std::int32_t>(time & 0x7FFFFFFF));
                    }
                    open = false;
                }
                in_.consume(p);
                if (p != start) {
                    continue;
                }
            }
            time += in_.varlen();
            const std::uint8_t b = in_.byte();
            const bool is_data = b < 0x80;
            if (is_data && running_status == 0) {
                return false;
            }
            if (!is_data) {
                running_status = b;
            }
            const int count = data_byte_count(running_status);
            if (count > 0) {
                const std::uint8_t data1 = is_data ? b : in_.byte();
                if (data1 >= 0x80 || (count == 2 && in_.byte() >= 0x80)) {
                    return false;
                }
                seen(static_cast<std::uint8_t>(running_status), used, has_note);
                if (loops_ && kind_of(running_status) == control_change && is_loop_start_controller(data1)) {
                    resets.push_back(static_cast<std::int32_t>(time & 0x7FFFFFFF));
                }
                open = false;
                continue;
            }
            if (b == meta_status) {
                const std::uint8_t type = in_.byte();
                if (type >= 0x80) {
                    return false;
                }
                open = false;
                if (loops_ && type == marker) {
                    const std::uint32_t length = in_.varlen();
                    std::uint8_t text[sizeof loop_start_text - 1];
                    std::uint32_t taken = 0;
                    for (; taken < length && taken < sizeof text; ++taken) {
                        text[taken] = in_.byte();
                    }
                    in_.skip(length - taken);
                    if (length == sizeof text && marker_text_is(text, length, loop_start_text)) {
                        resets.push_back(static_cast<std::int32_t>(time & 0x7FFFFFFF));
                    }
                    continue;
                }
            } else if (b == exclusive_status) {
                exclusive = open_exclusive{};
                open = true;
            } else if (b != f7_packet_status) {
                return false;
            }
            const std::uint32_t length = in_.varlen();
            if (!open) {
                in_.skip(length);
                continue;
            }
            follow(exclusive, length);
            if (exclusive.closed()) {
                open = false;
                if (exclusive.is_gs_reset()) {
                    resets.push_back(static_cast<std::int32_t>(time & 0x7FFFFFFF));
                }
            }
        }
        return true;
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
    void follow(open_exclusive& exclusive, std::uint32_t length) {
        std::uint8_t piece[64];
        while (length != 0) {
            const std::uint32_t count = length < sizeof piece ? length : sizeof piece;
            for (std::uint32_t i = 0; i < count; ++i) {
                piece[i] = in_.byte();
            }
            exclusive.add(piece, count);
            length -= count;
        }
    }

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
        bool whole = false;
        try {
            whole = scan.track(used, census.has_note, resets);
        } catch (const run_failure&) {
            // The input ended early: pass 1 says so.
        }
        if (!whole) {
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
