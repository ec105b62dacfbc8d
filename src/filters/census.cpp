#include "filters/census.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

#include "filters/run_context.h"
#include "smf/byte_io.h"
#include "smf/diagnostics.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

// Reads the file as the byte stream does, counting against the chunk, but
// without its counters and its fatal end of file: the census only learns.
class scanner {
public:
    scanner(byte_source& source, diagnostics& diag) : source_(source), diag_(diag) {}

    bool byte(std::uint8_t& out) {
        if (next_ == end_ && !refill()) {
            return false;
        }
        --remaining_;
        out = *next_++;
        return true;
    }

    bool skip(std::uint32_t count) {
        while (count != 0) {
            if (next_ == end_ && !refill()) {
                return false;
            }
            const auto step = static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(end_ - next_, count));
            next_ += step;
            remaining_ -= step;
            count -= step;
        }
        return true;
    }

    bool u32(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b = 0;
            if (!byte(b)) {
                return false;
            }
            out = (out << 8) | b;
        }
        return true;
    }

    bool varlen(std::uint32_t& out) {
        out = 0;
        std::uint8_t b = 0;
        do {
            if (!byte(b)) {
                return false;
            }
            out = (out << 7) | (b & 0x7Fu);
        } while ((b & 0x80) != 0);
        return true;
    }

    // Chunks of other types are passed over, as the reader does.
    bool find_track_chunk() {
        for (;;) {
            std::uint32_t matched = 0;
            std::uint8_t b = 0;
            for (const char c : {'M', 'T', 'r', 'k'}) {
                if (!byte(b)) {
                    return false;
                }
                if (b != static_cast<std::uint8_t>(c)) {
                    break;
                }
                ++matched;
            }
            if (matched == 4) {
                return true;
            }
            if (!skip(3 - matched) || !u32(remaining_) || !skip(remaining_)) {
                return false;
            }
        }
    }

    // The channels of one track chunk into `used`, the times of its GS
    // Resets (whole or in packets) into `resets`; false at a defect.
    bool track(std::uint16_t& used, bool (&has_note)[16], std::vector<std::int32_t>& resets) {
        std::uint32_t length = 0;
        if (!find_track_chunk() || !u32(length)) {
            return false;
        }
        remaining_ = length;
        std::uint32_t running_status = 0;
        std::uint32_t time = 0;
        // An exclusive still waiting for its closing F7: how far its bytes
        // have matched the GS Reset.
        bool open = false;
        std::uint32_t matched = 0;
        while (remaining_ != 0) {
            if (quick_channel_message(running_status, time, used, has_note)) {
                open = false;
                continue;
            }
            std::uint32_t delta = 0;
            std::uint8_t b = 0;
            if (!varlen(delta) || !byte(b)) {
                return false;
            }
            time += delta;
            const bool is_data = b < 0x80;
            if (is_data && running_status == 0) {
                return false;
            }
            if (!is_data) {
                running_status = b;
            }
            const int count = data_byte_count(running_status);
            if (count > 0) {
                std::uint8_t d = b;
                if ((!is_data && !byte(d)) || d >= 0x80) {
                    return false;
                }
                if (count == 2 && (!byte(d) || d >= 0x80)) {
                    return false;
                }
                const std::uint8_t channel = channel_of(running_status);
                used = static_cast<std::uint16_t>(used | (1u << channel));
                const std::uint8_t kind = kind_of(running_status);
                if (kind == note_on || kind == note_off) {
                    has_note[channel] = true;
                }
                open = false;
                continue;
            }
            std::uint32_t block = 0;
            if (b == meta_status) {
                std::uint8_t type = 0;
                if (!byte(type) || type >= 0x80) {
                    return false;
                }
                open = false;
            } else if (b == exclusive_status) {
                open = true;
                matched = 0;
            } else if (b != f7_packet_status) {
                return false;
            }
            if (!varlen(block)) {
                return false;
            }
            if (b == meta_status || !open || block == 0) {
                if (!skip(block)) {
                    return false;
                }
                continue;
            }
            if (!follow_exclusive(block, matched, open)) {
                return false;
            }
            if (!open && matched == std::size(gs_reset_body)) {
                resets.push_back(static_cast<std::int32_t>(time & 0x7FFFFFFF));
            }
        }
        return true;
    }

    // Most of a song: a channel message, read straight from the block when
    // it lies whole inside it and inside the chunk.  False (nothing taken)
    // for anything else.
    bool quick_channel_message(std::uint32_t& running_status, std::uint32_t& time, std::uint16_t& used,
                               bool (&has_note)[16]) {
        constexpr std::ptrdiff_t longest = 4 + 3;  // a delta time of four bytes, a status, two data bytes
        if (end_ - next_ < longest || remaining_ < longest) {
            return false;
        }
        const std::uint8_t* p = next_;
        std::uint32_t delta = 0;
        for (int i = 0; i < 4; ++i) {
            delta = (delta << 7) | (*p & 0x7Fu);
            if ((*p++ & 0x80) == 0) {
                break;
            }
        }
        if ((p[-1] & 0x80) != 0) {
            return false;
        }
        std::uint32_t status = running_status;
        if (*p >= 0x80) {
            status = *p++;
        }
        const int count = data_byte_count(status);
        if (count == 0 || p[0] >= 0x80 || (count == 2 && p[1] >= 0x80)) {
            return false;
        }
        p += count;
        running_status = status;
        time += delta;
        const std::uint8_t channel = channel_of(status);
        used = static_cast<std::uint16_t>(used | (1u << channel));
        const std::uint8_t kind = kind_of(status);
        if (kind == note_on || kind == note_off) {
            has_note[channel] = true;
        }
        remaining_ -= static_cast<std::uint32_t>(p - next_);
        next_ = p;
        return true;
    }

    // The next part of an exclusive: its bytes against the GS Reset's, as
    // far as they match; it stays open unless its last byte is F7.
    bool follow_exclusive(std::uint32_t count, std::uint32_t& matched, bool& open) {
        std::uint8_t b = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (matched > std::size(gs_reset_body) && i + 1 < count) {
                if (!skip(count - 1 - i)) {
                    return false;
                }
                i = count - 1;
            }
            if (!byte(b)) {
                return false;
            }
            const bool fits = matched < std::size(gs_reset_body) && gs_reset_body[matched] == b;
            matched = fits ? matched + 1 : std::size(gs_reset_body) + 1;
        }
        open = b != 0xF7;
        return true;
    }

private:
    // A pending interrupt gets in once a block.
    bool refill() {
        diag_.poll();
        const std::span<const std::uint8_t> block = source_.next();
        next_ = block.data();
        end_ = next_ + block.size();
        return !block.empty();
    }

    byte_source& source_;
    diagnostics& diag_;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint32_t remaining_ = 0;
};

}  // namespace

void take_census(run_context& ctx) {
    channel_census& census = ctx.census;
    census = channel_census{};
    const std::uint64_t start = ctx.in.position();
    byte_source& source = ctx.in.source();
    source.seek(start);
    scanner scan(source, ctx.diag);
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
