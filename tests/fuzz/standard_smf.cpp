/*
 * Walks a byte string as a strict format-1 Standard MIDI File and returns the first fault as text,
 * or an empty string. The header is matched first, then one reader carries its position through
 * the track chunks in order. For each chunk its end is set before the events are read, so they are
 * bounded by their own chunk. A failed step records its fault in the reader and returns false,
 * which stops the walk.
 */
#include "standard_smf.h"

#include <algorithm>
#include <cstdio>

namespace kf {

namespace {

using bytes = std::vector<std::uint8_t>;

// The largest value four groups of seven bits can hold (28 bits); here it also bounds the summed
// time of a track.
constexpr std::uint32_t latest_time = 0x0FFFFFFF;

struct reader {
    const bytes& file;
    std::size_t at = 0;
    std::size_t end = 0;  // of the chunk being read
    std::string fault;

    // The result is always false, so a check can record its fault and leave in one statement. The
    // first fault is kept. The position is the read position, so a bad byte just read at 22 is
    // reported as byte 23.
    bool fail(const std::string& what) {
        if (fault.empty()) {
            char where[48];
            std::snprintf(where, sizeof where, " (at byte %zu)", at);
            fault = what + where;
        }
        return false;
    }

    // Bounded by the chunk, not the file, so an event cannot borrow bytes from the next chunk.
    bool byte(std::uint8_t& b) {
        if (at >= end) return fail("event runs past the end of its chunk");
        b = file[at++];
        return true;
    }

    // Big-endian, and bounded by the whole file because a chunk length lies outside the range that
    // end describes.
    bool u32(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= file.size()) return fail("file ends inside a chunk length");
            value = (value << 8) | file[at++];
        }
        return true;
    }

    // At most four bytes, and no leading byte that adds nothing.
    bool varlen(std::uint32_t& value) {
        value = 0;
        for (int count = 1;; ++count) {
            std::uint8_t b = 0;
            if (!byte(b)) return false;
            // A leading 80H adds only seven zero bits. 81 00 passes as 128, and a lone 00 passes
            // as zero.
            if (count == 1 && b == 0x80) return fail("variable-length quantity not in its shortest form");
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) return true;
            // Tested after the return above, so a fourth byte with its top bit clear is still
            // accepted.
            if (count == 4) return fail("variable-length quantity of more than four bytes");
        }
    }
};

bool read_track(reader& r, std::size_t track_number) {
    const std::string track = "track " + std::to_string(track_number) + ": ";
    std::uint32_t time = 0;
    std::uint8_t running = 0;
    bool ended = false;
    while (r.at < r.end) {
        if (ended) return r.fail(track + "events after the end-of-track");
        std::uint32_t delta = 0;
        if (!r.varlen(delta)) return false;
        // time never exceeds latest_time, so the subtraction cannot wrap.
        if (delta > latest_time - time) return r.fail(track + "time beyond 0FFFFFFF ticks");
        time += delta;
        std::uint8_t status = 0;
        if (!r.byte(status)) return false;
        // Under running status the byte read is the first data byte.
        const bool have_first = status < 0x80;
        // The byte already read is then the first data byte and is known to be below 80H; only the
        // status has to be recalled.
        if (have_first) {
            if (running == 0) return r.fail(track + "data byte without a running status");
            status = running;
        }
        if (status < 0xF0) {
            running = status;
            // Program change (CnH) and channel pressure (DnH) take one data byte, the others two.
            // After 90 3C 64, a following 3C 00 starts the loop at 1 and reads only the 00.
            const int count = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            for (int i = have_first ? 1 : 0; i < count; ++i) {
                std::uint8_t data = 0;
                if (!r.byte(data)) return false;
                if (data >= 0x80) return r.fail(track + "status byte where a data byte belongs");
            }
            continue;
        }
        // Meta and system exclusive events cancel running status, so the next channel message must
        // bring its own status byte.
        running = 0;
        std::uint8_t type = 0;
        if (status == 0xFF) {
            if (!r.byte(type)) return false;
            if (type >= 0x80) return r.fail(track + "meta type above 7FH");
        } else if (status != 0xF0 && status != 0xF7) {
            return r.fail(track + "system common or real-time message in a file");
        }
        std::uint32_t length = 0;
        if (!r.varlen(length)) return false;
        // byte() stops at end, so at is not beyond it and the difference cannot wrap.
        if (length > r.end - r.at) return r.fail(track + "data block runs past the end of its chunk");
        r.at += length;
        if (status == 0xFF && type == 0x2F) {
            if (length != 0) return r.fail(track + "end-of-track with data");
            ended = true;
        }
    }
    // An empty chunk also ends here, as the loop never runs.
    if (!ended) return r.fail(track + "no end-of-track at the end");
    return true;
}

}  // namespace

std::string standard_smf_fault(const bytes& file) {
    // The ten bytes cover the tag, length 6 and format 1. The size test guards the reads of bytes
    // 10 to 13 below.
    static const bytes header_tag = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    if (file.size() < 14 || !std::equal(header_tag.begin(), header_tag.end(), file.begin())) {
        return "no format-1 header chunk of length 6";
    }
    const std::size_t tracks = std::size_t{file[10]} << 8 | file[11];
    const unsigned division = unsigned{file[12]} << 8 | file[13];
    if (tracks == 0) return "no track";
    // A set top bit means SMPTE time code instead of ticks per quarter note.
    if (division == 0 || (division & 0x8000) != 0) return "division not in ticks per quarter note";
    reader r{file, 14, file.size(), {}};
    for (std::size_t n = 1; n <= tracks; ++n) {
        if (file.size() - r.at < 8) return "track " + std::to_string(n) + " missing";
        if (!std::equal(file.begin() + static_cast<std::ptrdiff_t>(r.at),
                        file.begin() + static_cast<std::ptrdiff_t>(r.at) + 4, "MTrk")) {
            return "track " + std::to_string(n) + " is not an MTrk chunk";
        }
        r.at += 4;
        std::uint32_t length = 0;
        // Cannot fail: the eight bytes tested above include these four.
        r.u32(length);
        if (length > file.size() - r.at) return "track " + std::to_string(n) + " longer than the file";
        r.end = r.at + length;
        // On success at equals end, which is where the next chunk must start.
        if (!read_track(r, n)) return r.fault;
    }
    if (r.at != file.size()) return "bytes after the last track";
    return {};
}

}  // namespace kf
