// Channel messages: one channel per track and note-offs as note-ons of
// velocity 0 on every run; under -Fr the redundant controllers, channel
// pressure and pitch bend merged or removed; under -Rp no pan of 3FH left.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/filter_case.h"
#include "support/harness.h"
#include "support/song_edit_support.h"

namespace {

using kt::at_times;
using kt::cc;
using kt::filter_case;
using kt::off;
using kt::on;
using kt::param_line;
using kt::rs;
using kt::sysex;

// The controllers the rows use most, on channel 1; under running status
// the same numbers go through rs().
enum : int {
    // The numbers convert to int without a cast, so they fit the int parameters of ctl(), cc() and
    // rs() alike. Controllers 6 and 38 carry a value for whichever parameter the selects 98 to 101
    // chose last, which is why their rows depend on the selects before them and not just on their
    // own last value.
    data_msb = 6,
    volume = 7,
    pan = 10,
    expression = 11,
    data_lsb = 38,
    // A switch: under -Fr and -Fr2 its value is brought to 00H or 7FH before it is compared, so
    // 40H and 7FH count as equal here, while for volume they would differ.
    hold = 64,
    // In both pairs the LSB has the lower number: 98 and 100 are LSB halves, 99 and 101 MSB
    // halves. The filter remembers by half, so 98 shares its memory with 100 and 99 with 101.
    nrpn_lsb = 98,
    nrpn_msb = 99,
    // On 100 and 101 the value 7FH is the null that deselects the parameter; on 98 and 99 it is a
    // value like others. The rows for the null rely on this difference.
    rpn_lsb = 100,
    rpn_msb = 101,
    reset_all = 121,
};

// Channel arguments count from 0, so this is channel 1, and on(15, ...) is channel 16. The event
// has its own status byte; where the expected output continues under the same status, the rows use
// rs(), which gives the data bytes alone.
kt::item ctl(int controller, int value) { return cc(0, controller, value); }

// Used both as an F0 message through sysex() and as an F7 packet through kt::f7_packet(), so those
// rows differ in the kind of event and not in the bytes. It stands before the tables that read it,
// as initialisation within one source file follows the order of definition.
const kt::bytes gs_reset = kt::gs_reset_data();

using kt::both_levels;

// Appends copies of the rows, in order. The two arguments must be different vectors: inserting a
// range of a vector into itself is undefined, as the insertion may move the elements being read.
void add(std::vector<filter_case>& to, const std::vector<filter_case>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The tail of the error text. A row puts a line break and the tick in front of it, the tick
// right-aligned in ten columns: seven spaces and "240", or nine spaces and "0".
const std::string multiple = ": error: multiple channels in a track.\n";

// The note-off's velocity is dropped, whether 40H or 7FH, and its status 8n becomes 9n. After a
// note-on that status is already running, so only 3CH 00H is written; after a control change the
// full 95H 3CH 00H is needed. In the rows that fail, the expected output is empty and the tick in
// the error is that of the first event on another channel, for example 10 when a track opens on
// channel 2 and has a note-off on channel 3 at tick 10.
std::vector<filter_case> one_channel_per_track() {
    return {
        {"note-off as note-on of velocity 0, without a log line", {},
         {at_times({{0, on(0, 60, 100)}, {10, off(0, 60, 0x40)}})},
         {at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}})},
         {}},
        {"note-off velocity 7F on channel 16", {},
         {at_times({{0, on(15, 60, 100)}, {10, off(15, 60, 0x7F)}})},
         {at_times({{0, on(15, 60, 100)}, {10, rs(60, 0)}})},
         {}},
        {"note-off after a control change gets the note-on status", {},
         {at_times({{0, cc(5, volume, 100)}, {10, off(5, 60, 0x40)}})},
         {at_times({{0, cc(5, volume, 100)}, {10, on(5, 60, 0)}})},
         {}},
        {"note-offs under running status 8n", {},
         {at_times({{0, on(0, 60, 100)}, {0, on(0, 62, 100)}, {10, off(0, 60, 0x40)}, {10, rs(62, 0x40)}})},
         {at_times({{0, on(0, 60, 100)}, {0, rs(62, 100)}, {10, rs(60, 0)}, {10, rs(62, 0)}})},
         {}},
        {"every track may have its own channel", {},
         {at_times({{0, on(0, 60, 100)}, {10, off(0, 60)}}), at_times({{0, on(9, 36, 100)}, {10, off(9, 36)}})},
         {at_times({{0, on(0, 60, 100)}, {10, rs(60, 0)}}), at_times({{0, on(9, 36, 100)}, {10, rs(36, 0)}})},
         {}},
        {"a second channel in the first track", {},
         {at_times({{0, on(0, 60, 100)}, {240, cc(1, volume, 100)}})}, {}, {},
         "\n       240" + multiple, 2, 480, "track 1"},
        {"a second channel in the second track", {},
         {at_times({{0, on(0, 60, 100)}}), at_times({{0, on(1, 60, 100)}, {10, off(2, 60)}})}, {}, {"", ""},
         "\n        10" + multiple, 2, 480, "track 2"},
        {"a program change and a note at one tick", {},
         {at_times({{0, kt::program(3, 5)}, {0, on(4, 60, 100)}})}, {}, {},
         "\n         0" + multiple, 2, 480, "track 1"},
        // The channel is checked before -Fr could remove the message.
        {"a second channel on a redundant controller", {"-Fr"},
         {at_times({{0, cc(0, volume, 100)}, {0, cc(1, volume, 100)}})}, {}, {},
         "\n         0" + multiple, 2, 480, "track 1"},
    };
}
KT_FILTER_TABLE(FilterChannel, OneChannelPerTrackAndNoteOffsAsNoteOns, one_channel_per_track);

