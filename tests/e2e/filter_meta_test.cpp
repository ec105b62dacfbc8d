// Meta events: -Ft and the places where text-like events serve; tempo
// changes and time signatures (their format, their track, their place on the
// measure grid) and what -Fr merges or removes of them.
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
using kt::filter_case;
using kt::on;
using kt::param_line;
using kt::rs;
using kt::tempo;
using kt::time_line;

// Builds a time signature event (FF 58) from its four data bytes. The second, dd, is the power of
// two of the denominator, so ts(6, 3) is 6/8 and ts(4, 2) is 4/4. The defaults are what the log
// lines below show as 18H 08H.
kt::item ts(int nn, int dd, int cc = 0x18, int bb = 0x08) {
    // A braced list does not let an int that is no constant narrow to a byte, hence the casts.
    // They also drop the high bits of a value above 255 silently, so arguments must stay in 0 to
    // 255.
    return kt::meta(0x58, {static_cast<std::uint8_t>(nn), static_cast<std::uint8_t>(dd),
                           static_cast<std::uint8_t>(cc), static_cast<std::uint8_t>(bb)});
}

// Makes one copy of the case for each option list, in the order of the lists. The options are
// added to the name too, so that the copies can be told apart: the lists {}, {"-Fr"} and {"-Fr2"}
// give the bare name, then the name with " -Fr", then with " -Fr2". An empty list yields the case
// unchanged, which is how a run without options is covered.
std::vector<filter_case> at_each_level(const filter_case& c, const std::vector<std::vector<std::string>>& levels) {
    std::vector<filter_case> cases;
    for (const auto& options : levels) {
        // Each level starts from a fresh copy. Changing one shared case would pile up the names
        // and options of the levels before it.
        filter_case one = c;
        for (const auto& o : options) one.name += " " + o;
        // The level's options go in front as a block, keeping their order; options the case
        // already has follow them.
        one.options.insert(one.options.begin(), options.begin(), options.end());
        cases.push_back(one);
    }
    return cases;
}

