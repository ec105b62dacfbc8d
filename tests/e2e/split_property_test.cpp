// -Sc on generated songs: format 0 and format 1 with random channels per
// track, metas (tempo changes and time signatures in any track among them),
// exclusives and F7 packets at shared ticks, note-offs of both kinds and
// running status.  Whatever the song, no event is lost, added or moved in
// time, each channel keeps the order of its events, the tracks come out as
// the rules say, and the result is a fixed point of kelvo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/smf_builder.h"
#include "support/smf_events.h"

namespace {

using kt::bytes;
using kt::smf_event;
using track_events = std::vector<smf_event>;

class random_song {
public:
    explicit random_song(std::uint32_t seed) : engine_(seed) {}

    bytes make() {
        const bool format_0 = below(2) == 0;
        kt::smf song(format_0 ? 0 : 1, 480);
        const int tracks = format_0 ? 1 : 1 + below(5);
        for (int t = 0; t < tracks; ++t) {
            // Up to four channels per track (format 0: up to eight).
            std::vector<int> channels;
            const int count = below(format_0 ? 9 : 5);
            while (static_cast<int>(channels.size()) < count) {
                const int c = below(16);
                if (std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
            }
            song.track(track(channels));
        }
        return song.bytes();
    }

private:
    int below(int n) { return static_cast<int>(engine_() % static_cast<std::uint32_t>(n)); }
    std::uint8_t data() { return static_cast<std::uint8_t>(below(128)); }

    std::vector<kt::item> track(const std::vector<int>& channels) {
        std::vector<kt::item> items;
        int running = 0;
        const int events = below(40);
        for (int i = 0; i < events; ++i) {
            static constexpr std::uint32_t deltas[] = {0, 0, 0, 0, 1, 2, 30, 480};
            items.push_back(kt::delta(deltas[below(8)]));
            const int kind = below(20);
            if (kind < 13 && !channels.empty()) {
                const bytes message = channel_message(channels[static_cast<std::size_t>(below(
                    static_cast<int>(channels.size())))]);
                // Running status where the reader allows it.
                if (message[0] == running && below(2) == 0) {
                    items.push_back(kt::raw(bytes(message.begin() + 1, message.end())));
                } else {
                    items.push_back(kt::raw(message));
                }
                running = message[0];
                continue;
            }
            running = 0;
            switch (below(8)) {
                case 0: items.push_back(kt::tempo(1 + static_cast<std::uint32_t>(below(1000000)))); break;
                case 1:
                    items.push_back(kt::meta(0x58, {static_cast<std::uint8_t>(1 + below(7)),
                                                    static_cast<std::uint8_t>(1 + below(3)), 0x18, 0x08}));
                    break;
                case 2: items.push_back(kt::text_meta(0x01, "text " + std::to_string(i))); break;
                case 3: items.push_back(kt::text_meta(0x06, "mark")); break;
                case 4: items.push_back(kt::text_meta(0x03, "name")); break;
                case 5: items.push_back(kt::f7_packet({data(), 0xF7})); break;
                default: items.push_back(kt::sysex({0x41, 0x10, 0x42, 0x12, data(), data(), 0xF7})); break;
            }
        }
        items.push_back(kt::delta(static_cast<std::uint32_t>(below(3))));
        items.push_back(kt::eot());
        return items;
    }

    bytes channel_message(int channel) {
        const auto status = [channel](int kind) { return static_cast<std::uint8_t>(kind | channel); };
        switch (below(8)) {
            case 0:
            case 1: return {status(0x90), data(), static_cast<std::uint8_t>(1 + below(127))};
            case 2: return below(2) == 0 ? bytes{status(0x80), data(), data()} : bytes{status(0x90), data(), 0};
            case 3: {
                static constexpr std::uint8_t controllers[] = {0, 32, 7, 10, 64, 100, 101, 6, 38, 121};
                return {status(0xB0), controllers[below(10)], data()};
            }
            case 4: return {status(0xC0), data()};
            case 5: return {status(0xE0), data(), data()};
            case 6: return {status(0xD0), data()};
            default: return {status(0xA0), data(), data()};
        }
    }

    std::mt19937 engine_;
};

// What the writer makes of an event: a note-off is a note-on of velocity 0.
smf_event written(smf_event e) {
    if ((e.data[0] & 0xF0) == 0x80) e.data = {static_cast<std::uint8_t>(0x90 | (e.data[0] & 0x0F)), e.data[1], 0};
    return e;
}

// Every track's events as written, the end-of-track left out.
std::vector<track_events> events_of(const kt::smf_song& song) {
    std::vector<track_events> tracks;
    for (const auto& t : song.tracks) {
        track_events events;
        for (const auto& e : t)
            if (!e.is_meta(0x2F)) events.push_back(written(e));
        tracks.push_back(events);
    }
    return tracks;
}

bool first_track_only(const smf_event& e) { return e.is_meta(0x51) || e.is_meta(0x58); }

std::vector<int> channels_in_order(const track_events& t) {
    std::vector<int> channels;
    for (const auto& e : t)
        if (e.is_channel() && std::find(channels.begin(), channels.end(), e.channel()) == channels.end())
            channels.push_back(e.channel());
    return channels;
}

track_events channel_part(const track_events& t, int channel, bool with_others) {
    track_events part;
    for (const auto& e : t)
        if (e.is_channel() ? e.channel() == channel : with_others) part.push_back(e);
    return part;
}

// The tracks -Sc must make, straight from the rules: format 0 gives a
// conductor of the events of no channel, then a track per channel in the
// order of first events; in format 1 a track that mixes channels gives, in
// its place, one per channel, the events of no channel with the first; the
// tempo changes and time signatures of later tracks join the first track,
// each after its own events of that tick and in the order of the tracks.
std::vector<track_events> expected_split(int format, const std::vector<track_events>& input) {
    std::vector<track_events> out;
    if (format == 0) {
        out.push_back(channel_part(input[0], -1, true));
        for (const int c : channels_in_order(input[0])) out.push_back(channel_part(input[0], c, false));
        return out;
    }
    track_events moved;
    for (std::size_t t = 0; t < input.size(); ++t) {
        track_events rest;
        for (const auto& e : input[t]) (t > 0 && first_track_only(e) ? moved : rest).push_back(e);
        const std::vector<int> channels = channels_in_order(rest);
        out.push_back(channel_part(rest, channels.empty() ? -1 : channels[0], true));
        for (std::size_t i = 1; i < channels.size(); ++i) out.push_back(channel_part(rest, channels[i], false));
    }
    out[0].insert(out[0].end(), moved.begin(), moved.end());
    std::stable_sort(out[0].begin(), out[0].end(),
                     [](const smf_event& a, const smf_event& b) { return a.time < b.time; });
    return out;
}

track_events all_events(const std::vector<track_events>& tracks) {
    track_events all;
    for (const auto& t : tracks) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    return all;
}

TEST(split_property, EventsChannelsAndTracksAsTheRulesSayAndAFixedPoint) {
    kt::sandbox box;
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const bytes input = random_song(seed).make();
        box.write("in.mid", input);
        const kt::run_result r = box.run({"-Sc", "--overwrite", "in.mid", "out.mid"});
        ASSERT_EQ(r.status, 0) << r.out;
        const bytes out = r.files.at("out.mid");

        const kt::smf_song before = kt::read_smf(input);
        const kt::smf_song after = kt::read_smf(out);
        EXPECT_EQ(after.format, 1);
        EXPECT_EQ(after.division, before.division);
        const std::vector<track_events> in_events = events_of(before);
        const std::vector<track_events> out_events = events_of(after);
        // Each event once, at its time: channel events with their channel,
        // the others with their bytes.
        EXPECT_EQ(all_events(out_events), all_events(in_events));
        for (std::size_t t = 0; t < out_events.size(); ++t) {
            EXPECT_LE(channels_in_order(out_events[t]).size(), 1u) << "track " << t + 1;
            if (t == 0) continue;
            for (const auto& e : out_events[t]) EXPECT_FALSE(first_track_only(e)) << "track " << t + 1;
        }
        // Which also keeps the order of every channel's events, of one
        // tick too.
        EXPECT_EQ(out_events, expected_split(before.format, in_events)) << kt::hex(input);

        // kelvo takes the result as it is, with -Sc or without.
        for (const auto& args : {std::vector<std::string>{"--overwrite", "out.mid", "again.mid"},
                                 std::vector<std::string>{"--overwrite", "-Sc", "out.mid", "again.mid"}}) {
            const kt::run_result again = box.run(args);
            ASSERT_EQ(again.status, 0) << again.out;
            EXPECT_EQ(again.files.at("again.mid"), out) << args[1];
        }
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