// Two rules are at work. A value at the same tick as the last event of its controller is merged
// into that event, under -Fr and -Fr2 alike. A value equal to the last one but at a later tick is
// removed under -Fr only. The memory behind both holds, for each controller, the last value and
// the event that carries it.
std::vector<filter_case> continuous_controllers() {
    std::vector<filter_case> cases;
    // Rows that give the same result under -Fr and -Fr2 go through both_levels(), so their own
    // option list leaves the level out. Here the event at tick 0 takes over 70H and the second
    // event goes. A merge logs two lines, the change "64H -> 70H" in the event that stays and then
    // the 70H of the event that goes.
    add(cases, both_levels({"merged at one tick", {},
                            {at_times({{0, ctl(volume, 0x64)}, {0, ctl(volume, 0x70)}})},
                            {at_times({{0, ctl(volume, 0x70)}})},
                            {param_line(0, "VOLUME", "64H -> 70H") + param_line(0, "VOLUME", "70H")}}));
    // With equal values nothing changes in the first event, so the "->" line is absent and only
    // the removed event is logged.
    add(cases, both_levels({"the same value at one tick", {},
                            {at_times({{0, ctl(volume, 0x64)}, {0, ctl(volume, 0x64)}})},
                            {at_times({{0, ctl(volume, 0x64)}})},
                            {param_line(0, "VOLUME", "64H")}}));
    // The event that stays is the first one throughout: it goes from 64H to 70H and back to 64H.
    // The output is thus the first input event unchanged, and only the four log lines show that
    // two merges took place. Merging the third value into the second event, which is already gone,
    // would lose it and leave 70H.
    add(cases, both_levels({"three values at one tick end in the first event", {},
                            {at_times({{5, ctl(volume, 0x64)}, {5, ctl(volume, 0x70)}, {5, ctl(volume, 0x64)}})},
                            {at_times({{5, ctl(volume, 0x64)}})},
                            {param_line(5, "VOLUME", "64H -> 70H") + param_line(5, "VOLUME", "70H") +
                             param_line(5, "VOLUME", "70H -> 64H") + param_line(5, "VOLUME", "64H")}}));
    // The comparison is with the latest value, not with the first or with a set of values seen. At
    // tick 20 the last value is 70H, so 64H is a change and stays even under -Fr; removing it
    // would leave the volume at 70H.
    add(cases, both_levels({"a change at a later tick stays", {},
                            {at_times({{0, ctl(volume, 0x64)}, {10, ctl(volume, 0x70)}, {20, ctl(volume, 0x64)}})},
                            {at_times({{0, ctl(volume, 0x64)}, {10, rs(volume, 0x70)}, {20, rs(volume, 0x64)}})},
                            {}}));
    // All three carry 64H at one tick, so a memory shared between controllers would take the
    // second and third for repeats. They share a channel and a status, hence the running status in
    // the output.
    add(cases, both_levels({"controllers are kept apart", {},
                            {at_times({{0, ctl(volume, 0x64)}, {0, ctl(expression, 0x64)}, {0, ctl(pan, 0x64)}})},
                            {at_times({{0, ctl(volume, 0x64)}, {0, rs(expression, 0x64)}, {0, rs(pan, 0x64)}})},
                            {}}));
    // The rows where -Fr and -Fr2 part, each with its level written out. When the removed event
    // was the last of its track, the end of track moves back to the last event left, from 480 to 0
    // in the first row, and that gives one more log line. Where another event remains at the same
    // tick, as the 70H at tick 10 does, the end stays and there is no such line.
    add(cases, {
        {"a repeat at a later tick (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {480, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}})},
         {param_line(480, "VOLUME", "64H") + kt::end_moved(480, 0)}},
        {"a repeat at a later tick (-Fr2)", {"-Fr2"},
         {at_times({{0, ctl(volume, 0x64)}, {480, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {480, rs(volume, 0x64)}})},
         {}},
        // The repeat at 10 is gone, so the change at 10 has nothing at its
        // tick to merge into.
        {"a removed repeat is not merged into (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, ctl(volume, 0x64)}, {10, ctl(volume, 0x70)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, rs(volume, 0x70)}})},
         {param_line(10, "VOLUME", "64H")}},
        {"a kept repeat is merged into (-Fr2)", {"-Fr2"},
         {at_times({{0, ctl(volume, 0x64)}, {10, ctl(volume, 0x64)}, {10, ctl(volume, 0x70)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, rs(volume, 0x70)}})},
         {param_line(10, "VOLUME", "64H -> 70H") + param_line(10, "VOLUME", "70H")}},
        {"without -Fr nothing is merged", {},
         {at_times({{0, ctl(volume, 0x64)}, {0, ctl(volume, 0x70)}, {480, ctl(volume, 0x70)}})},
         {at_times({{0, ctl(volume, 0x64)}, {0, rs(volume, 0x70)}, {480, rs(volume, 0x70)}})},
         {}},
    });
    // Each track starts with nothing to compare with or merge into.
    add(cases, both_levels({"each track on its own", {},
                            {at_times({{0, ctl(volume, 0x64)}, {0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)},
                                 {0, kt::pressure(0, 0x20)}, {0, kt::bend(0, 0)}}),
                             at_times({{0, cc(1, volume, 0x70)}, {0, cc(1, rpn_lsb, 0)}, {0, cc(1, rpn_lsb, 1)},
                                 {0, cc(1, data_msb, 2)}, {0, kt::pressure(1, 0x30)}, {0, kt::bend(1, 1)}})},
                            {at_times({{0, ctl(volume, 0x64)}, {0, rs(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)},
                                 {0, rs(data_msb, 2)}, {0, kt::pressure(0, 0x20)}, {0, kt::bend(0, 0)}}),
                             at_times({{0, cc(1, volume, 0x70)}, {0, rs(rpn_lsb, 1)}, {0, rs(data_msb, 2)},
                                 {0, kt::pressure(1, 0x30)}, {0, kt::bend(1, 1)}})},
                            {"", param_line(0, "RPN LSB", "00H -> 01H") + param_line(0, "RPN LSB", "01H")}}));
    // The first 64H of the second track equals the value the first track ended with, at the same
    // tick 480, and still stays: it is the first on its channel. Its own repeat at 960 goes, and
    // the end of that track moves from 960 to 480.
    cases.push_back({"a repeat in the next track stays (-Fr)", {"-Fr"},
                     {at_times({{0, ctl(volume, 0x64)}, {480, ctl(volume, 0x64)}}),
                      at_times({{480, cc(1, volume, 0x64)}, {960, cc(1, volume, 0x64)}})},
                     {at_times({{0, ctl(volume, 0x64)}}), at_times({{480, cc(1, volume, 0x64)}})},
                     {param_line(480, "VOLUME", "64H") + kt::end_moved(480, 0),
                      param_line(960, "VOLUME", "64H") + kt::end_moved(960, 480)}});
    // Long tracks whose every tick merges: the events taken out and the
    // ones merged into must never be confused.
    {
        // The level has to be -Fr2. Each tick mostly opens with the value the tick before ended
        // with, which -Fr would remove as a repeat, leaving the second event of the tick nothing
        // to merge into and the log with other lines.
        filter_case many{"a merge at every tick of three long tracks", {"-Fr2"}, {}, {}, {}};
        // Each track has its own channel t, 800 events in and 400 out. The events taken out lie
        // between the ones kept all along the track, so an index that is not adjusted for earlier
        // removals would soon point at the wrong event.
        for (int t = 0; t < 3; ++t) {
            std::vector<kt::timed> in, out;
            std::string lines;
            for (int i = 0; i < 400; ++i) {
                const auto time = static_cast<std::uint32_t>(i * 10);
                // The values run from 0 to 99 for a and from 1 to 100 for b, inside the seven bits
                // of a data byte, and a and b differ at every tick, so each merge logs its "->"
                // line. At i = 1 the pair is 1 and 2 after a tick that ended in 1; at i = 100 it
                // is 0 and 1 after a tick that ended in 100.
                const int a = i % 100, b = a + 1;
                in.push_back({time, cc(t, volume, a)});
                in.push_back({time, cc(t, volume, b)});
                // Only the first event of the track needs its status byte. Every later one has the
                // same channel and status, so it is expected under running status.
                out.push_back({time, i == 0 ? cc(t, volume, b) : rs(volume, b)});
                // Two hex digits, the H and the terminating null take four bytes, as the largest
                // value is 100, or 64H.
                char before[8], after[8];
                std::snprintf(before, sizeof before, "%02XH", a);
                std::snprintf(after, sizeof after, "%02XH", b);
                // The first operand must be a std::string: two character arrays cannot be joined
                // with +. The change line comes before the line of the removed event, the order in
                // which each merge is logged.
                lines += param_line(time, "VOLUME", std::string(before) + " -> " + after) +
                         param_line(time, "VOLUME", after);
            }
            // Input, output and log get one entry per track in the same pass of the loop, so that
            // the same index means the same track in all three.
            many.input.push_back(at_times(in));
            many.output.push_back(at_times(out));
            many.log.push_back(lines);
        }
        cases.push_back(many);
    }
    // Every continuous controller under its own name.
    const struct {
        // Pairs each number with the name its log line must show. The names are compared as text,
        // so spelling and spaces count.
        int number;
        const char* name;
    } named[] = {{1, "MODULATION"},       {5, "PORTAMENTO TIME"},   {6, "DATA ENTRY MSB"},
                 {7, "VOLUME"},           {10, "PANPOT"},           {11, "EXPRESSION"},
                 {38, "DATA ENTRY LSB"},  {91, "REVERB SEND LEVEL"}, {93, "CHORUS SEND LEVEL"}};
    // One row per controller, with 30H at ticks 0 and 480. It holds for the data entries 6 and 38
    // too, because no select comes between the two events; with a new select there the second
    // would have to stay.
    for (const auto& n : named)
        cases.push_back({std::string("repeat of ") + n.name, {"-Fr"},
                         {at_times({{0, ctl(n.number, 0x30)}, {480, ctl(n.number, 0x30)}})},
                         {at_times({{0, ctl(n.number, 0x30)}})},
                         {param_line(480, n.name, "30H") + kt::end_moved(480, 0)}});
    // Bank selects, portamento control and the unnamed ones are never examined.
    for (const int number : {0, 32, 84, 2, 68, 120, 121, 127})
        cases.push_back({"controller " + std::to_string(number) + " is left alone", {"-Fr"},
                         {at_times({{0, ctl(number, 0x41)}, {0, ctl(number, 0x41)}, {480, ctl(number, 0x41)}})},
                         {at_times({{0, ctl(number, 0x41)}, {0, rs(number, 0x41)}, {480, rs(number, 0x41)}})},
                         {}});
    return cases;
}
KT_FILTER_TABLE(FilterChannel, ContinuousControllers, continuous_controllers);

