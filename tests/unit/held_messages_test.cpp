// The split holds a format-0 song's channel messages in 4-byte words: each
// must come back as it went in, across long pauses (a word more) and block
// ends (where a pause's second word must not be cut off), whatever the
// pieces it is taken back in.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filters/held_messages.h"
#include "smf/event_list.h"

namespace {

bool same(const smf::packed_message& a, const smf::packed_message& b) {
    return a.time == b.time && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2;
}

TEST(HeldMessages, ComeBackAsTheyWentIn) {
    // Enough for three blocks of 262144 words; every 1000th message after a
    // long pause, and one where only a word of the first block is left.
    constexpr int count = 600'000;
    constexpr int kinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
    std::vector<smf::packed_message> in;
    in.reserve(count);
    std::uint32_t time = 0;
    std::uint32_t words = 0;
    for (int i = 0; i < count; ++i) {
        // The message that would start at the first block's last word.
        const bool pause = i % 1000 == 999 || words == 262143;
        const std::uint32_t delta = pause ? 32767u + static_cast<std::uint32_t>(i % 3) : static_cast<std::uint32_t>(i % 97);
        time = std::min<std::uint32_t>(time + delta, 0x0FFFFFFF);
        const int kind = kinds[i % 7];
        const bool one_byte = kind == 0xC0 || kind == 0xD0;
        in.push_back({static_cast<std::int32_t>(time), static_cast<std::uint8_t>(kind | 0x05),
                      static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(one_byte ? 0 : (i * 7) % 128)});
        words += pause ? 2 : 1;
    }
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1024}, std::size_t{count}}) {
        SCOPED_TRACE(piece);
        filters::held_messages held;
        for (const smf::packed_message& m : in) held.add(m);
        EXPECT_EQ(held.count(), static_cast<std::uint32_t>(count));
        std::vector<smf::packed_message> out(in.size() + 1);
        std::size_t taken = 0;
        for (std::size_t n = held.take(out.data(), piece); n != 0; n = held.take(out.data() + taken, piece)) {
            taken += n;
            ASSERT_LE(taken, in.size());
        }
        ASSERT_EQ(taken, in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_TRUE(same(out[i], in[i])) << "message " << i << " at " << in[i].time << " came back at "
                                             << out[i].time;
        }
    }
}

}  // namespace
