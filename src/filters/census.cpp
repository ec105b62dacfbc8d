#include "filters/census.h"

#include "filters/run_context.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>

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

    // The channels of one track chunk into `used`; false at a defect.
    bool track(std::uint16_t& used, bool (&has_note)[16]) {
        std::uint32_t length = 0;
        if (!find_track_chunk() || !u32(length)) {
            return false;
        }
        remaining_ = length;
        std::uint32_t running_status = 0;
        while (remaining_ != 0) {
            std::uint32_t delta = 0;
            std::uint8_t b = 0;
            if (!varlen(delta) || !byte(b)) {
                return false;
            }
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
                continue;
            }
            std::uint32_t block = 0;
            if (b == meta_status) {
                std::uint8_t type = 0;
                if (!byte(type) || type >= 0x80) {
                    return false;
                }
            } else if (b != exclusive_status && b != f7_packet_status) {
                return false;
            }
            if (!varlen(block) || !skip(block)) {
                return false;
            }
        }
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
    for (std::uint32_t t = 0; t < ctx.header.track_count; ++t) {
        std::uint16_t used = 0;
        if (!scan.track(used, census.has_note)) {
            for (int c = 0; c < 16; ++c) {
                census.tracks_using[c] = 2;
                census.has_note[c] = true;
            }
            break;
        }
        for (unsigned c = 0; c < 16; ++c) {
            std::uint8_t& count = census.tracks_using[c];
            if (((static_cast<unsigned>(used) >> c) & 1u) != 0 && count < 2) {
                ++count;
            }
        }
    }
    ctx.in.seek(start);
}

}  // namespace filters
