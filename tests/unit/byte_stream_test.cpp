#include "smfio/byte_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "kelvo/driver.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Binds both sides of the byte stream to an anonymous temporary file.
class ByteStream : public ::testing::Test {
protected:
    void SetUp() override {
        kelvo::reset_all_state();
        file_.name = "scratch";
        file_.stream = std::tmpfile();
        ASSERT_NE(file_.stream, nullptr);
        smfio::stream.reading_file = &file_;
        smfio::stream.writing_file = &file_;
    }
    void TearDown() override {
        fileio::file_close_quietly(file_);
        kelvo::reset_all_state();
    }

    void load(const bytes& data) {
        std::rewind(file_.stream);
        std::fwrite(data.data(), 1, data.size(), file_.stream);
        std::rewind(file_.stream);
    }

    bytes written() {
        std::fflush(file_.stream);
        const long size = std::ftell(file_.stream);
        bytes data(static_cast<std::size_t>(size));
        std::rewind(file_.stream);
        EXPECT_EQ(std::fread(data.data(), 1, data.size(), file_.stream), data.size());
        return data;
    }

    fileio::file_record file_;
};

struct varlen_case {
    bytes encoded;
    std::uint32_t value;
};

const varlen_case varlen_cases[] = {
    {{0x00}, 0},
    {{0x7F}, 127},
    {{0x81, 0x00}, 128},
    {{0xC0, 0x00}, 8192},
    {{0xFF, 0xFF, 0xFF, 0x7F}, (1u << 28) - 1},
    {{0x81, 0x80, 0x80, 0x80, 0x00}, 1u << 28},
    {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFFu},
};

TEST_F(ByteStream, ReadVarlenConsumesExactlyItsBytes) {
    for (const auto& c : varlen_cases) {
        SCOPED_TRACE(c.value);
        bytes data = c.encoded;
        data.push_back(0x55);  // must stay unread
        load(data);
        smfio::stream.chunk_remaining = 100;
        EXPECT_EQ(smfio::read_varlen(), c.value);
        EXPECT_EQ(smfio::stream.chunk_remaining, 100 - c.encoded.size());
        EXPECT_EQ(smfio::read_byte(), 0x55);
    }
}

TEST_F(ByteStream, WriteVarlenIsTheShortestForm) {
    for (const auto& c : varlen_cases) {
        SCOPED_TRACE(c.value);
        std::fclose(file_.stream);
        file_.stream = std::tmpfile();
        smfio::stream.chunk_written = 0;
        smfio::write_varlen(c.value);
        EXPECT_EQ(written(), c.encoded);
        EXPECT_EQ(smfio::stream.chunk_written, c.encoded.size());
    }
}

TEST_F(ByteStream, BigEndianNumbersAndTags) {
    load({0x00, 0x00, 0x00, 0x06, 0x01, 0xE0, 'M', 'T', 'x', 'k', 'Z'});
    EXPECT_EQ(smfio::read_u32(), 6u);
    EXPECT_EQ(smfio::read_u16(), 480u);
    // The tag stops at the first byte that differs.
    EXPECT_FALSE(smfio::match_tag("MTrk"));
    EXPECT_EQ(smfio::read_byte(), 'k');

    std::fclose(file_.stream);
    file_.stream = std::tmpfile();
    smfio::write_tag("MThd");
    smfio::write_u16(480);
    smfio::write_u32(0x01020304);
    EXPECT_EQ(written(), (bytes{'M', 'T', 'h', 'd', 0x01, 0xE0, 0x01, 0x02, 0x03, 0x04}));
}

TEST_F(ByteStream, ChunkCountWrapsInsteadOfOverflowing) {
    load({0x01, 0x02});
    smfio::stream.chunk_remaining = 0;
    smfio::read_byte();
    EXPECT_EQ(smfio::stream.chunk_remaining, 0xFFFFFFFFu);
}

}  // namespace