// The split lies at 40H: 00H to 3FH become 00H, 40H to 7FH become 7FH. This happens before the
// comparison, so 3FH and then 01H are both 00H and the second is a repeat, although the input
// bytes differ. The new value is written to the output even where nothing is merged or removed,
// and only under -Fr or -Fr2.
std::vector<filter_case> switch_controllers() {
    std::vector<filter_case> cases = {
        // The first stays, normalised without a log line; the second then
        // repeats it.
        {"40H becomes 7FH and repeats 7FH (-Fr)", {"-Fr"},
         {at_times({{0, ctl(hold, 0x40)}, {10, ctl(hold, 0x7F)}})},
         {at_times({{0, ctl(hold, 0x7F)}})},
         {param_line(10, "HOLD1", "7FH") + kt::end_moved(10, 0)}},
        {"40H becomes 7FH (-Fr2)", {"-Fr2"},
         {at_times({{0, ctl(hold, 0x40)}, {10, ctl(hold, 0x7F)}})},
         {at_times({{0, ctl(hold, 0x7F)}, {10, rs(hold, 0x7F)}})},
         {}},
        {"3FH becomes 00H and repeats 00H (-Fr)", {"-Fr"},
         {at_times({{0, ctl(hold, 0x3F)}, {10, ctl(hold, 0x01)}})},
         {at_times({{0, ctl(hold, 0x00)}})},
         {param_line(10, "HOLD1", "00H") + kt::end_moved(10, 0)}},
        {"values are kept as they are without -Fr", {},
         {at_times({{0, ctl(hold, 0x40)}, {10, ctl(hold, 0x3F)}})},
         {at_times({{0, ctl(hold, 0x40)}, {10, rs(hold, 0x3F)}})},
         {}},
    };
    // 50H is taken as 7FH and 10H as 00H before the merge. The log therefore reads "7FH -> 00H";
    // the values 50H and 10H of the input appear nowhere in it.
    add(cases, both_levels({"merged at one tick after normalising", {},
                            {at_times({{0, ctl(hold, 0x50)}, {0, ctl(hold, 0x10)}})},
                            {at_times({{0, ctl(hold, 0x00)}})},
                            {param_line(0, "HOLD1", "7FH -> 00H") + param_line(0, "HOLD1", "00H")}}));
    const struct {
        int number;
        const char* name;
    } named[] = {{64, "HOLD1"}, {65, "PORTAMENTO"}, {66, "SOSTENUTE"}, {67, "SOFT"}};
    // 41H and 7FH are equal only once normalised. If one of the four numbers were treated as a
    // continuous controller, its second event would count as a change and stay, and its first
    // would keep 41H.
    for (const auto& n : named)
        cases.push_back({std::string("switch ") + n.name, {"-Fr"},
                         {at_times({{0, ctl(n.number, 0x41)}, {480, ctl(n.number, 0x7F)}})},
                         {at_times({{0, ctl(n.number, 0x7F)}})},
                         {param_line(480, n.name, "7FH") + kt::end_moved(480, 0)}});
    return cases;
}
KT_FILTER_TABLE(FilterChannel, SwitchControllers, switch_controllers);

