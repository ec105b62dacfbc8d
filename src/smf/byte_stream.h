// Every byte of an SMF read or written passes through here.  Reading takes
// blocks from a byte source and counts each byte against the chunk; an end
// of the input where a byte is due is fatal.  Writing encodes a track chunk
// into a buffer and hands it to the sink whole, its length first.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "smf/byte_io.h"
#include "smf/diagnostics.h"

namespace smf {

class byte_reader {
public:
    // Reads `source` from its current position, counted from 0 there.
    void attach(byte_source& source, diagnostics& diag);

    std::uint8_t byte() {
        if (next_ == end_) {
            refill();
        }
        --chunk_remaining;
        return *next_++;
    }
    // False at the first byte that differs; the bytes after it stay unread.
    bool match_tag(std::string_view tag);
    std::uint16_t u16();
    std::uint32_t u32();
    // Any number of bytes; bits shifted out above bit 31 are lost.
    std::uint32_t varlen() {
        const std::uint8_t first = byte();
        return (first & 0x80) == 0 ? first : varlen_rest(first);
    }
    // Reads and drops `count` bytes, counting them against the chunk.
    void skip(std::uint32_t count);
    // Reads and drops bytes until the chunk count reaches 0.
    void skip_rest_of_chunk() { skip(chunk_remaining); }
    // Whether another byte follows, without taking it.
    bool more();
    // Hands the next `count` bytes, as they are, to `out`: outside any chunk,
    // or into the chunk under way.
    void copy_to(class byte_writer& out, std::uint32_t count);
    void copy_into(class byte_writer& out, std::uint32_t count);

    // The rest of the block under way, for a decoder that reads through a
    // local pointer and then settles the chunk's count once with consume().
    const std::uint8_t* cursor() const { return next_; }
    std::size_t available() const { return static_cast<std::size_t>(end_ - next_); }
    void consume(const std::uint8_t* to) {
        chunk_remaining -= static_cast<std::uint32_t>(to - next_);
        next_ = to;
    }
    // The next `count` bytes in one piece: in the block under way when they
    // lie there, else copied into `scratch`; valid until the next read.
    const std::uint8_t* take(std::uint32_t count, std::vector<std::uint8_t>& scratch);

    // Bytes taken since the source's start; never wraps.
    std::uint64_t position() const { return block_start_ + static_cast<std::uint64_t>(next_ - block_); }
    void seek(std::uint64_t position);
    byte_source& source() { return *source_; }

    // Unsigned so that a hostile length wraps instead of overflowing; the
    // readers only ever compare it with 0.
    std::uint32_t chunk_remaining = 0;

private:
    std::uint32_t varlen_rest(std::uint8_t first);
    template <typename Put>
    void copy_out(std::uint32_t count, Put put);
    bool take_block();
    void refill();

    byte_source* source_ = nullptr;
    diagnostics* diag_ = nullptr;
    const std::uint8_t* block_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t block_start_ = 0;
};

class byte_writer {
public:
    // Writes to `sink`, which stands at its start.
    void attach(byte_sink& sink);

    // Bytes outside any chunk: the header.
    void write(const std::uint8_t* bytes, std::size_t count);
    void write_tag(std::string_view tag);
    void write_u16(std::uint16_t value);
    void write_u32(std::uint32_t value);
    void patch_u16(std::uint64_t position, std::uint16_t value);

    // The bytes of a track chunk go into its buffer, then out at once.  An
    // event is written through a local pointer into room() and given back
    // with done(): a store through a byte pointer could alias the buffer's
    // own bookkeeping, which would be reloaded after every byte.
    void begin_chunk() {
        used_ = 0;
        streaming_ = false;
    }
    // A chunk whose length is known before its first byte: its tag and
    // length go out now, and its bytes through a window of some 64 KiB,
    // not held whole.  end_chunk() checks the length.
    void stream_chunk(std::uint32_t length);
    // The same for a chunk whose length is known only at its end: the
    // length goes out as 0 and end_chunk() patches it in, which saves
    // measuring the chunk first.  The sink must take a patch.
    void stream_chunk_patched();
    bool streaming() const { return streaming_; }
    // Room there is without a flush or a copy.
    std::size_t room_left() const { return capacity_ - used_; }
    std::uint8_t* room(std::size_t count) {
        if (capacity_ - used_ < count) {
            make_room(count);
        }
        return chunk_.get() + used_;
    }
    void done(const std::uint8_t* end) { used_ = static_cast<std::size_t>(end - chunk_.get()); }
    void put(std::uint32_t value) {
        std::uint8_t* p = room(1);
        *p++ = static_cast<std::uint8_t>(value & 0xFF);
        done(p);
    }
    void put_varlen(std::uint32_t value) { done(put_varlen(room(5), value)); }
    void put_bytes(const std::uint8_t* bytes, std::size_t count);
    void end_chunk();

    // Delta times fit four bytes, since the reader bounds every time; a
    // length above 2^28 - 1 takes a fifth byte, the form the reader takes
    // back.  Gives back the end of what it wrote.
    static std::uint8_t* put_varlen(std::uint8_t* p, std::uint32_t value) {
        if (value < 0x80) {
            *p++ = static_cast<std::uint8_t>(value);
            return p;
        }
        return put_varlen_long(p, value);
    }

    // Bytes handed to the sink so far.
    std::uint64_t position() const { return position_; }

private:
    static std::uint8_t* put_varlen_long(std::uint8_t* p, std::uint32_t value);
    void make_room(std::size_t count);

    byte_sink* sink_ = nullptr;
    // Not a vector: the room asked for is never filled in advance, so that
    // pages the chunk does not use are never touched.
    std::unique_ptr<std::uint8_t[]> chunk_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::uint64_t position_ = 0;
    bool streaming_ = false;
    // What went out of the chunk under way before `used_`, when streaming;
    // and the length it announced, or where its length is patched in.
    std::uint64_t streamed_ = 0;
    std::uint32_t announced_ = 0;
    bool patched_ = false;
    std::uint64_t length_position_ = 0;
};

}  // namespace smf
