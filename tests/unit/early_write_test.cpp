// A track longer than the writer's bound is written out while it is read
// when no option in force looks back past the current tick: its bytes, its
// log and its messages must be those of a track held whole, whatever comes
// after the first part went out, and a same-tick merge whose first event
// lies before the bound and whose second lies after it must still merge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filters/settings.h"
#include "filters/song_run.h"
#include "smf/track_writer.h"

namespace {

using byte_vector = std::vector<std::uint8_t>;

std::uint8_t u8(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

void put_varlen(byte_vector& out, std::uint32_t value) {
    byte_vector reversed{u8(value & 0x7F)};
    while ((value >>= 7) != 0) {
        reversed.push_back(u8((value & 0x7F) | 0x80));
    }
    out.insert(out.end(), reversed.rbegin(), reversed.rend());
}

void put_u32(byte_vector& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(u8(value >> shift));
    }
}

const byte_vector eot_event{0xFF, 0x2F, 0x00};

struct timed_event {
    std::uint32_t delta;
    byte_vector body;
};

// How the track ends after the crowded tick and the notes after it.
enum class tail { end_of_track, no_end_of_track, second_channel };

struct early_case {
    const char* name;
    bool fr2;
    bool rp;
    bool keep_length;
    tail ending;
};

constexpr std::uint32_t end_gap = 7;

byte_vector track_chunk(const std::vector<timed_event>& events) {
    // Running status as the writer uses it: a meta event cancels it.
    byte_vector body;
    std::uint8_t running = 0;
    for (const timed_event& e : events) {
        put_varlen(body, e.delta);
        const std::uint8_t status = e.body.front();
        body.insert(body.end(), e.body.begin() + (status == running ? 1 : 0), e.body.end());
        running = status < 0xF0 ? status : 0;
    }
    byte_vector chunk{'M', 'T', 'r', 'k'};
    put_u32(chunk, static_cast<std::uint32_t>(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

byte_vector song_of(const std::vector<timed_event>& events) {
    byte_vector song{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x01, 0xE0};
    const byte_vector chunk = track_chunk(events);
    song.insert(song.end(), chunk.begin(), chunk.end());
    return song;
}

byte_vector note(std::uint32_t i) {
    return {0x90, u8(48 + i % 24), u8(i % 2 == 0 ? 100 : 0)};
}

TEST(EarlyWrite, TrackPastTheBoundComesOutAsWhole) {
    const early_case cases[] = {
        {"no option", false, false, false, tail::end_of_track},
        {"-Fr2 merges across the bound", true, false, false, tail::end_of_track},
        {"-Fr2 -Rp, pan 63 merged in", true, true, false, tail::end_of_track},
        {"--keep-length", false, false, true, tail::end_of_track},
        {"-Fr2, no end-of-track", true, false, true, tail::no_end_of_track},
        {"a second channel after the flush", true, false, false, tail::second_channel},
    };
    // The crowded tick stands on both sides of the bound.
    const std::uint32_t before = smf::early_track::bound - 40;
    const std::uint32_t crowd = 300;
    const std::uint32_t after = smf::early_track::bound / 4;
    for (const early_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<timed_event> in;
        std::vector<timed_event> expected;
        for (std::uint32_t i = 0; i < before; ++i) {
            in.push_back({i == 0 ? 0u : 1u, note(i)});
        }
        expected = in;
        // Pan and volume at one tick twice: under -Fr2 the later values go
        // into the first ones, which lie before the bound.
        const byte_vector pan_first{0xB0, 10, 20};
        const byte_vector pan_last{0xB0, 10, 63};
        const byte_vector volume_first{0xB0, 7, 100};
        const byte_vector volume_last{0xB0, 7, 90};
        in.push_back({1, pan_first});
        in.push_back({0, volume_first});
        const std::uint8_t pan_out = c.rp ? 64 : 63;
        if (c.fr2) {
            expected.push_back({1, {0xB0, 10, pan_out}});
            expected.push_back({0, volume_last});
        } else {
            expected.push_back({1, pan_first});
            expected.push_back({0, volume_first});
        }
        for (std::uint32_t i = 0; i < crowd; ++i) {
            in.push_back({0, note(i)});
            expected.push_back({0, note(i)});
        }
        in.push_back({0, pan_last});
        in.push_back({0, volume_last});
        if (!c.fr2) {
            expected.push_back({0, {0xB0, 10, pan_out}});
            expected.push_back({0, volume_last});
        }
        for (std::uint32_t i = 0; i < after; ++i) {
            in.push_back({1, note(i)});
            expected.push_back({1, note(i)});
        }
        if (c.ending == tail::second_channel) {
            in.push_back({1, {0x91, 60, 100}});
        }
        if (c.ending != tail::no_end_of_track) {
            in.push_back({end_gap, eot_event});
        }
        expected.push_back({c.keep_length && c.ending == tail::end_of_track ? end_gap : 0u,
                            eot_event});

        filters::settings opt;
        opt.Fr = c.fr2 ? 2 : 0;
        opt.Rp = c.rp ? 1 : 0;
        opt.keep_length = c.keep_length;
        const filters::clean_result result = filters::clean_song(song_of(in), opt);
        if (c.ending == tail::second_channel) {
            EXPECT_EQ(result.status, 2);
            EXPECT_TRUE(result.song.empty());
            EXPECT_NE(result.messages.find("multiple channels in a track."), std::string::npos) << result.messages;
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.messages;
        EXPECT_TRUE(result.song == song_of(expected));
        EXPECT_EQ(result.log.find("VOLUME") != std::string::npos, c.fr2) << result.log;
        EXPECT_EQ(result.messages.find("illegal eod-of-track") != std::string::npos,
                  c.ending == tail::no_end_of_track)
            << result.messages;
    }
}

}  // namespace
