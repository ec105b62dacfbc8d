// Exclusives under -Fe: the GS test of F0 exclusives, F7 packets, and what
// an excluded event leaves behind (times, running status, the track's end).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/common.h"
#include "support/filter_case.h"
#include "support/song_edit_support.h"

namespace {

using kt::at_times;
using kt::f7_packet;
using kt::filter_case;
using kt::on;
using kt::rs;
using kt::sysex;
using kt::time_line;

const kt::bytes gs_reset = kt::gs_reset_data();
const kt::bytes xg_on = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

// One track: a note at 0, the exclusive at 10, a note at 20.
std::vector<kt::item> around(const kt::item& exclusive) {
    return at_times({{0, on(0, 60, 100)}, {10, exclusive}, {20, on(0, 62, 100)}});
}

filter_case kept(const std::string& name, const kt::bytes& data) {
    return {name, {"-Fe"}, {around(sysex(data))}, {around(sysex(data))}, {}};
}

// Without the exclusive the second note follows the first under running
// status.
filter_case excluded(const std::string& name, const kt::item& exclusive, const std::string& line) {
    return {name, {"-Fe"}, {around(exclusive)}, {at_times({{0, on(0, 60, 100)}, {20, rs(62, 100)}})},
            {time_line(10, line)}};
}

std::vector<filter_case> exclusives_under_fe() {
    return {
        kept("the GS Reset", gs_reset),
        // Device ID and the bytes between model ID and the end are not looked at.
        kept("any device, any body", {0x41, 0x7F, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7}),
        kept("four bytes", {0x41, 0x00, 0x42, 0xF7}),
        // The universal real-time Master Volume and Master Balance, which a
        // GS module obeys, for any device; other universal messages go.
        kept("Master Volume", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}),
        kept("Master Balance of device 10H", {0x7F, 0x10, 0x04, 0x02, 0x7F, 0x7F, 0xF7}),
        excluded("GM System On", sysex({0x7E, 0x7F, 0x09, 0x01, 0xF7}), "non-GS exclusive"),
        excluded("a non-real-time message of the same shape", sysex({0x7E, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}),
                 "non-GS exclusive"),
        excluded("Master Fine Tuning", sysex({0x7F, 0x7F, 0x04, 0x03, 0x00, 0x40, 0xF7}), "non-GS exclusive"),
        excluded("a Master Volume one byte short", sysex({0x7F, 0x7F, 0x04, 0x01, 0x40, 0xF7}), "non-GS exclusive"),
        excluded("a Master Volume one byte long", sysex({0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0x00, 0xF7}),
                 "non-GS exclusive"),
        // Its device and value must be data bytes: a status among them is
        // no message a module obeys.
        excluded("a Master Volume with a status for its value", sysex({0x7F, 0x7F, 0x04, 0x01, 0xF7, 0x90, 0xF7}),
                 "non-GS exclusive"),
        excluded("a Master Balance with a status for its device", sysex({0x7F, 0x80, 0x04, 0x02, 0x00, 0x40, 0xF7}),
                 "non-GS exclusive"),
        {"a Master Volume in packets", {"-Fe"},
         {at_times({{0, on(0, 60, 100)}, {10, sysex({0x7F, 0x7F, 0x04})}, {12, f7_packet({0x01, 0x00, 0x40, 0xF7})},
                    {20, on(0, 62, 100)}})},
         {at_times({{0, on(0, 60, 100)}, {10, sysex({0x7F, 0x7F, 0x04})}, {12, f7_packet({0x01, 0x00, 0x40, 0xF7})},
                    {20, on(0, 62, 100)}})},
         {}},
        excluded("another manufacturer", sysex(xg_on), "non-GS exclusive"),
        excluded("another model", sysex({0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 0x01, 0x6F, 0xF7}),
                 "non-GS exclusive"),
        excluded("not ended by F7", sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}),
                 "non-GS exclusive"),
        excluded("three bytes", sysex({0x41, 0x42, 0xF7}), "non-GS exclusive"),
        excluded("no bytes", sysex({}), "non-GS exclusive"),
        excluded("an F7 packet", f7_packet({0x43, 0xF7}), "F7 sysex"),
        excluded("an F7 packet holding a GS Reset", f7_packet(gs_reset), "F7 sysex"),
        // An exclusive in pieces is judged whole; when it goes, each piece
        // goes with its own line.
        {"an exclusive of another maker continued by F7 packets", {"-Fe"},
         {at_times({{0, on(0, 60, 100)}, {10, sysex({0x43, 0x10, 0x4C})}, {15, f7_packet({0x00, 0x00, 0x7E})},
              {18, f7_packet({0x00, 0xF7})}, {20, on(0, 62, 100)}})},
         {at_times({{0, on(0, 60, 100)}, {20, rs(62, 100)}})},
         {time_line(10, "non-GS exclusive") + time_line(15, "F7 sysex") + time_line(18, "F7 sysex")}},
        {"without -Fe every exclusive stays", {},
         {at_times({{0, sysex(xg_on)}, {0, f7_packet({0x43, 0xF7})}, {0, sysex({})}})},
         {at_times({{0, sysex(xg_on)}, {0, f7_packet({0x43, 0xF7})}, {0, sysex({})}})},
         {}},
        // The end-of-track follows the last event that stays.
        {"an excluded last event", {"-Fe"},
         {at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}, {480, sysex(xg_on)}})},
         {at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}})},
         {time_line(480, "non-GS exclusive") + kt::end_moved(480, 10)}},
        {"a track of excluded events", {"-Fe"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{240, sysex(xg_on)}, {960, f7_packet({0x01, 0xF7})}})},
         {at_times({{0, on(0, 60, 100)}}), {kt::delta(0), kt::eot()}},
         {"", time_line(240, "non-GS exclusive") + time_line(960, "F7 sysex") + kt::end_moved(960, 0)}},
        // What was excluded still counts as an exclusive of the track: -Et2
        // keeps a track without notes that had one.
        {"excluded events under -Et2", {"-Fe", "-Et2"},
         {at_times({{0, on(0, 60, 100)}}), at_times({{0, kt::cc(1, 7, 100)}, {240, sysex(xg_on)}}),
          at_times({{0, kt::cc(2, 7, 100)}, {960, f7_packet({0x01, 0xF7})}})},
         {at_times({{0, on(0, 60, 100)}}), at_times({{0, kt::cc(1, 7, 100)}}), at_times({{0, kt::cc(2, 7, 100)}})},
         {"", time_line(240, "non-GS exclusive") + kt::end_moved(240, 0),
          time_line(960, "F7 sysex") + kt::end_moved(960, 0)}},
    };
}
KT_FILTER_TABLE(FilterExclusive, FeKeepsRolandGsExclusivesOnly, exclusives_under_fe);

}  // namespace

namespace {

// A Master Volume that -Fe keeps does not draw the GS Resets of -Gb: they
// go to the first track with a GS exclusive, as before.
TEST(FilterExclusive, GsResetsGoWhereTheFirstGsExclusiveIsUnderFe) {
    const kt::bytes master_volume = {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7};
    const kt::bytes gs_reverb = {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7};
    const std::vector<kt::timed> first = {{0, sysex(master_volume)}, {100, on(0, 60, 100)}, {200, rs(60, 0)}};
    const std::vector<kt::timed> second = {{60, sysex(gs_reverb)}, {100, on(1, 60, 100)}, {200, rs(60, 0)}};
    const std::vector<kt::timed> second_out = {{0, sysex(gs_reset)}, {60, sysex(gs_reverb)}, {100, on(1, 60, 100)},
                                               {200, rs(60, 0)}};
    kt::expect_clean_run({{"-Fe", "-Gb"}, kt::song({first, second}), kt::song({first, second_out}),
                          kt::two_pass_log({"", ""}, {"", time_line(0, "insert GS Reset")}), ""});
}

}  // namespace