// Appends copies at the end. The tables below use it to join groups from at_each_level with single
// cases written in braces.
void add(std::vector<filter_case>& to, const std::vector<filter_case>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// A note on the track's own channel, so that a track never holds the event
// under test alone.
kt::item note_on(int track) { return on(track - 1, 60, 100); }

// Crosses the 20 types of the table with four places, which makes 80 cases, and adds two written
// by hand. A case has three tracks: the one under test holds the event and a note, the other two
// hold a note each and must come through unchanged with an empty log.
std::vector<filter_case> text_events_under_ft() {
    // k: kept; b: "bad location"; u: "useless text".  In the first track at
    // tick 0, in the first track at tick 10, in the second track at tick 0,
    // in the third track at tick 0.
    const struct {
        // The type byte of the meta event. It also selects the data built below and is printed in
        // the case name and the log line.
        int type;
        // One letter for each entry of places, in the same order. For type 03, "kukk" means kept
        // in track 1 at tick 0, useless text at tick 10, and kept in tracks 2 and 3. The loop
        // reads four letters, so a shorter string would be read past its end.
        const char* outcome;
    } table[] = {
        {0x00, "kbbb"}, {0x01, "kuuu"}, {0x02, "kbbb"}, {0x03, "kukk"}, {0x04, "uuuu"}, {0x05, "uuuu"},
        {0x06, "uubb"}, {0x07, "uuuu"}, {0x08, "uuuu"}, {0x09, "uuuu"}, {0x0A, "uuuu"}, {0x0B, "uuuu"},
        {0x0C, "uuuu"}, {0x0D, "uuuu"}, {0x0E, "uuuu"}, {0x0F, "uuuu"},
        // Not text: never touched.
        {0x10, "kkkk"}, {0x20, "kkkk"}, {0x59, "kkkk"}, {0x7F, "kkkk"},
    };
    // The order here gives the letters of outcome their meaning. The loop bound of 4 is written by
    // hand: another place needs a larger bound and one more letter in each row.
    const struct {
        // Counted from 1, like t below and the argument of note_on, which subtracts 1 to get the
        // channel.
        int track;
        std::uint32_t time;
    } places[] = {{1, 0}, {1, 10}, {2, 0}, {3, 0}};

    std::vector<filter_case> cases;
    for (const auto& row : table) {
        // Type 0 is a sequence number, whose data is two bytes and no text. The other types, text
        // or not, carry the single letter x, so within the table it is the type and the place that
        // decide the outcome.
        const kt::item event = row.type == 0 ? kt::meta(0, {0x00, 0x01}) : kt::text_meta(row.type, "x");
        for (std::size_t p = 0; p < 4; ++p) {
            const int track = places[p].track;
            const std::uint32_t time = places[p].time;
            const char outcome = row.outcome[p];
            char name[64];
            std::snprintf(name, sizeof name, "FF %02X in track %d at %u", row.type, track, time);
            char line[64];
            // Built for kept events as well, where the text says "useless text" but is not used:
            // the log entry is then an empty string.
            std::snprintf(line, sizeof line, "META EVENT: FF %02X .. : %s", row.type,
                          outcome == 'b' ? "bad location" : "useless text");

            // Input, output and log start empty and gain one entry each per turn of the loop over
            // t, so the entries at one index belong to the same track. A branch that left one of
            // them out would shift the expectations of the tracks after it.
            filter_case c{name, {"-Ft"}, {}, {}, {}};
            for (int t = 1; t <= 3; ++t) {
                const kt::item note = note_on(t);
                if (t != track) {
                    c.input.push_back(at_times({{0, note}}));
                    c.output.push_back(at_times({{0, note}}));
                    c.log.push_back("");
                } else if (time == 0) {
                    // The event stands before the note. When it is removed the note is still the
                    // first event of the track, with its status written out, and the track still
                    // ends at tick 0, so the log has just the one line.
                    c.input.push_back(at_times({{0, event}, {0, note}}));
                    c.output.push_back(outcome == 'k' ? at_times({{0, event}, {0, note}}) : at_times({{0, note}}));
                    c.log.push_back(outcome == 'k' ? "" : time_line(0, line));
                } else {
                    // The event stands between two notes of one channel, so its removal shows in
                    // the bytes: the second note then follows the first under running status. That
                    // note is also at tick 10, which keeps the end of the track in place and
                    // leaves no line about a moved end.
                    c.input.push_back(at_times({{0, note}, {10, event}, {10, on(t - 1, 62, 100)}}));
                    // After a meta event the status is written again.
                    c.output.push_back(outcome == 'k' ? at_times({{0, note}, {10, event}, {10, on(t - 1, 62, 100)}})
                                                      : at_times({{0, note}, {10, rs(62, 100)}}));
                    c.log.push_back(outcome == 'k' ? "" : time_line(10, line));
                }
            }
            cases.push_back(c);
        }
    }
    // Without -Ft every one stays.
    cases.push_back({"a lyric in track 2 without -Ft", {},
                     {at_times({{0, note_on(1)}}), at_times({{5, kt::text_meta(5, "la")}, {5, note_on(2)}})},
                     {at_times({{0, note_on(1)}}), at_times({{5, kt::text_meta(5, "la")}, {5, note_on(2)}})},
                     {}});
    // The log line is spelled out here, not made by time_line, so the column width is checked
    // against fixed text: six blanks and 1234 make ten columns. With the lyric gone the last event
    // left is the note at 0, so the end moves from 1234 to 0.
    cases.push_back({"the time in ten columns", {"-Ft"},
                     {at_times({{0, note_on(1)}, {1234, kt::text_meta(5, "la")}})},
                     {at_times({{0, note_on(1)}})},
                     {"      1234: META EVENT: FF 05 .. : useless text\n" + kt::end_moved(1234, 0)}});
    return cases;
}
KT_FILTER_TABLE(FilterMeta, FtKeepsTextEventsOnlyWhereTheyServe, text_events_under_ft);

// Markers "loopStart" and "loopEnd" (in any case) tell a player of game
// songs where to jump back: -Ft keeps them wherever they stand.
std::vector<filter_case> loop_markers_under_ft() {
    // Type 6 is the marker. The table above expects a plain one to go from these places: as
    // useless text in the first track, as bad location in the second.
    const auto marker = [](const std::string& text) { return kt::text_meta(6, text); };
    std::vector<filter_case> cases;
    // The loop variable is a std::string because the name is joined with +, which does not work on
    // two string literals. Both markers must stay in both tracks, with nothing logged and the end
    // at 480 unmoved.
    for (const std::string text : {"loopStart", "loopEnd", "LOOPSTART", "LoopEnd"}) {
        cases.push_back({"a marker " + text + " in the first track and in the second", {"-Ft"},
                         {at_times({{0, note_on(1)}, {480, marker(text)}}), at_times({{0, marker(text)}, {0, note_on(2)}})},
                         {at_times({{0, note_on(1)}, {480, marker(text)}}), at_times({{0, marker(text)}, {0, note_on(2)}})},
                         {}});
    }
    // Near misses: a beginning only, a trailing blank, a letter too many and a first letter
    // missing. They show that the whole text has to match. Only the first track logs a moved end,
    // from 480 to 0; in the second the note at tick 0 still marks the end.
    for (const std::string text : {"loop", "loopStart ", "loopEnds", "oopEnd"}) {
        cases.push_back({"a marker \"" + text + "\" goes", {"-Ft"},
                         {at_times({{0, note_on(1)}, {480, marker(text)}}), at_times({{0, marker(text)}, {0, note_on(2)}})},
                         {at_times({{0, note_on(1)}}), at_times({{0, note_on(2)}})},
                         {time_line(480, "META EVENT: FF 06 .. : useless text") + kt::end_moved(480, 0),
                          time_line(0, "META EVENT: FF 06 .. : bad location")}});
    }
    // Another text type with the same text is no marker.
    cases.push_back({"a lyric loopStart goes", {"-Ft"},
                     {at_times({{0, note_on(1)}, {480, kt::text_meta(5, "loopStart")}})},
                     {at_times({{0, note_on(1)}})},
                     {time_line(480, "META EVENT: FF 05 .. : useless text") + kt::end_moved(480, 0)}});
    return cases;
}
KT_FILTER_TABLE(FilterMeta, FtKeepsLoopMarkers, loop_markers_under_ft);

// Both -Fr and -Fr2 merge different values at one tick, but only -Fr removes a repeat of the value
// in force. Cases that must fail give an empty output, the expected message and the status 2. In
// those with "track 2" as the last value, the 480 before it is the division, written out just to
// reach that field.
std::vector<filter_case> tempo_changes() {
    const std::string tempo_name = "TEMPO CHANGE";
    // This and bad_track are put after a time padded by hand to ten columns, so the number of
    // blanks in those literals matters.
    const std::string bad_format = ": error: bad format: TEMPO CHANGE\n";
    const std::string bad_track = ": error: located bad track: TEMPO CHANGE\n";
    std::vector<filter_case> cases;
    // 500000 microseconds per quarter note is what holds in a MIDI file without a tempo event. If
    // the filter took that value as one already seen, -Fr would drop this event as a repeat.
    add(cases, at_each_level({"the first tempo change stays though it is the default", {},
                              {at_times({{0, tempo(500000)}, {0, note_on(1)}})},
                              {at_times({{0, tempo(500000)}, {0, note_on(1)}})},
                              {}},
                             {{}, {"-Fr"}, {"-Fr2"}}));
    // A merge logs two lines: the old and the new value of the event that stays, then the value of
    // the event that goes. One event is left at tick 0, with the later value, 600000.
    add(cases, at_each_level({"a change merged at one tick", {},
                              {at_times({{0, tempo(500000)}, {0, tempo(600000)}})},
                              {at_times({{0, tempo(600000)}})},
                              {param_line(0, tempo_name, "    500000 ->     600000") +
                               param_line(0, tempo_name, "    600000")}},
                             {{"-Fr"}, {"-Fr2"}}));
    // Only the two changes at 960 merge; the one at 0 is at another tick and stays. The merged
    // event is still at 960, so the end does not move.
    add(cases, at_each_level({"a change merged at a later tick", {},
                              {at_times({{0, tempo(500000)}, {960, tempo(600000)}, {960, tempo(400000)}})},
                              {at_times({{0, tempo(500000)}, {960, tempo(400000)}})},
                              {param_line(960, tempo_name, "    600000 ->     400000") +
                               param_line(960, tempo_name, "    400000")}},
                             {{"-Fr"}, {"-Fr2"}}));
    // The failing rows fix the order of the checks. The format comes first: a wrong length or a
    // value of 0 fails even where a merge or the track would matter. Under -Fr a repeat is looked
    // for next, so 500000 in track 2 after 500000 in track 1 is just removed. What is left in
    // track 2 is an error, including 600000 at the very tick of track 1's change and a 500000 with
    // no tempo event before it.
    add(cases, {
        {"without -Fr two changes at one tick stay", {},
         {at_times({{0, tempo(500000)}, {0, tempo(600000)}})},
         {at_times({{0, tempo(500000)}, {0, tempo(600000)}})},
         {}},
        {"a repeat at a later tick (-Fr)", {"-Fr"},
         {at_times({{0, tempo(500000)}, {1920, tempo(500000)}})},
         {at_times({{0, tempo(500000)}})},
         {param_line(1920, tempo_name, "    500000") + kt::end_moved(1920, 0)}},
        {"a repeat at a later tick (-Fr2)", {"-Fr2"},
         {at_times({{0, tempo(500000)}, {1920, tempo(500000)}})},
         {at_times({{0, tempo(500000)}, {1920, tempo(500000)}})},
         {}},
        {"a repeat at one tick (-Fr)", {"-Fr"},
         {at_times({{0, tempo(500000)}, {0, tempo(500000)}})},
         {at_times({{0, tempo(500000)}})},
         {param_line(0, tempo_name, "    500000")}},
        {"a repeat at one tick (-Fr2)", {"-Fr2"},
         {at_times({{0, tempo(500000)}, {0, tempo(500000)}})},
         {at_times({{0, tempo(500000)}, {0, tempo(500000)}})},
         {}},
        // Compared with the merged value.
        {"a repeat of a merged value (-Fr)", {"-Fr"},
         {at_times({{0, tempo(500000)}, {0, tempo(600000)}, {960, tempo(600000)}})},
         {at_times({{0, tempo(600000)}})},
         {param_line(0, tempo_name, "    500000 ->     600000") + param_line(0, tempo_name, "    600000") +
          param_line(960, tempo_name, "    600000") + kt::end_moved(960, 0)}},
        {"the largest value", {"-Fr"},
         {at_times({{0, tempo(0xFFFFFF)}})},
         {at_times({{0, tempo(0xFFFFFF)}})},
         {}},
        {"in the second track", {},
         {at_times({{0, note_on(1)}}), at_times({{480, tempo(500000)}})}, {}, {"", ""},
         "\n       480" + bad_track, 2, 480, "track 2"},
        {"a repeat in the second track is only removed (-Fr)", {"-Fr"},
         {at_times({{0, tempo(500000)}}), at_times({{0, note_on(2)}, {480, tempo(500000)}})},
         {at_times({{0, tempo(500000)}}), at_times({{0, note_on(2)}})},
         {"", param_line(480, tempo_name, "    500000") + kt::end_moved(480, 0)}},
        {"a repeat in the second track (-Fr2)", {"-Fr2"},
         {at_times({{0, tempo(500000)}}), at_times({{0, note_on(2)}, {480, tempo(500000)}})}, {}, {"", ""},
         "\n       480" + bad_track, 2, 480, "track 2"},
        // The default tempo is no change to repeat.
        {"the default value in the second track (-Fr)", {"-Fr"},
         {at_times({{0, note_on(1)}}), at_times({{0, tempo(500000)}})}, {}, {"", ""},
         "\n         0" + bad_track, 2, 480, "track 2"},
        // A merge needs the earlier event in memory.
        {"another value at the tick of the first track's change (-Fr)", {"-Fr"},
         {at_times({{0, tempo(500000)}}), at_times({{0, tempo(600000)}})}, {}, {"", ""},
         "\n         0" + bad_track, 2, 480, "track 2"},
        {"length 2", {}, {at_times({{0, kt::meta(0x51, {0x07, 0xA1})}})}, {}, {}, "\n         0" + bad_format, 2},
        {"length 4", {}, {at_times({{0, kt::meta(0x51, {0x00, 0x07, 0xA1, 0x20})}})}, {}, {}, "\n         0" + bad_format, 2},
        {"the format comes before the track", {},
         {at_times({{0, note_on(1)}}), at_times({{10, kt::meta(0x51, {0x07, 0xA1})}})}, {}, {"", ""},
         "\n        10" + bad_format, 2},
        {"value 0", {}, {at_times({{0, tempo(500000)}, {960, tempo(0)}})}, {}, {}, "\n       960" + bad_format, 2},
        {"value 0 at the tick of another change (-Fr)", {"-Fr"},
         {at_times({{0, tempo(500000)}, {0, tempo(0)}})}, {}, {}, "\n         0" + bad_format, 2},
        {"value 0 in the second track", {"-Fr"},
         {at_times({{0, tempo(500000)}}), at_times({{10, tempo(0)}})}, {}, {"", ""}, "\n        10" + bad_format, 2},
    });
    return cases;
}
KT_FILTER_TABLE(FilterMeta, TempoChanges, tempo_changes);

// Follows the pattern of tempo_changes, with two differences: a repeat needs all four bytes equal,
// and the format check covers the length and the ticks of a measure, which must not come to 0.
std::vector<filter_case> time_signatures() {
    const std::string beat = "BEAT CHANGE";
    const std::string bad_format = ": error: bad format: BEAT CHANGE\n";
    const std::string bad_track = ": error: located bad track: BEAT CHANGE\n";
    std::vector<filter_case> cases;
    // 4/4 is what holds without a time signature, so this event must not count as a repeat of that
    // default.
    add(cases, at_each_level({"the first time signature stays though it is the default", {},
                              {at_times({{0, ts(4, 2)}})},
                              {at_times({{0, ts(4, 2)}})},
                              {}},
                             {{}, {"-Fr"}, {"-Fr2"}}));
    // The log shows the four data bytes in hex, old and new for the event that stays, then those
    // of the event that goes.
    add(cases, at_each_level({"a change merged at one tick", {},
                              {at_times({{0, ts(4, 2)}, {0, ts(3, 2)}})},
                              {at_times({{0, ts(3, 2)}})},
                              {param_line(0, beat, "04H 02H 18H 08H -> 03H 02H 18H 08H") +
                               param_line(0, beat, "03H 02H 18H 08H")}},
                             {{"-Fr"}, {"-Fr2"}}));
    // Bytes of 80H and more must print as two digits. Passed on as a signed char, 90H would widen
    // to a negative int and print as FFFFFF90.
    add(cases, at_each_level({"bytes of 80H and more in a merge", {},
                              {at_times({{0, ts(4, 2, 0x90)}, {0, ts(3, 2, 0x90, 0xFF)}})},
                              {at_times({{0, ts(3, 2, 0x90, 0xFF)}})},
                              {param_line(0, beat, "04H 02H 90H 08H -> 03H 02H 90H FFH") +
                               param_line(0, beat, "03H 02H 90H FFH")}},
                             {{"-Fr"}, {"-Fr2"}}));
    // In the row of merged bytes, 0 becomes 3/4, so the 3/4 at 1440 is a repeat and goes. The 4/4
    // at 2880 stays although it equals the first event as read. A measure has division x 4 x
    // numerator / 2^dd ticks in whole numbers: 7680 / 4096 gives 1 and passes, 7680 / 8192 gives 0
    // and fails. The exponents from 31 to 255 matter because shifting an integer by its width or
    // more is undefined in C++.
    add(cases, {
        {"without -Fr two at one tick stay", {},
         {at_times({{0, ts(4, 2)}, {0, ts(3, 2)}})},
         {at_times({{0, ts(4, 2)}, {0, ts(3, 2)}})},
         {}},
        {"a repeat at a later tick (-Fr)", {"-Fr"},
         {at_times({{0, ts(4, 2)}, {1920, ts(4, 2)}})},
         {at_times({{0, ts(4, 2)}})},
         {"      1920: BEAT CHANGE          = 04H 02H 18H 08H\n" + kt::end_moved(1920, 0)}},
        {"a repeat at a later tick (-Fr2)", {"-Fr2"},
         {at_times({{0, ts(4, 2)}, {1920, ts(4, 2)}})},
         {at_times({{0, ts(4, 2)}, {1920, ts(4, 2)}})},
         {}},
        // Compared with the merged bytes.
        {"a repeat of merged bytes (-Fr)", {"-Fr"},
         {at_times({{0, ts(4, 2)}, {0, ts(3, 2)}, {1440, ts(3, 2)}, {2880, ts(4, 2)}})},
         {at_times({{0, ts(3, 2)}, {2880, ts(4, 2)}})},
         {param_line(0, beat, "04H 02H 18H 08H -> 03H 02H 18H 08H") + param_line(0, beat, "03H 02H 18H 08H") +
          param_line(1440, beat, "03H 02H 18H 08H")}},
        {"a kept repeat off the grid is warned about (-Fr2)", {"-Fr2"},
         {at_times({{0, ts(4, 2)}, {1000, ts(4, 2)}})},
         {at_times({{0, ts(4, 2)}, {1000, ts(4, 2)}})},
         {time_line(1000, "warning: odd location: BEAT CHANGE")},
         "\n" + time_line(1000, "warning: odd location: BEAT CHANGE")},
        {"another clocks byte is no repeat (-Fr)", {"-Fr"},
         {at_times({{0, ts(4, 2)}, {1920, ts(4, 2, 0x30)}, {3840, ts(4, 2, 0x30, 0x10)}})},
         {at_times({{0, ts(4, 2)}, {1920, ts(4, 2, 0x30)}, {3840, ts(4, 2, 0x30, 0x10)}})},
         {}},
        {"in the second track", {},
         {at_times({{0, note_on(1)}}), at_times({{0, ts(3, 2)}})}, {}, {"", ""}, "\n         0" + bad_track, 2, 480, "track 2"},
        {"a repeat in the second track is only removed (-Fr)", {"-Fr"},
         {at_times({{0, ts(3, 2)}}), at_times({{0, note_on(2)}, {1440, ts(3, 2)}})},
         {at_times({{0, ts(3, 2)}}), at_times({{0, note_on(2)}})},
         {"", param_line(1440, beat, "03H 02H 18H 08H") + kt::end_moved(1440, 0)}},
        {"a repeat in the second track (-Fr2)", {"-Fr2"},
         {at_times({{0, ts(3, 2)}}), at_times({{0, note_on(2)}, {1440, ts(3, 2)}})}, {}, {"", ""},
         "\n      1440" + bad_track, 2, 480, "track 2"},
        {"length 5", {}, {at_times({{0, kt::meta(0x58, {4, 2, 0x18, 8, 0})}})}, {}, {}, "\n         0" + bad_format, 2},
        {"length 3", {"-Fr"}, {at_times({{0, kt::meta(0x58, {4, 2, 0x18})}})}, {}, {}, "\n         0" + bad_format, 2},
        {"the format comes before the track", {},
         {at_times({{0, note_on(1)}}), at_times({{10, kt::meta(0x58, {4, 2, 0x18})}})}, {}, {"", ""},
         "\n        10" + bad_format, 2},
        // A measure of no ticks.
        {"numerator 0", {}, {at_times({{0, ts(0, 2)}})}, {}, {}, "\n         0" + bad_format, 2},
        {"numerator 0 at the tick of another (-Fr)", {"-Fr"},
         {at_times({{0, ts(4, 2)}, {0, ts(0, 2)}})}, {}, {}, "\n         0" + bad_format, 2},
        {"numerator 0 in the second track", {},
         {at_times({{0, note_on(1)}}), at_times({{20, ts(0, 2)}})}, {}, {"", ""}, "\n        20" + bad_format, 2},
        // 480 x 4 x 4 / 2^13 is 0; / 2^12 is 1.
        {"denominator 2^13 at division 480", {}, {at_times({{0, ts(4, 13)}})}, {}, {}, "\n         0" + bad_format, 2},
        {"denominator 2^12 at division 480", {}, {at_times({{0, ts(4, 12)}})}, {at_times({{0, ts(4, 12)}})}, {}},
        {"denominator 2^31", {}, {at_times({{0, ts(4, 31)}})}, {}, {}, "\n         0" + bad_format, 2},
        {"denominator 2^32", {}, {at_times({{0, ts(4, 32)}})}, {}, {}, "\n         0" + bad_format, 2},
        {"denominator 2^64", {}, {at_times({{0, ts(4, 64)}})}, {}, {}, "\n         0" + bad_format, 2},
        {"denominator 2^255", {}, {at_times({{0, ts(0xFF, 0xFF)}})}, {}, {}, "\n         0" + bad_format, 2},
    });
    return cases;
}
KT_FILTER_TABLE(FilterMeta, TimeSignatures, time_signatures);

// A change off the grid is only warned about: the event stays, the status is 0, and the warning is
// expected both in the log and on the screen. At division 480 a measure is 1920 ticks in 4/4, 1440
// in 3/4 and 6/8, and 2880 in 12/8. The row on the grid adds these up: 1920, 3360, 4800, 7680.
std::vector<filter_case> off_the_measure_grid() {
    // The warning as the track's log holds it.
    const auto odd = [](long time) { return time_line(time, "warning: odd location: BEAT CHANGE"); };
    // The same warning as the screen shows it, after a line break. It is formatted here with its
    // own ten-column time and does not depend on time_line.
    const auto warned = [](long time) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "\n%10ld: warning: odd location: BEAT CHANGE\n", time);
        return std::string(buf);
    };
    // Worked distances: after the change at 1000 to 3/4, 2440 is one measure of 1440 further on
    // and draws no warning. In the merge row 1960 is 960 after 1000, a full measure of 2/4; had
    // 3/4 stayed in force it would be off the grid. At division 9600, 67200 is 38400 plus a 3/4
    // measure of 28800. In the last row 11520 is one 12/8 measure, and the change after it comes
    // 13440 later, which is one 4/4 measure of 7680 and three quarters of the next.
    std::vector<filter_case> cases = {
        {"3/4 at 1000 after 4/4", {},
         {at_times({{0, ts(4, 2)}, {1000, ts(3, 2)}})},
         {at_times({{0, ts(4, 2)}, {1000, ts(3, 2)}})},
         {odd(1000)}, warned(1000)},
        {"3/4 at 1000 with no time signature before", {},
         {at_times({{0, note_on(1)}, {1000, ts(3, 2)}})},
         {at_times({{0, note_on(1)}, {1000, ts(3, 2)}})},
         {odd(1000)}, "\n      1000: warning: odd location: BEAT CHANGE\n"},
        {"on the grid of each change", {},
         {at_times({{0, ts(4, 2)}, {1920, ts(3, 2)}, {3360, ts(6, 3)}, {4800, ts(12, 3, 0x24)}, {7680, ts(4, 2)}})},
         {at_times({{0, ts(4, 2)}, {1920, ts(3, 2)}, {3360, ts(6, 3)}, {4800, ts(12, 3, 0x24)}, {7680, ts(4, 2)}})},
         {}},
        // 1920 is on the 4/4 grid, not on the 3/4 grid in force.
        {"measured by the time signature in force", {},
         {at_times({{0, ts(3, 2)}, {1920, ts(4, 2)}})},
         {at_times({{0, ts(3, 2)}, {1920, ts(4, 2)}})},
         {odd(1920)}, warned(1920)},
        // The grid counts from the last change, even one off the grid.
        {"counted from a change off the grid", {},
         {at_times({{0, ts(4, 2)}, {1000, ts(3, 2)}, {2440, ts(4, 2)}})},
         {at_times({{0, ts(4, 2)}, {1000, ts(3, 2)}, {2440, ts(4, 2)}})},
         {odd(1000)}, warned(1000)},
        // A merge is no change of its own: one warning; and the merged
        // measure length (2/4, 960) counts from then on.
        {"merged at a tick off the grid (-Fr)", {"-Fr"},
         {at_times({{0, ts(4, 2)}, {1000, ts(3, 2)}, {1000, ts(2, 2)}, {1960, ts(4, 2)}})},
         {at_times({{0, ts(4, 2)}, {1000, ts(2, 2)}, {1960, ts(4, 2)}})},
         {odd(1000) + param_line(1000, "BEAT CHANGE", "03H 02H 18H 08H -> 02H 02H 18H 08H") +
          param_line(1000, "BEAT CHANGE", "02H 02H 18H 08H")},
         warned(1000)},
        // Long measures are measured exactly: 9600 x 4 = 38400 ticks, 7680 x 4 = 30720.
        {"4/4 at division 9600", {},
         {at_times({{0, ts(4, 2)}, {38400, ts(3, 2)}, {67200, ts(4, 2)}})},
         {at_times({{0, ts(4, 2)}, {38400, ts(3, 2)}, {67200, ts(4, 2)}})},
         {}, "", 0, 9600},
        {"half a measure at division 9600", {},
         {at_times({{0, ts(4, 2)}, {19200, ts(3, 2)}})},
         {at_times({{0, ts(4, 2)}, {19200, ts(3, 2)}})},
         {odd(19200)}, warned(19200), 0, 9600},
        {"4/4 at division 7680", {},
         {at_times({{0, ts(4, 2)}, {30720, ts(3, 2)}})},
         {at_times({{0, ts(4, 2)}, {30720, ts(3, 2)}})},
         {}, "", 0, 7680},
        {"12/8 at division 1920", {},
         {at_times({{0, ts(12, 3)}, {11520, ts(4, 2)}, {11520 + 7680 + 5760, ts(3, 2)}})},
         {at_times({{0, ts(12, 3)}, {11520, ts(4, 2)}, {11520 + 7680 + 5760, ts(3, 2)}})},
         {odd(11520 + 7680 + 5760)}, warned(11520 + 7680 + 5760), 0, 1920},
    };
    return cases;
}
KT_FILTER_TABLE(FilterMeta, TimeSignaturesOffTheMeasureGrid, off_the_measure_grid);

