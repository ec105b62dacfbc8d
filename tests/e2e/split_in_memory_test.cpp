// -Sc on a format-0 song that no census reads back: pass 1 takes the split
// song from memory, not from a file.  It must take exactly what it would
// have read back: the conductor first with its exclusive and meta events,
// the channels in the order of their first events, a channel longer than
// one block of held messages, and each end-of-track where the written
// chunk would have had it.  Under -Et the split song still goes through a
// file, which gives the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/common.h"
#include "support/harness.h"
#include "support/smf_builder.h"

namespace {

using kt::bytes;
using kt::raw;
using timed = std::vector<std::pair<std::uint32_t, kt::item>>;

// A track of events at absolute times, closed by an end-of-track at `end`.
std::vector<kt::item> at_times(const timed& events, std::uint32_t end) {
    std::vector<kt::item> items;
    std::uint32_t now = 0;
    for (const auto& [time, item] : events) {
        items.push_back(kt::delta(time - now));
        items.push_back(item);
        now = time;
    }
    items.push_back(kt::delta(end - now));
    items.push_back(kt::eot());
    return items;
}

const bytes roland = {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7};
constexpr std::uint32_t long_run_start = 1000;
// More than one block of messages held apart (16384).
constexpr std::uint32_t long_run = 20000;
constexpr std::uint32_t last_note = long_run_start + long_run;
constexpr std::uint32_t late_text = last_note + 100;
constexpr std::uint32_t song_end = late_text + 500;

// Channels first seen in the order 10, 3, 1; a tempo change among the
// notes; a text after every channel message; the end-of-track at `end`.
bytes format_0_song(std::uint32_t end) {
    timed events = {
        {0, kt::text_meta(0x03, "Tune")},
        {0, kt::tempo(500000)},
        {0, kt::meta(0x58, {0x04, 0x02, 0x18, 0x08})},
        {0, kt::sysex(roland)},
        {0, kt::program(9, 0)},
        {0, kt::on(9, 36, 100)},
        {10, kt::cc(2, 7, 90)},
        {10, kt::on(0, 60, 80)},
        {20, kt::on(2, 64, 70)},
        {240, kt::off(9, 36)},
        {480, kt::tempo(600000)},
        {480, kt::off(0, 60)},
        {480, kt::f7_packet({0x01, 0x02, 0xF7})},
    };
    for (std::uint32_t i = 1; i <= long_run; ++i) {
        events.push_back({long_run_start + i, kt::on(2, 60, i % 2 != 0 ? 100 : 0)});
    }
    events.push_back({late_text, kt::text_meta(0x01, "late")});
    return kt::smf(0, 480).track(at_times(events, end)).bytes();
}

// The split song in the writer's form, every track ending at `end` or at
// the last event it was split with when that is later, even once pass 1
// took that event off (-Ft).
bytes split_song(std::uint32_t end, bool filtered) {
    const auto closing = [end](std::uint32_t last) { return std::max(end, last); };
    timed third = {{10, raw({0xB2, 7, 90})}, {20, raw({0x92, 64, 70})}};
    for (std::uint32_t i = 1; i <= long_run; ++i) {
        third.push_back({long_run_start + i, raw({60, static_cast<std::uint8_t>(i % 2 != 0 ? 100 : 0)})});
    }
    timed first = {{0, kt::text_meta(0x03, "Tune")},
                   {0, kt::tempo(500000)},
                   {0, kt::meta(0x58, {0x04, 0x02, 0x18, 0x08})},
                   {0, kt::sysex(roland)},
                   {480, kt::tempo(600000)},
                   {480, kt::f7_packet({0x01, 0x02, 0xF7})}};
    if (!filtered) {
        first.push_back({late_text, kt::text_meta(0x01, "late")});
    }
    return kt::smf(1, 480)
        .track(at_times(first, closing(late_text)))
        .track(at_times({{0, raw({0xC9, 0})}, {0, raw({0x99, 36, 100})}, {240, raw({36, 0})}}, closing(240)))
        .track(at_times(third, closing(last_note)))
        .track(at_times({{10, raw({0x90, 60, 80})}, {480, raw({60, 0})}}, closing(480)))
        .bytes();
}

std::string log_of(const std::vector<std::string>& lines) {
    std::string text = kt::banner + "\n\n";
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST(split_in_memory, PassOneTakesTheSplitSongAsItWouldHaveReadItBack) {
    struct run_case {
        std::string name;
        std::vector<std::string> options;
        // Where the song's end-of-track stands, and where the split song's
        // tracks end at least.
        std::uint32_t song_end;
        std::uint32_t end;
        bool filtered;
        // Pass 1's lines of its first track.
        std::vector<std::string> first_lines;
    };
    const std::vector<run_case> cases = {
        {"ends at the last events", {}, song_end, 0, false, {}},
        {"ends where the song did", {"--keep-length"}, song_end, song_end, false, {}},
        {"ends at an event filtered out",
         {"-Ft", "--keep-length"},
         late_text,
         0,
         true,
         {"     21100: META EVENT: FF 01 .. : useless text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log = {
            "<<<<<  Split  >>>>>",
            "***** Track 01 *****",
        };
        // Without --keep-length a song's end after its last event moves there.
        if (c.song_end > late_text && c.end < c.song_end) {
            const std::string from = std::to_string(song_end);
            log.push_back(std::string(10 - from.size(), ' ') + from + ": end of track moved from " + from + " to " +
                          std::to_string(late_text));
        }
        log.insert(log.end(), {
            "          : split: conductor -> track 01, channel 10 -> track 02, channel 3 -> track 03, "
            "channel 1 -> track 04",
            "",
            "<<<<<  Pass 1  >>>>>",
            "***** Track 01 *****",
        });
        log.insert(log.end(), c.first_lines.begin(), c.first_lines.end());
        log.insert(log.end(), {"***** Track 02 *****", "***** Track 03 *****", "***** Track 04 *****", "Completed."});
        kt::sandbox box;
        box.make_dir("t");
        box.write("in.mid", format_0_song(c.song_end));
        const std::map<std::string, std::string> env = {{"TMP", box.path() + "/t"}};
        std::vector<std::string> args = {"-L", "-Sc"};
        args.insert(args.end(), c.options.begin(), c.options.end());

        std::vector<std::string> in_memory = args;
        in_memory.insert(in_memory.end(), {"in.mid", "out.mid"});
        const kt::run_result r = box.run(in_memory, env);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kt::banner + "\n\n<<<<<  Split  >>>>>\n<<<<<  Pass 1  >>>>>\nCompleted.\n");
        const bytes expected = split_song(c.end, c.filtered);
        EXPECT_EQ(r.files.at("out.mid"), expected);
        EXPECT_EQ(kt::text(r.files.at("out.LOG")), log_of(log));

        // -Et reads the split song back from its file; no track is empty,
        // so only the log may differ.
        std::vector<std::string> through_file = args;
        through_file.insert(through_file.end(), {"-Et", "in.mid", "file.mid"});
        const kt::run_result f = box.run(through_file, env);
        ASSERT_EQ(f.status, 0) << f.out;
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.files.at("file.mid"), expected);
        // No temporary is left behind by either.
        for (const auto& [name, data] : f.files) {
            EXPECT_NE(name.rfind("t/", 0), 0u) << name;
        }
    }
}

}  // namespace
