#include "smf/header.h"

#include <string_view>

#include "smf/stream_context.h"

namespace smf {

namespace {

[[noreturn]] void unknown_header() { fail<defect::unknown_header>(); }

void skip(byte_reader& in, std::uint32_t count) { in.skip(count); }

std::uint32_t read_u32_little_endian(byte_reader& in) {
    std::uint32_t value = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8) {
        value |= static_cast<std::uint32_t>(in.byte()) << shift;
    }
    return value;
}

// A MacBinary header of 128 bytes, of which `consumed` are read; only its
// file type (offsets 65 to 68) is checked.
void skip_macbinary(stream_context& ctx, std::uint32_t consumed) {
    byte_reader& in = ctx.in;
    skip(in, 65 - consumed);
    if (!in.match_tag("Midi")) {
        unknown_header();
    }
    report_print(ctx.diag, "\nTruncate Mac-Binary.\n");
    skip(in, 59);
}

// After "RIFF": a length, "RMID", then chunks of a type and a little-endian
// length (their data padded to an even count) up to "data", whose data is
// the song.  The container's own length is not checked: the song's chunks
// tell where it ends.
void skip_riff(stream_context& ctx) {
    byte_reader& in = ctx.in;
    skip(in, 4);
    if (!in.match_tag("RMID")) {
        unknown_header();
    }
    for (;;) {
        char type[4];
        for (char& c : type) {
            c = static_cast<char>(in.byte());
        }
        const std::uint32_t length = read_u32_little_endian(in);
        if (std::string_view(type, 4) == "data") {
            ctx.header.riff_data_end = in.position() + length;
            break;
        }
        skip(in, length);
        if ((length & 1) != 0) {
            skip(in, 1);
        }
    }
    report_print(ctx.diag, "\nSkip RIFF header.\n");
}

// The first byte was R: a RIFF container, or else (as any first byte but M)
// a MacBinary header.
void skip_riff_or_macbinary(stream_context& ctx) {
    byte_reader& in = ctx.in;
    std::uint32_t consumed = 1;
    for (const char c : std::string_view("IFF")) {
        ++consumed;
        if (in.byte() != static_cast<std::uint8_t>(c)) {
            skip_macbinary(ctx, consumed);
            return;
        }
    }
    skip_riff(ctx);
}

void read_header_chunk(stream_context& ctx) {
    byte_reader& in = ctx.in;
    song_header& header = ctx.header;
    header.riff_data_end = 0;
    std::uint8_t first = in.byte();
    if (first != 'M') {
        if (first == 'R') {
            skip_riff_or_macbinary(ctx);
        } else {
            skip_macbinary(ctx, 1);
        }
        first = in.byte();
        if (first != 'M') {
            unknown_header();
        }
    }
    if (!in.match_tag("Thd")) {
        unknown_header();
    }
    in.chunk_remaining = in.u32();
    if (in.chunk_remaining < 6) {
        fail<defect::header_too_short>();
    }
    header.format = static_cast<std::int16_t>(in.u16());
    header.track_count = in.u16();
    header.tracks_to_write = header.track_count;
    header.division = in.u16();
    if (in.chunk_remaining != 0) {
        warn<defect::header_too_long>(ctx.diag);
        in.skip_rest_of_chunk();
    }
}

}  // namespace

void read_header(stream_context& ctx) {
    try {
        read_header_chunk(ctx);
    } catch (run_failure& failure) {
        // No "MThd" where a song has it, or an end within the header: a few
        // bytes, no song.
        failure.no_song = failure.kind == defect::unknown_header || failure.kind == defect::unexpected_eof;
        throw;
    }
}

bool bytes_after_tracks(stream_context& ctx) {
    if (ctx.header.riff_data_end != 0 && ctx.in.position() >= ctx.header.riff_data_end) {
        return false;
    }
    return ctx.in.more();
}

void write_header(stream_context& ctx) {
    byte_writer& out = ctx.out;
    song_header& header = ctx.header;
    out.write_tag("MThd");
    out.write_u32(6);
    out.write_u16(static_cast<std::uint16_t>(header.format));
    out.write_u16(header.tracks_to_write);
    out.write_u16(header.division);
    header.tracks_written = 0;
}

bool tag_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view tag) {
    return bytes.size() >= tag.size() && offset <= bytes.size() - tag.size() &&
           std::string_view(reinterpret_cast<const char*>(bytes.data() + offset), tag.size()) == tag;
}

bool begins_a_song(std::span<const std::uint8_t> start) {
    if (tag_at(start, 0, "MThd")) {
        return true;
    }
    if (tag_at(start, 0, "RIFF")) {
        return tag_at(start, 8, "RMID");
    }
    // As read_header has it: any other first byte but 'M' opens a MacBinary
    // header.
    return !start.empty() && start[0] != 'M' && tag_at(start, 65, "Midi") && tag_at(start, 128, "MThd");
}

}  // namespace smf