// The time signature at 1000 is still off the grid in what pass 2 reads, so a second check would
// repeat the warning. That makes this input able to tell the two passes apart.
TEST(FilterMeta, OnlyThePassThatReadsTheInputFilters) {
    // -Ec takes two passes; the note at 1000 makes the second measure busy,
    // so nothing is cut.  Pass 2 reads what pass 1 wrote and neither logs
    // nor warns again.
    const kt::bytes input = kt::smf(1, 480)
                                .track(at_times({{0, ts(4, 2)}, {0, tempo(500000)}, {0, tempo(600000)}, {1000, ts(3, 2)},
                                           {1000, on(0, 60, 100)}, {1010, kt::off(0, 60)}, {1100, kt::text_meta(5, "la")}}))
                                .bytes();
    // The two tempo changes are merged, the lyric is gone and the track ends at 1010. The note at
    // 1000 has its full status because a meta event precedes it, and its end follows under running
    // status as a note on with velocity 0.
    const kt::bytes output = kt::smf(1, 480)
                                 .track(at_times({{0, ts(4, 2)}, {0, tempo(600000)}, {1000, ts(3, 2)}, {1000, on(0, 60, 100)},
                                            {1010, rs(60, 0)}}))
                                 .bytes();
    // Used twice below: expected once on the screen and once in the log, under pass 1.
    const std::string odd = "      1000: warning: odd location: BEAT CHANGE\n";
    kt::sandbox box;
    box.write("in.mid", input);
    // TMP points into the sandbox, so a temporary file placed there would be among the files
    // counted at the end.
    const auto r = box.run({"-Ft", "-Fr", "-Ec", "-L", "in.mid", "out.mid"}, {{"TMP", box.path()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n" + odd);
    // ASSERT, not EXPECT: the test has to stop here if the file is missing, since at() on the next
    // line would throw. The same holds for out.LOG below.
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(output));
    ASSERT_EQ(r.files.count("out.LOG"), 1u);
    // The log is compared whole. Pass 2 must have its headings and nothing under the track, which
    // shows that it neither merges, removes nor warns again.
    EXPECT_EQ(kt::text(r.files.at("out.LOG")),
              kt::banner + "\n\n"
                           "<<<<<  Pass 1  >>>>>\n"
                           "***** Track 01 *****\n"
                           "         0: TEMPO CHANGE         =     500000 ->     600000\n"
                           "         0: TEMPO CHANGE         =     600000\n" +
                  odd +
                  "      1100: META EVENT: FF 05 .. : useless text\n"
                  "      1100: end of track moved from 1100 to 1010\n"
                  "\n"
                  "<<<<<  Pass 2  >>>>>\n"
                  "***** Track 01 *****\n"
                  "\n"
                  "Completed.\n");
    // The input, the output and the log. One file more, such as a leftover of the first pass,
    // fails the test.
    EXPECT_EQ(r.files.size(), 3u);
}

}  // namespace