// A select may be merged into only while it is unused. A data entry uses the selects in force, and
// an RPN null counts as used at once in its own half. In the other direction, a select that stays
// makes the next data entry count as new, even if its value is the same as before, since it goes
// to another parameter. The rows first try this within one tick, then across ticks, where -Fr and
// -Fr2 differ.
std::vector<filter_case> selects_and_data_entry() {
    std::vector<filter_case> cases;
    // The value 2 is meant for RPN 00H 00H. Merging the later LSB 01H into the first LSB would put
    // it before the data entry and send the 2 to RPN 00H 01H instead, so all four events stay.
    add(cases, both_levels({"a data entry keeps the next select at its tick", {},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {0, ctl(rpn_lsb, 1)}})},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)},
                                 {0, rs(rpn_lsb, 1)}})},
                            {}}));
    // Either data entry is enough to mark the selects as used; a lone controller 38 must protect
    // them as controller 6 does.
    add(cases, both_levels({"DATA ENTRY LSB does the same", {},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_lsb, 5)}, {0, ctl(rpn_lsb, 1)}})},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_lsb, 5)},
                                 {0, rs(rpn_lsb, 1)}})},
                            {}}));
    // No data entry follows LSB 00H, so nothing was ever addressed through it and it can take the
    // value 01H. The MSB select is another half and is not touched.
    add(cases, both_levels({"an unused select is merged at its tick", {},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(rpn_lsb, 1)}})},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 1)}})},
                            {param_line(0, "RPN LSB", "00H -> 01H") + param_line(0, "RPN LSB", "01H")}}));
    // A null does its work by being sent, without any data entry. Overwriting 7FH with 00H would
    // lose the deselection, so the second event stays although both stand at one tick.
    add(cases, both_levels({"the RPN null keeps the next select of its half", {},
                            {at_times({{0, ctl(rpn_msb, 0x7F)}, {0, ctl(rpn_msb, 0)}})},
                            {at_times({{0, ctl(rpn_msb, 0x7F)}, {0, rs(rpn_msb, 0)}})},
                            {}}));
    // The same for the other half: either half of the RPN set to 7FH is protected by itself,
    // without its partner.
    add(cases, both_levels({"RPN LSB 7FH is a null too", {},
                            {at_times({{0, ctl(rpn_lsb, 0x7F)}, {0, ctl(rpn_lsb, 0)}})},
                            {at_times({{0, ctl(rpn_lsb, 0x7F)}, {0, rs(rpn_lsb, 0)}})},
                            {}}));
    // The protection is against a different value only. A second 7FH at the tick adds nothing and
    // goes, with the single line of a removal and no "->" line.
    add(cases, both_levels({"the null repeated at its tick", {},
                            {at_times({{0, ctl(rpn_msb, 0x7F)}, {0, ctl(rpn_msb, 0x7F)}})},
                            {at_times({{0, ctl(rpn_msb, 0x7F)}})},
                            {param_line(0, "RPN MSB", "7FH")}}));
    // Being used is noted for each half apart. The 7FH on the MSB protects the MSB event, while
    // LSB 00H remains unused and is merged to 01H as in a row without the null.
    add(cases, both_levels({"the null of the MSB half leaves the LSB half unused", {},
                            {at_times({{0, ctl(rpn_msb, 0x7F)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(rpn_lsb, 1)}})},
                            {at_times({{0, ctl(rpn_msb, 0x7F)}, {0, rs(rpn_lsb, 1)}})},
                            {param_line(0, "RPN LSB", "00H -> 01H") + param_line(0, "RPN LSB", "01H")}}));
    // Both halves are merged although each starts with 7FH, so the test for the null has to look
    // at the controller number and not just at the value. The four events become two, and each
    // merge logs its two lines.
    add(cases, both_levels({"NRPN 7FH is no null", {},
                            {at_times({{0, ctl(nrpn_lsb, 0x7F)}, {0, ctl(nrpn_lsb, 0)}, {0, ctl(nrpn_msb, 0x7F)},
                                 {0, ctl(nrpn_msb, 1)}})},
                            {at_times({{0, ctl(nrpn_lsb, 0)}, {0, rs(nrpn_msb, 1)}})},
                            {param_line(0, "NRPN LSB", "7FH -> 00H") + param_line(0, "NRPN LSB", "00H") +
                             param_line(0, "NRPN MSB", "7FH -> 01H") + param_line(0, "NRPN MSB", "01H")}}));
    // One memory for both LSB selects: the value goes into the NRPN event,
    // the lines name the RPN.
    add(cases, both_levels({"an RPN LSB merges into the NRPN LSB before it", {},
                            {at_times({{0, ctl(nrpn_lsb, 0x10)}, {0, ctl(rpn_lsb, 0x20)}})},
                            {at_times({{0, ctl(nrpn_lsb, 0x20)}})},
                            {param_line(0, "RPN LSB", "10H -> 20H") + param_line(0, "RPN LSB", "20H")}}));
    // Both data entries stand at tick 0, but 2 belongs to RPN 00H 00H and 5 to RPN 00H 01H.
    // Merging them by controller number alone would write 5 to the first parameter and nothing to
    // the second.
    add(cases, both_levels({"the first data entry after a new select stays, at one tick", {},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {0, ctl(rpn_lsb, 1)},
                                 {0, ctl(data_msb, 5)}})},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)},
                                 {0, rs(rpn_lsb, 1)}, {0, rs(data_msb, 5)}})},
                            {}}));
    // The mark "used" belongs to the select that the data entry followed, not to the half for
    // good. LSB 01H at tick 10 is a new select without data yet, so LSB 02H merges into it; a mark
    // left over from tick 0 would have kept both.
    add(cases, both_levels({"a new select at a later tick is unused again", {},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {10, ctl(rpn_lsb, 1)},
                                 {10, ctl(rpn_lsb, 2)}})},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)},
                                 {10, rs(rpn_lsb, 2)}})},
                            {param_line(10, "RPN LSB", "01H -> 02H") + param_line(10, "RPN LSB", "02H")}}));
    // What counts is whether the select itself stays. At tick 10, LSB 01H is a change, so the data
    // entry 2 after it is kept as the first for a new parameter. LSB 00H at tick 10 is a repeat:
    // under -Fr it goes, the parameter is still the old one, and the data entry 2 goes as well,
    // with the end moved from 10 to 0. Under -Fr2 both stay, as repeats at later ticks do.
    add(cases, {
        {"a repeated data entry without a select between (-Fr)", {"-Fr"},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {10, ctl(data_msb, 2)}})},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)}})},
         {param_line(10, "DATA ENTRY MSB", "02H") + kt::end_moved(10, 0)}},
        {"a repeated data entry without a select between (-Fr2)", {"-Fr2"},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {10, ctl(data_msb, 2)}})},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)},
              {10, rs(data_msb, 2)}})},
         {}},
        {"a select between keeps the data entry (-Fr)", {"-Fr"},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {10, ctl(rpn_lsb, 1)},
              {10, ctl(data_msb, 2)}})},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)},
              {10, rs(rpn_lsb, 1)}, {10, rs(data_msb, 2)}})},
         {}},
        // The repeated select goes, so the data entry still repeats.
        {"a removed select does not count (-Fr)", {"-Fr"},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {10, ctl(rpn_lsb, 0)},
              {10, ctl(data_msb, 2)}})},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)}})},
         {param_line(10, "RPN LSB", "00H") + param_line(10, "DATA ENTRY MSB", "02H") + kt::end_moved(10, 0)}},
        {"a repeated select stays (-Fr2)", {"-Fr2"},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {10, ctl(rpn_lsb, 0)},
              {10, ctl(data_msb, 2)}})},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)},
              {10, rs(rpn_lsb, 0)}, {10, rs(data_msb, 2)}})},
         {}},
        // Selects are compared by value alone, whichever of RPN or NRPN.
        {"an RPN MSB repeats the NRPN MSB before it (-Fr)", {"-Fr"},
         {at_times({{0, ctl(nrpn_msb, 1)}, {0, ctl(nrpn_lsb, 2)}, {0, ctl(data_msb, 0x10)}, {10, ctl(rpn_msb, 1)}})},
         {at_times({{0, ctl(nrpn_msb, 1)}, {0, rs(nrpn_lsb, 2)}, {0, rs(data_msb, 0x10)}})},
         {param_line(10, "RPN MSB", "01H") + kt::end_moved(10, 0)}},
    });
    return cases;
}
KT_FILTER_TABLE(FilterChannel, ParameterNumberSelectsAndDataEntry, selects_and_data_entry);

