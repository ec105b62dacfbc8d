// The split holds a format-0 song's channel messages in 4-byte words: each
// must come back as it went in, across long pauses (a word more) and block
// ends (where a pause's second word must not be cut off), whatever the
// pieces it is taken back in, and as records summed up exactly as the
// reader sums up a run it stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "smf/event_list.h"
#include "smf/held_messages.h"
#include "smf/run_summary.h"

namespace {

bool same(const smf::packed_message& a, const smf::packed_message& b) {
    return a.time == b.time && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2;
}

TEST(HeldMessages, ComeBackAsTheyWentIn) {
    // Enough for the small blocks and two regions of them; every 1000th
    // message after a pause just short of a long one or just long enough,
    // and one where only a word of a block is left after a long pause.
    constexpr std::size_t block = smf::held_pool::block_words;
    constexpr std::uint32_t long_pause = smf::held_messages::long_pause;
    constexpr int count = 1'000'000;
    constexpr int kinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
    std::vector<smf::packed_message> in;
    in.reserve(count);
    std::uint32_t time = 0;
    std::uint32_t words = 0;
    for (int i = 0; i < count; ++i) {
        // The message that would start at a block's last word.
        const bool at_block_end = words % block == block - 1;
        const std::uint32_t delta = at_block_end        ? long_pause
                                    : i % 1000 == 999 ? long_pause - 1 + static_cast<std::uint32_t>(i / 1000 % 3)
                                                        : static_cast<std::uint32_t>(i % 97);
        const bool pause = delta >= long_pause;
        time = std::min<std::uint32_t>(time + delta, 0x0FFFFFFF);
        const int kind = kinds[i % 7];
        const bool one_byte = kind == 0xC0 || kind == 0xD0;
        in.push_back({static_cast<std::int32_t>(time), static_cast<std::uint8_t>(kind | 0x05),
                      static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(one_byte ? 0 : (i * 7) % 128)});
        // A pause at a block's last word starts the next block.
        words += pause ? (at_block_end ? 3u : 2u) : 1u;
    }
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1024}, std::size_t{count}}) {
        SCOPED_TRACE(piece);
        smf::held_messages held;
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

bool same(const smf::run_summary& a, const smf::run_summary& b) {
    return a.one_channel == b.one_channel && a.channel == b.channel && a.has_note == b.has_note &&
           a.last_note_time == b.last_note_time && a.has_mode_message == b.has_mode_message;
}

// Channels held together, interleaved: each comes back, in the order of its
// first message, as records equal to those the reader stores from the
// same messages, with the same summary, folded or as read.
TEST(HeldChannels, ComeBackAsTheReaderStoresThem) {
    std::mt19937 random(7);
    const auto pick = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    constexpr std::uint8_t channels[] = {9, 2, 15, 0};
    std::vector<smf::packed_message> of[16];
    std::vector<std::uint8_t> first_come;
    smf::held_channels held;
    std::uint32_t time = 0;
    for (int i = 0; i < 200'000; ++i) {
        time += pick(5) == 0 ? pick(100'000) : pick(30);
        const std::uint8_t channel = channels[std::min(pick(5), 3u)];
        // Notes, controllers (channel mode messages among them) and the rest.
        const std::uint32_t kind = pick(4) == 0 ? pick(7) : (pick(2) == 0 ? 1 : 3);
        const auto data1 = static_cast<std::uint8_t>(kind == 3 && pick(50) == 0 ? 120 + pick(8) : pick(128));
        const auto data2 = static_cast<std::uint8_t>(kind == 4 || kind == 5 ? 0 : pick(128));
        const auto status = static_cast<std::uint8_t>(0x80 + (kind << 4) + channel);
        held.hold(time, status, data1, data2);
        if (of[channel].empty()) {
            first_come.push_back(channel);
        }
        of[channel].push_back({static_cast<std::int32_t>(time), status, data1, data2});
    }
    ASSERT_EQ(held.count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(held.channel(i), first_come[static_cast<std::size_t>(i)]);
    }
    // Two of them again, taken turn by turn: a different order, and as
    // read.
    constexpr std::uint8_t two[] = {9, 2};
    for (const bool fold : {true, false}) {
        SCOPED_TRACE(fold);
        smf::held_channels again;
        for (std::size_t i = 0; i < of[9].size() || i < of[2].size(); ++i) {
            for (const std::uint8_t c : two) {
                if (i < of[c].size()) {
                    const smf::packed_message& m = of[c][i];
                    again.hold(static_cast<std::uint32_t>(m.time), m.status, m.data1, m.data2);
                }
            }
        }
        smf::held_channels& source = fold ? held : again;
        for (const std::uint8_t c : two) {
            SCOPED_TRACE(static_cast<int>(c));
            smf::held_messages& messages = source.of(c);
            ASSERT_EQ(messages.count(), of[c].size());
            smf::event_list expected;
            smf::event_list got;
            std::size_t next = 0;
            while (messages.left() != 0) {
                smf::run_summary want;
                const std::size_t n = smf::append_run(expected, 64, fold, want, [&](auto store) {
                    std::size_t k = 0;
                    for (; k < 64 && next < of[c].size(); ++k, ++next) {
                        const smf::packed_message& m = of[c][next];
                        store(k, static_cast<std::uint32_t>(m.time), m.status, m.data1, m.data2);
                    }
                    return k;
                });
                smf::run_summary summary;
                const std::size_t taken = smf::append_records(got, 64, [&](smf::event_node* out) {
                    return messages.take_records(out, 64, fold, summary);
                });
                ASSERT_EQ(taken, n);
                if (fold) {
                    ASSERT_TRUE(same(summary, want)) << "run ending at message " << next;
                }
            }
            ASSERT_EQ(got.size(), expected.size());
            for (std::uint32_t i = 1; i <= got.size(); ++i) {
                const smf::event_node& a = *got.at(i);
                const smf::event_node& b = *expected.at(i);
                ASSERT_TRUE(a.time == b.time && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2)
                    << "record " << i;
            }
        }
    }
}

}  // namespace
