/*
 * Reads big-endian numbers, variable-length numbers and raw bytes from a source's blocks, and
 * writes track chunks to a sink. The reader walks next_ towards end_ and fetches a block only once
 * the two meet, lowering chunk_remaining by each byte taken. The writer gathers a chunk's bytes
 * through room() and done(); end_chunk() then sends them out behind their length, or, for a
 * streamed chunk, sends the rest and settles the length. Header bytes go straight to the sink, so
 * they belong before or between chunks.
 */
#include "smf/byte_stream.h"

#include <algorithm>

namespace smf {

void byte_reader::attach(byte_source& source, diagnostics& diag) {
    source_ = &source;
    diag_ = &diag;
    // Equal pointers mean an empty block, so the first read fetches one. chunk_remaining keeps its
    // old value.
    block_ = next_ = end_ = nullptr;
    block_start_ = 0;
}

bool byte_reader::take_block() {
    // Callers come here with the block used up, so adding its whole size keeps position() the same
    // across the swap.
    block_start_ += static_cast<std::uint64_t>(end_ - block_);
    // A pending interrupt gets in once a block, the wait for one included.
    diag_->poll();
    const std::span<const std::uint8_t> block = source_->next();
    block_ = next_ = block.data();
    end_ = block_ + block.size();
    return !block.empty();
}

void byte_reader::refill() {
    if (!take_block()) {
        fail<defect::unexpected_eof>();
    }
}

// Unlike refill(), takes the end of the input as an answer, not a failure. It may replace the
// block, which ends the life of pointers into the old one.
bool byte_reader::more() { return next_ != end_ || take_block(); }

template <typename Put>
void byte_reader::copy_out(std::uint32_t count, Put put) {
    while (count != 0) {
        if (next_ == end_) {
            refill();
        }
        const auto available = static_cast<std::uint64_t>(end_ - next_);
        const auto step = static_cast<std::uint32_t>(available < count ? available : count);
        put(next_, step);
        next_ += step;
        chunk_remaining -= step;
        count -= step;
    }
}

// With 10 bytes wanted and 4 left in the block, the slow path copies 4, refills, then copies 6.
// Otherwise nothing is copied and the result points into the block itself.
const std::uint8_t* byte_reader::take(std::uint32_t count, std::vector<std::uint8_t>& scratch) {
    if (available() >= count) {
        const std::uint8_t* bytes = next_;
        consume(next_ + count);
        return bytes;
    }
    scratch.resize(count);
    std::uint8_t* p = scratch.data();
    copy_out(count, [&p](const std::uint8_t* bytes, std::uint32_t n) {
        std::copy(bytes, bytes + n, p);
        p += n;
    });
    return scratch.data();
}

void byte_reader::copy_to(byte_writer& out, std::uint32_t count) {
    copy_out(count, [&out](const std::uint8_t* bytes, std::uint32_t n) { out.write(bytes, n); });
}

// Goes through the chunk buffer, so the bytes count towards the chunk's length; copy_to() bypasses
// it.
void byte_reader::copy_into(byte_writer& out, std::uint32_t count) {
    copy_out(count, [&out](const std::uint8_t* bytes, std::uint32_t n) { out.put_bytes(bytes, n); });
}

void byte_reader::seek(std::uint64_t position) {
    source_->seek(position);
    // Null pointers make the next take_block() add 0 to the new block_start_.
    block_ = next_ = end_ = nullptr;
    block_start_ = position;
}

bool byte_reader::match_tag(std::string_view tag) {
    for (const char c : tag) {
        if (byte() != static_cast<std::uint8_t>(c)) {
            return false;
        }
    }
    return true;
}

std::uint16_t byte_reader::u16() {
    // Read in a statement of its own, since the operands of | have no fixed order of evaluation.
    const std::uint32_t high = byte();
    return static_cast<std::uint16_t>((high << 8) | byte());
}

std::uint32_t byte_reader::u32() {
    std::uint32_t value = byte();
    for (int i = 0; i < 3; ++i) {
        value = (value << 8) | byte();
    }
    return value;
}

std::uint32_t byte_reader::varlen_rest(std::uint8_t first) {
    std::uint8_t b = first;
    std::uint32_t value = b & 0x7Fu;
    // The high bit says another byte follows: 0x81 0x00 gives (1 << 7) | 0 = 128.
    while ((b & 0x80) != 0) {
        b = byte();
        value = (value << 7) | (b & 0x7Fu);
    }
    return value;
}

// The count is a copy, so skip_rest_of_chunk() can pass chunk_remaining and have both fall to 0
// together.
void byte_reader::skip(std::uint32_t count) {
    while (count != 0) {
        if (next_ == end_) {
            refill();
        }
        const auto available = static_cast<std::uint64_t>(end_ - next_);
        const auto step = static_cast<std::uint32_t>(available < count ? available : count);
        next_ += step;
        chunk_remaining -= step;
        count -= step;
    }
}

void byte_writer::attach(byte_sink& sink) {
    sink_ = &sink;
    position_ = 0;
    used_ = 0;
    streaming_ = false;
}

namespace {

constexpr std::size_t stream_window = 65536;

}  // namespace

void byte_writer::make_room(std::size_t count) {
    // A streamed chunk empties its window before it thinks of growing, so the buffer grows only
    // for a single request larger than its capacity. Either way, pointers from an earlier room()
    // are stale afterwards.
    if (streaming_) {
        sink_->write(chunk_.get(), used_);
        position_ += used_;
        streamed_ += used_;
        used_ = 0;
        if (capacity_ >= count) {
            return;
        }
    }
    // Half again, not twice: the buffer is the largest chunk of the song.
    const std::size_t capacity = std::max(capacity_ + capacity_ / 2, used_ + count + 4096);
#ifdef __cpp_lib_smart_ptr_for_overwrite
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
#else
    // The library of the WebAssembly build (web/) lacks it; a new[] without
    // an initializer leaves the bytes as unset just the same.
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
#endif
    std::copy(chunk_.get(), chunk_.get() + used_, grown.get());
    chunk_ = std::move(grown);
    capacity_ = capacity;
}

void byte_writer::stream_chunk(std::uint32_t length) {
    write_tag("MTrk");
    write_u32(length);
    // used_ must be 0 by now, as attach(), begin_chunk() and end_chunk() leave it; leftover bytes
    // would be sent as part of this chunk.
    streaming_ = true;
    streamed_ = 0;
    announced_ = length;
    patched_ = false;
    room(stream_window);
}

void byte_writer::stream_chunk_patched() {
    write_tag("MTrk");
    // Taken after the tag, so it marks the length itself: a chunk starting at 14 has its length at
    // 18.
    length_position_ = position_;
    write_u32(0);
    streaming_ = true;
    streamed_ = 0;
    patched_ = true;
    room(stream_window);
}

void byte_writer::put_bytes(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t* p = room(count);
    std::copy(bytes, bytes + count, p);
    done(p + count);
}

void byte_writer::write(const std::uint8_t* bytes, std::size_t count) {
    sink_->write(bytes, count);
    position_ += count;
}

void byte_writer::write_tag(std::string_view tag) {
    write(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size());
}

void byte_writer::write_u16(std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
    write(bytes, 2);
}

void byte_writer::write_u32(std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    write(bytes, 4);
}

void byte_writer::patch_u16(std::uint64_t position, std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
    sink_->patch(position, bytes, 2);
}

void byte_writer::end_chunk() {
    if (streaming_) {
        streaming_ = false;
        write(chunk_.get(), used_);
        if (patched_) {
            // write() changes neither term, so the sum is the whole chunk: 65000 streamed and 5000
            // in the window give 70000, patched in as 00 01 11 70.
            const auto length = static_cast<std::uint32_t>(streamed_ + used_);
            const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(length >> 24),
                                           static_cast<std::uint8_t>(length >> 16),
                                           static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
            sink_->patch(length_position_, bytes, 4);
            patched_ = false;
        } else if (streamed_ + used_ != announced_) {
            fail<defect::internal_error>();
        }
    } else {
        write_tag("MTrk");
        write_u32(static_cast<std::uint32_t>(used_));
        write(chunk_.get(), used_);
    }
    used_ = 0;
}

std::uint8_t* byte_writer::put_varlen_long(std::uint8_t* p, std::uint32_t value) {
    // Five groups of 7 bits hold any 32-bit value. They are gathered lowest first and written out
    // in reverse: 200 gives 0x48, then 0x81, and goes out as 81 48.
    std::uint8_t groups[5];
    int count = 0;
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    while (value != 0) {
        groups[count++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    while (count > 0) {
        *p++ = groups[--count];
    }
    return p;
}

}  // namespace smf