// After a reset the receiver may no longer hold the values sent before, so nothing earlier may be
// used to judge a later event. The memory is emptied for merging and for repeats together:
// continuous and switch controllers, selects, data entries, channel pressure and pitch bend each
// have a row.
std::vector<filter_case> resets() {
    std::vector<filter_case> cases;
    // A merge would move 70H into the event before the reset, changing the order of the two. Both
    // volumes therefore stay, under either level.
    add(cases, both_levels({"nothing merged across a reset at one tick", {},
                            {at_times({{0, ctl(volume, 0x64)}, {0, ctl(reset_all, 0)}, {0, ctl(volume, 0x70)}})},
                            {at_times({{0, ctl(volume, 0x64)}, {0, rs(reset_all, 0)}, {0, rs(volume, 0x70)}})},
                            {}}));
    // LSB 00H is unused and would be merged without the reset, so this row shows that the select's
    // event is forgotten and not just its value.
    add(cases, both_levels({"no select merged across a reset at one tick", {},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(reset_all, 0)}, {0, ctl(rpn_lsb, 1)}})},
                            {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(reset_all, 0)},
                                 {0, rs(rpn_lsb, 1)}})},
                            {}}));
    // The expected output has a full status byte on the second volume: an exclusive message ends
    // running status in a MIDI file, unlike the controller 121 of the rows above.
    add(cases, both_levels({"nothing merged across a GS Reset at one tick", {},
                            {at_times({{0, ctl(volume, 0x64)}, {0, sysex(gs_reset)}, {0, ctl(volume, 0x70)}})},
                            {at_times({{0, ctl(volume, 0x64)}, {0, sysex(gs_reset)}, {0, ctl(volume, 0x70)}})},
                            {}}));
    // Repeats at later ticks, which only -Fr would remove. The last rows are near misses: a third
    // byte of the kind 42H is there in both, but one has device number 11H and the other a
    // different address and checksum. In each the repeat at tick 20 does go, and the end moves to
    // 10, the tick of the exclusive message, which itself is left in place.
    add(cases, {
        {"a repeat after a reset stays (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {0, ctl(hold, 0x7F)}, {0, ctl(rpn_lsb, 0)}, {10, ctl(reset_all, 0)},
              {20, ctl(volume, 0x64)}, {20, ctl(hold, 0x7F)}, {20, ctl(rpn_lsb, 0)}})},
         {at_times({{0, ctl(volume, 0x64)}, {0, rs(hold, 0x7F)}, {0, rs(rpn_lsb, 0)},
              {10, rs(reset_all, 0)}, {20, rs(volume, 0x64)}, {20, rs(hold, 0x7F)},
              {20, rs(rpn_lsb, 0)}})},
         {}},
        {"pressure and bend after a reset stay (-Fr)", {"-Fr"},
         {at_times({{0, kt::pressure(0, 0x20)}, {0, kt::bend(0, 8192)}, {10, ctl(reset_all, 0)}, {20, kt::pressure(0, 0x20)},
              {20, kt::bend(0, 8192)}})},
         {at_times({{0, kt::pressure(0, 0x20)}, {0, kt::bend(0, 8192)}, {10, ctl(reset_all, 0)}, {20, kt::pressure(0, 0x20)},
              {20, kt::bend(0, 8192)}})},
         {}},
        {"a data entry after a reset stays (-Fr)", {"-Fr"},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, ctl(rpn_lsb, 0)}, {0, ctl(data_msb, 2)}, {10, ctl(reset_all, 0)},
              {20, ctl(data_msb, 2)}})},
         {at_times({{0, ctl(rpn_msb, 0)}, {0, rs(rpn_lsb, 0)}, {0, rs(data_msb, 2)},
              {10, rs(reset_all, 0)}, {20, rs(data_msb, 2)}})},
         {}},
        {"a repeat after a GS Reset stays (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, sysex(gs_reset)}, {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, sysex(gs_reset)}, {20, ctl(volume, 0x64)}})},
         {}},
        {"a GS Reset under -Fe too", {"-Fr", "-Fe"},
         {at_times({{0, ctl(volume, 0x64)}, {10, sysex(gs_reset)}, {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, sysex(gs_reset)}, {20, ctl(volume, 0x64)}})},
         {}},
        // Only the exact message resets.
        {"another device number is no GS Reset (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, sysex({0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})},
              {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, sysex({0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})}})},
         {param_line(20, "VOLUME", "64H") + kt::end_moved(20, 10)}},
        {"another GS exclusive is no GS Reset (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x01, 0x40, 0xF7})},
              {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x01, 0x40, 0xF7})}})},
         {param_line(20, "VOLUME", "64H") + kt::end_moved(20, 10)}},
        {"the GS Reset bytes in an F7 packet are no GS Reset (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, kt::f7_packet(gs_reset)}, {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, kt::f7_packet(gs_reset)}})},
         {param_line(20, "VOLUME", "64H") + kt::end_moved(20, 10)}},
    });
    return cases;
}
KT_FILTER_TABLE(FilterChannel, ResetAllControllersAndGsResetStartTheMemoryAfresh, resets);

