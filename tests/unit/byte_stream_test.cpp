/*
 * Checks the byte reader and writer against each other's formats, with all data in memory. One
 * table of variable-length numbers serves both directions: the reader must decode each encoding,
 * the writer must produce exactly the same bytes. Input comes through a source that hands out
 * small blocks, so numbers and tags also straddle block ends. The rest covers big-endian fields,
 * seeking, patching and running out of input.
 */
#include "smf/byte_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "smf/byte_io.h"
#include "smf/diagnostics.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// The reader over bytes in memory, split into blocks of `block` bytes, so
// that every quantity is also read across the end of a block.
class split_source final : public smf::byte_source {
public:
    split_source(bytes data, std::size_t block) : data_(std::move(data)), block_(block) {}
    std::span<const std::uint8_t> next() override {
        // At the end of the data n becomes 0 and the span is empty. The span points into data_, so
        // the source has to outlive its use.
        const std::size_t n = std::min(block_, data_.size() - position_);
        const std::span<const std::uint8_t> part(data_.data() + position_, n);
        position_ += n;
        return part;
    }
    bool can_seek() const override { return true; }
    void seek(std::uint64_t position) override { position_ = static_cast<std::size_t>(position); }

private:
    bytes data_;
    std::size_t block_;
    std::size_t position_ = 0;
};

struct varlen_case {
    bytes encoded;
    std::uint32_t value;
};

// Seven bits a byte, high bit set on all but the last: 81 00 is 1 * 128 + 0 = 128. Each row must
// be the shortest form, since the writer is compared with it too.
const varlen_case varlen_cases[] = {
    {{0x00}, 0},
    {{0x7F}, 127},
    {{0x81, 0x00}, 128},
    {{0xC0, 0x00}, 8192},
    {{0xFF, 0xFF, 0xFF, 0x7F}, (1u << 28) - 1},
    {{0x81, 0x80, 0x80, 0x80, 0x00}, 1u << 28},
    {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu},
};

TEST(ByteStream, ReadVarlenConsumesExactlyItsBytes) {
    smf::text_diagnostics diag;
    for (const auto& c : varlen_cases) {
        // Block size 1 splits every number at each byte; 64 holds the longest case, six bytes with
        // its trailer, in one piece.
        for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
            SCOPED_TRACE(c.value);
            bytes data = c.encoded;
            data.push_back(0x55);  // must stay unread
            split_source source(data, block);
            smf::byte_reader in;
            in.attach(source, diag);
            in.chunk_remaining = 100;
            EXPECT_EQ(in.varlen(), c.value);
            EXPECT_EQ(in.chunk_remaining, 100 - c.encoded.size());
            EXPECT_EQ(in.position(), c.encoded.size());
            EXPECT_EQ(in.byte(), 0x55);
            EXPECT_FALSE(in.more());
        }
    }
}

TEST(ByteStream, WriteVarlenIsTheShortestFormInsideItsChunk) {
    for (const auto& c : varlen_cases) {
        SCOPED_TRACE(c.value);
        bytes out;
        smf::memory_sink sink(out);
        smf::byte_writer writer;
        writer.attach(sink);
        writer.begin_chunk();
        writer.put_varlen(c.value);
        writer.end_chunk();
        // At most 5, so it fits the low byte of the big-endian chunk length.
        const auto length = static_cast<std::uint8_t>(c.encoded.size());
        bytes expected = {'M', 'T', 'r', 'k', 0, 0, 0, length};
        expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
        EXPECT_EQ(out, expected);
        EXPECT_EQ(writer.position(), expected.size());
    }
}

TEST(ByteStream, BigEndianNumbersTagsAndPatches) {
    smf::text_diagnostics diag;
    // In blocks of 3 the first number takes its last byte from the second block.
    split_source source({0x00, 0x00, 0x00, 0x06, 0x01, 0xE0, 'M', 'T', 'x', 'k', 'Z'}, 3);
    smf::byte_reader in;
    in.attach(source, diag);
    EXPECT_EQ(in.u32(), 6u);
    EXPECT_EQ(in.u16(), 480u);
    // The tag stops at the first byte that differs.
    EXPECT_FALSE(in.match_tag("MTrk"));
    // The differing x was consumed as well, so k is next.
    EXPECT_EQ(in.byte(), 'k');
    // Goes back to a block already passed.
    in.seek(4);
    EXPECT_EQ(in.u16(), 480u);

    bytes out;
    smf::memory_sink sink(out);
    smf::byte_writer writer;
    writer.attach(sink);
    writer.write_tag("MThd");
    writer.write_u16(480);
    writer.write_u32(0x01020304);
    // Offset 4 is just behind the tag: 01 E0 becomes 02 03 and the number after it stays.
    writer.patch_u16(4, 0x0203);
    EXPECT_EQ(out, (bytes{'M', 'T', 'h', 'd', 0x02, 0x03, 0x01, 0x02, 0x03, 0x04}));
}

TEST(ByteStream, ChunkCountWrapsAndTheEndIsFatal) {
    smf::text_diagnostics diag;
    split_source source({0x01, 0x02}, 1);
    smf::byte_reader in;
    in.attach(source, diag);
    in.chunk_remaining = 0;
    in.byte();
    EXPECT_EQ(in.chunk_remaining, 0xFFFFFFFFu);
    // One byte is left in the source but five are claimed, so the skip must hit the end.
    in.chunk_remaining = 5;
    try {
        in.skip_rest_of_chunk();
        ADD_FAILURE() << "read past the end";
    } catch (const smf::run_failure& failure) {
        EXPECT_EQ(failure.status, 2);
        EXPECT_EQ(failure.message, "error: unexpected EOF.\n");
    }
}

}  // namespace