// A loop start (controller 111, EMIDI's 116 and 118, a marker "loopStart"
// in any case) is where a player jumps back to, with the values of the
// song's end: under -Fr it starts the memory afresh as a GS Reset does, in
// its own track and, for a repeat at a later tick, in every other.  A loop
// end, and other markers, do not.
std::vector<filter_case> loop_starts() {
    // Meta event type 6 is the marker of a MIDI file, so the rows vary the text and keep the type.
    const auto marker = [](const std::string& text) { return kt::text_meta(6, text); };
    std::vector<filter_case> cases;
    // The loop start itself is passed on with its value 0, and the volume at tick 20 stays
    // although it equals the one at tick 0. On the second time through, the volume may have been
    // left at something else by the end of the song.
    for (const int controller : {111, 116, 118}) {
        cases.push_back({"a repeat after controller " + std::to_string(controller) + " stays (-Fr)", {"-Fr"},
                         {at_times({{0, ctl(volume, 0x64)}, {10, ctl(controller, 0)}, {20, ctl(volume, 0x64)}})},
                         {at_times({{0, ctl(volume, 0x64)}, {10, rs(controller, 0)}, {20, rs(volume, 0x64)}})},
                         {}});
    }
    // The rows of four tracks come as a pair. In the first, the loop starts at ticks 240 and 480
    // lie between the volumes at 0 and 960 of the second and fourth tracks, so both repeats stay.
    // In the second, controller 117 and "loopEnd" stand in their places and both repeats go, each
    // end moving from 960 to 0. A marker's text must match as a whole: "loopStarts" and "loop"
    // leave the memory as it was, and all three repeats of that row go.
    add(cases, {
        {"controller 117 is a loop end (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, ctl(117, 0)}, {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, rs(117, 0)}})},
         {param_line(20, "VOLUME", "64H") + kt::end_moved(20, 10)}},
        {"a repeat after a marker loopStart stays (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, marker("loopStart")}, {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, marker("loopStart")}, {20, ctl(volume, 0x64)}})},
         {}},
        {"in any case (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, marker("LOOPSTART")}, {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, marker("LOOPSTART")}, {20, ctl(volume, 0x64)}})},
         {}},
        {"a marker loopEnd, loopStarts or loop is none (-Fr)", {"-Fr"},
         {at_times({{0, ctl(volume, 0x64)}, {10, marker("loopEnd")}, {20, ctl(volume, 0x64)}, {30, marker("loopStarts")},
                    {40, ctl(volume, 0x64)}, {50, marker("loop")}, {60, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {10, marker("loopEnd")}, {30, marker("loopStarts")},
                    {50, marker("loop")}})},
         {param_line(20, "VOLUME", "64H") + param_line(40, "VOLUME", "64H") + param_line(60, "VOLUME", "64H") +
          kt::end_moved(60, 50)}},
        // Another track's loop start reaches this track's channel too, as a
        // GS Reset of another track does.
        {"a loop start of another track (-Fr)", {"-Fr"},
         {at_times({{0, on(0, 60, 100)}, {480, marker("loopStart")}, {480, on(0, 62, 100)}}),
          at_times({{0, cc(1, volume, 0x64)}, {960, rs(volume, 0x64)}}),
          at_times({{0, cc(2, volume, 0x64)}, {240, cc(2, 111, 0)}}),
          at_times({{0, cc(3, volume, 0x64)}, {960, rs(volume, 0x64)}})},
         {at_times({{0, on(0, 60, 100)}, {480, marker("loopStart")}, {480, on(0, 62, 100)}}),
          at_times({{0, cc(1, volume, 0x64)}, {960, rs(volume, 0x64)}}),
          at_times({{0, cc(2, volume, 0x64)}, {240, rs(111, 0)}}),
          at_times({{0, cc(3, volume, 0x64)}, {960, rs(volume, 0x64)}})},
         {}},
        {"without the loop starts the repeats go (-Fr)", {"-Fr"},
         {at_times({{0, on(0, 60, 100)}, {480, marker("loopEnd")}, {480, on(0, 62, 100)}}),
          at_times({{0, cc(1, volume, 0x64)}, {960, rs(volume, 0x64)}}),
          at_times({{0, cc(2, volume, 0x64)}, {240, cc(2, 117, 0)}}),
          at_times({{0, cc(3, volume, 0x64)}, {960, rs(volume, 0x64)}})},
         {at_times({{0, on(0, 60, 100)}, {480, marker("loopEnd")}, {480, on(0, 62, 100)}}),
          at_times({{0, cc(1, volume, 0x64)}}),
          at_times({{0, cc(2, volume, 0x64)}, {240, rs(117, 0)}}),
          at_times({{0, cc(3, volume, 0x64)}})},
         {"", param_line(960, "VOLUME", "64H") + kt::end_moved(960, 0), "",
          param_line(960, "VOLUME", "64H") + kt::end_moved(960, 0)}},
        {"without -Fr a loop start changes nothing", {},
         {at_times({{0, ctl(volume, 0x64)}, {0, ctl(volume, 0x70)}, {10, ctl(111, 0)}, {20, ctl(volume, 0x64)}})},
         {at_times({{0, ctl(volume, 0x64)}, {0, rs(volume, 0x70)}, {10, rs(111, 0)}, {20, rs(volume, 0x64)}})},
         {}},
    });
    // Merging would put 70H in front of the point the player jumps back to. It would then be sent
    // once only, and not again each time round, so the event after the loop start has to stay
    // where it is.
    add(cases, both_levels({"nothing merged across a loop start at one tick", {},
                            {at_times({{0, ctl(volume, 0x64)}, {0, ctl(111, 0)}, {0, ctl(volume, 0x70)}})},
                            {at_times({{0, ctl(volume, 0x64)}, {0, rs(111, 0)}, {0, rs(volume, 0x70)}})},
                            {}}));
    return cases;
}
KT_FILTER_TABLE(FilterChannel, LoopStartsStartTheMemoryAfresh, loop_starts);

// Pressure and bend have memories of their own beside those of the controllers, under the same two
// rules. Program changes and key pressure have none: in the last row all six events stay, even
// equal ones at one tick, and only the running status shortens them.
std::vector<filter_case> pressure_bend_and_the_rest() {
    using kt::bend;
    using kt::pressure;
    std::vector<filter_case> cases;
    // The pressure value is the message's single data byte, logged in hex like a controller's. The
    // first event takes 30H and the second goes.
    add(cases, both_levels({"pressure merged at one tick", {},
                            {at_times({{0, pressure(0, 0x20)}, {0, pressure(0, 0x30)}})},
                            {at_times({{0, pressure(0, 0x30)}})},
                            {param_line(0, "CHANNEL PRESSURE", "20H -> 30H") + param_line(0, "CHANNEL PRESSURE", "30H")}}));
    // Bend is logged as a decimal number right-aligned in five columns, so 8192 has a space in
    // front of it and 16383 has none. The padding is part of the compared text.
    add(cases, both_levels({"bend merged at one tick", {},
                            {at_times({{0, bend(0, 8192)}, {0, bend(0, 16383)}})},
                            {at_times({{0, bend(0, 16383)}})},
                            {param_line(0, "PITCH BEND CHANGE", " 8192 -> 16383") +
                             param_line(0, "PITCH BEND CHANGE", "16383")}}));
    // E0 01 00 is 1, E0 00 01 is 128: the low seven bits come first.
    add(cases, both_levels({"bend value from both data bytes", {},
                            {at_times({{0, kt::raw({0xE0, 0x01, 0x00})}, {0, kt::raw({0xE0, 0x00, 0x01})}})},
                            {at_times({{0, kt::raw({0xE0, 0x00, 0x01})}})},
                            {param_line(0, "PITCH BEND CHANGE", "    1 ->   128") +
                             param_line(0, "PITCH BEND CHANGE", "  128")}}));
    // Bend 8192 is 64 times 128 plus 0, which is why its repeat under -Fr2 is written as the bytes
    // 00H 40H. The row with bend 0 shows that 0 is remembered as a value and not taken for
    // "nothing yet". In the row that keeps the three kinds apart, each carries the number 40H at
    // one tick, so a shared memory would remove two of them.
    add(cases, {
        {"pressure repeated later (-Fr)", {"-Fr"},
         {at_times({{0, pressure(0, 0x20)}, {10, pressure(0, 0x20)}})},
         {at_times({{0, pressure(0, 0x20)}})},
         {param_line(10, "CHANNEL PRESSURE", "20H") + kt::end_moved(10, 0)}},
        {"pressure repeated later (-Fr2)", {"-Fr2"},
         {at_times({{0, pressure(0, 0x20)}, {10, pressure(0, 0x20)}})},
         {at_times({{0, pressure(0, 0x20)}, {10, rs(0x20)}})},
         {}},
        {"bend repeated later (-Fr)", {"-Fr"},
         {at_times({{0, bend(0, 8192)}, {96, bend(0, 8192)}})},
         {at_times({{0, bend(0, 8192)}})},
         {param_line(96, "PITCH BEND CHANGE", " 8192") + kt::end_moved(96, 0)}},
        {"bend 0 repeated later (-Fr)", {"-Fr"},
         {at_times({{0, bend(0, 0)}, {96, bend(0, 0)}})},
         {at_times({{0, bend(0, 0)}})},
         {param_line(96, "PITCH BEND CHANGE", "    0") + kt::end_moved(96, 0)}},
        {"bend repeated later (-Fr2)", {"-Fr2"},
         {at_times({{0, bend(0, 8192)}, {96, bend(0, 8192)}})},
         {at_times({{0, bend(0, 8192)}, {96, rs(0x00, 0x40)}})},
         {}},
        {"pressure, bend and a controller are kept apart (-Fr)", {"-Fr"},
         {at_times({{0, pressure(0, 0x40)}, {0, bend(0, 0x40)}, {0, ctl(volume, 0x40)}})},
         {at_times({{0, pressure(0, 0x40)}, {0, bend(0, 0x40)}, {0, ctl(volume, 0x40)}})},
         {}},
        {"program changes and key pressure are never removed (-Fr)", {"-Fr"},
         {at_times({{0, kt::program(0, 5)}, {0, kt::program(0, 5)}, {10, kt::program(0, 5)}, {10, kt::raw({0xA0, 0x3C, 0x20})},
              {10, kt::raw({0xA0, 0x3C, 0x20})}, {20, kt::raw({0xA0, 0x3C, 0x20})}})},
         {at_times({{0, kt::program(0, 5)}, {0, rs(5)}, {10, rs(5)}, {10, kt::raw({0xA0, 0x3C, 0x20})},
              {10, rs(0x3C, 0x20)}, {20, rs(0x3C, 0x20)}})},
         {}},
    });
    return cases;
}
KT_FILTER_TABLE(FilterChannel, ChannelPressurePitchBendAndTheRest, pressure_bend_and_the_rest);

// -Rp works with or without -Fr: alone it rewrites a pan of 3FH and removes nothing. Only
// controller 10 with exactly 3FH is changed, so 3EH stays, and so does 3FH on volume or
// expression.
std::vector<filter_case> revised_pan() {
    // The revision has a log line of its own, written when the event is reached. It comes before
    // any merge or removal line of that event, and also appears for an event that is then removed.
    const std::string revised = "3FH -> 40H";
    std::vector<filter_case> cases = {
        {"3FH becomes 40H", {"-Rp"},
         {at_times({{0, ctl(pan, 0x3F)}})},
         {at_times({{0, ctl(pan, 0x40)}})},
         {param_line(0, "PANPOT", revised)}},
        {"on channel 4 as well", {"-Rp"},
         {at_times({{30, cc(3, pan, 0x3F)}})},
         {at_times({{30, cc(3, pan, 0x40)}})},
         {param_line(30, "PANPOT", revised)}},
        {"other values and other controllers stay", {"-Rp"},
         {at_times({{0, ctl(pan, 0x3E)}, {10, ctl(pan, 0x40)}, {20, ctl(volume, 0x3F)}, {30, ctl(expression, 0x3F)}})},
         {at_times({{0, ctl(pan, 0x3E)}, {10, rs(pan, 0x40)}, {20, rs(volume, 0x3F)},
              {30, rs(expression, 0x3F)}})},
         {}},
        {"without -Rp 3FH stays", {},
         {at_times({{0, ctl(pan, 0x3F)}})},
         {at_times({{0, ctl(pan, 0x3F)}})},
         {}},
        // Compared as revised, so that the song cleaned again stays as it
        // is: the second 3FH repeats the 40H the first became.
        {"a second 3FH at a later tick repeats the revised first (-Fr)", {"-Fr", "-Rp"},
         {at_times({{0, ctl(pan, 0x3F)}, {480, ctl(pan, 0x3F)}})},
         {at_times({{0, ctl(pan, 0x40)}})},
         {param_line(0, "PANPOT", revised) + param_line(480, "PANPOT", revised) + param_line(480, "PANPOT", "40H") +
          kt::end_moved(480, 0)}},
        {"a second 3FH at a later tick stays and is revised (-Fr2)", {"-Fr2", "-Rp"},
         {at_times({{0, ctl(pan, 0x3F)}, {480, ctl(pan, 0x3F)}})},
         {at_times({{0, ctl(pan, 0x40)}, {480, rs(pan, 0x40)}})},
         {param_line(0, "PANPOT", revised) + param_line(480, "PANPOT", revised)}},
        {"40H repeats a revised 3FH (-Fr)", {"-Fr", "-Rp"},
         {at_times({{0, ctl(pan, 0x3F)}, {480, ctl(pan, 0x40)}})},
         {at_times({{0, ctl(pan, 0x40)}})},
         {param_line(0, "PANPOT", revised) + param_line(480, "PANPOT", "40H") + kt::end_moved(480, 0)}},
        {"40H after a revised 3FH at a later tick (-Fr2)", {"-Fr2", "-Rp"},
         {at_times({{0, ctl(pan, 0x3F)}, {480, ctl(pan, 0x40)}})},
         {at_times({{0, ctl(pan, 0x40)}, {480, rs(pan, 0x40)}})},
         {param_line(0, "PANPOT", revised)}},
    };
    // A 3FH is revised before it is compared, merged or removed.
    add(cases, both_levels({"3FH after 40H at one tick", {"-Rp"},
                            {at_times({{0, ctl(pan, 0x40)}, {0, ctl(pan, 0x3F)}})},
                            {at_times({{0, ctl(pan, 0x40)}})},
                            {param_line(0, "PANPOT", revised) + param_line(0, "PANPOT", "40H")}}));
    // One event gives three lines here: 3FH is revised to 40H, the earlier 20H is changed to 40H,
    // and the later event goes as 40H. Merging before the revision would write 3FH into the event
    // that stays.
    add(cases, both_levels({"3FH merged into another value", {"-Rp"},
                            {at_times({{7, ctl(pan, 0x20)}, {7, ctl(pan, 0x3F)}})},
                            {at_times({{7, ctl(pan, 0x40)}})},
                            {param_line(7, "PANPOT", revised) + param_line(7, "PANPOT", "20H -> 40H") +
                             param_line(7, "PANPOT", "40H")}}));
    // Both events are revised in turn, so the revision is logged twice, and then the second equals
    // the first and goes. There is no "->" line of a merge, as both are 40H by then.
    add(cases, both_levels({"3FH twice at one tick", {"-Rp"},
                            {at_times({{0, ctl(pan, 0x3F)}, {0, ctl(pan, 0x3F)}})},
                            {at_times({{0, ctl(pan, 0x40)}})},
                            {param_line(0, "PANPOT", revised) + param_line(0, "PANPOT", revised) +
                             param_line(0, "PANPOT", "40H")}}));
    // The second event is 40H from the start, so only the first has a revision line. The
    // comparison is with the revised 40H; against the 3FH of the input, the second would count as
    // a change.
    add(cases, both_levels({"40H after a revised 3FH at one tick", {"-Rp"},
                            {at_times({{0, ctl(pan, 0x3F)}, {0, ctl(pan, 0x40)}})},
                            {at_times({{0, ctl(pan, 0x40)}})},
                            {param_line(0, "PANPOT", revised) + param_line(0, "PANPOT", "40H")}}));
    // The merge line starts from 40H and not from 3FH, since the memory holds the revised value.
    // The revision stays in the log although the output ends up with 20H.
    add(cases, both_levels({"another value merged into a revised 3FH", {"-Rp"},
                            {at_times({{0, ctl(pan, 0x3F)}, {0, ctl(pan, 0x20)}})},
                            {at_times({{0, ctl(pan, 0x20)}})},
                            {param_line(0, "PANPOT", revised) + param_line(0, "PANPOT", "40H -> 20H") +
                             param_line(0, "PANPOT", "20H")}}));
    return cases;
}
KT_FILTER_TABLE(FilterChannel, RevisedPan, revised_pan);

// Runs the program once with the filters and a further option together, where the tables look at
// the filters by themselves. A second filtering would show up as additional lines under the
// heading of pass 2.
TEST(FilterChannel, OnlyThePassThatReadsTheInputFilters) {
    // -Ec takes two passes; the second measure holds a note, so nothing is
    // cut and pass 2 writes what pass 1 wrote, without a line of its own.
    const kt::bytes input = kt::smf(1, 480)
                                .track(at_times({{0, ctl(volume, 0x64)}, {0, ctl(volume, 0x70)}, {10, ctl(pan, 0x3F)},
                                           {2000, on(0, 60, 100)}, {2010, off(0, 60)}}))
                                .bytes();
    // Three input events are altered: the two volumes become one, the pan is revised, and the
    // note-off becomes a note-on of velocity 0. At 480 ticks to the quarter and without a time
    // signature a measure is 1920 ticks, so the note at 2000 lies in the second.
    const kt::bytes output = kt::smf(1, 480)
                                 .track(at_times({{0, ctl(volume, 0x70)}, {10, rs(pan, 0x40)},
                                            {2000, on(0, 60, 100)}, {2010, rs(60, 0)}}))
                                 .bytes();
    // TMP points into the sandbox as well, so that temporary files put there fall under the file
    // count at the end of the test.
    kt::sandbox box;
    box.write("in.mid", input);
    const auto r = box.run({"-Fr", "-Rp", "-Ec", "-L", "in.mid", "out.mid"}, {{"TMP", box.path()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // ASSERT and not EXPECT, because at() throws when the key is missing; the test stops here with
    // a clear message instead. The files are compared as hex text, so that a difference can be
    // read in the failure report.
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(output));
    // The key is matched exactly, so the log has to carry the output's name with the extension LOG
    // in capitals.
    ASSERT_EQ(r.files.count("out.LOG"), 1u);
    // The whole log is compared, blank lines included. Pass 1 has the two lines of the merged
    // volume and the one of the pan. The change of the note-off is not logged, and pass 2 has its
    // headings with nothing under them.
    EXPECT_EQ(kt::text(r.files.at("out.LOG")),
              kt::banner + "\n\n"
                           "<<<<<  Pass 1  >>>>>\n"
                           "***** Track 01 *****\n" +
                  param_line(0, "VOLUME", "64H -> 70H") + param_line(0, "VOLUME", "70H") +
                  param_line(10, "PANPOT", "3FH -> 40H") +
                  "\n"
                  "<<<<<  Pass 2  >>>>>\n"
                  "***** Track 01 *****\n"
                  "\n"
                  "Completed.\n");
    // The input, the output and the log, and nothing else: a work file left behind between the two
    // passes would raise the count.
    EXPECT_EQ(r.files.size(), 3u);
}

}  // namespace
