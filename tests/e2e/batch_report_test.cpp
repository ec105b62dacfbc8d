// The report (--report, one JSON object per line) read back by a JSON
// parser, and the dry run: everything read, checked and filtered, the logs
// and the report written, no song written or replaced.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/collection.h"
#include "support/common.h"
#include "support/harness.h"
#include "support/song_edit_support.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;
using nlohmann::json;

// Splits at newlines and parses each piece by itself, so an object spread over two lines, or an
// empty line between two others, makes json::parse throw. getline gives nothing after a final
// newline, so the number of elements is the number of report lines.
std::vector<json> parsed_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line));  // throws on anything but JSON
    }
    return lines;
}

json changes(std::map<std::string, int> nonzero) {
    json all = json::object();
    for (const char* name : {"Ec", "Et", "Fe", "Ft", "Fr", "Gb", "Ge", "Rg", "Rp", "Sc", "stray_note_offs", "ticks_trimmed"}) {
        all[name] = nonzero.count(name) != 0 ? nonzero[name] : 0;
    }
    return all;
}

// Every kind of repair, as the report names them.
json repairs(std::map<std::string, int> nonzero) {
    json all = json::object();
    for (const char* name : {"running_status", "interrupted_message", "data_byte", "meta_length", "chunk_length",
                             "cut_short", "track_count", "leading_bytes", "stray_status", "smpte_division",
                             "sounding_notes"}) {
        all[name] = nonzero.count(name) != 0 ? nonzero[name] : 0;
    }
    return all;
}

// songs/ as the report's tests find it: a song -Ft and -Et change, a
// refused one, one with a warning, one whose output exists, and one whose
// name is no UTF-8 and holds a quote.
void write_songs(const kt::sandbox& box) {
    box.write("songs/a.mid", kt::lyric_song() );
    box.write("songs/b.mid", kt::format0_song());
    box.write("songs/c.mid", kt::warned_song());
    box.write("songs/d.mid", kt::song_with_empty_track());
    // The hex escape ends at the dot, which is no hex digit, so the name holds the single byte
    // 0xff, a value that occurs nowhere in UTF-8.
    box.write("songs/q\"\xff.mid", kt::two_track_song());
    box.write("clean/d.mid", kt::as_bytes("kept"));
}

TEST(batch_report, EverySongHasALineThatAJsonParserReads) {
    const bytes a_out = kt::single_run({"-Ft", "-Et"}, kt::lyric_song()).song;
    const bytes c_out = kt::single_run({"-Ft", "-Et"}, kt::warned_song()).song;
    // The report in a file, or on standard output with the summary kept
    // on standard error.
    for (const std::string report : {"report.jsonl", "-"}) {
        SCOPED_TRACE(report);
        kt::sandbox box;
        write_songs(box);
        const kt::run_result r = box.run({"-Ft", "-Et", "--out-dir=clean", "--report=" + report, "songs"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, kt::banner_line() +
                             "songs/b.mid: error: not supported format 0.\n"
                             "songs/c.mid: warning: unexpected byte(s) after valid datum...truncated.\n"
                             "hint: format 0 songs and tracks that mix channels: try -Sc\n"
                             "hint: 1 output exists and was left alone: --overwrite cleans it again\n"
                             "3 cleaned, 1 refused, 0 failed, 0 skipped, 1 exist\n");
        const std::string text = report == "-" ? r.out : kt::text(r.files.at("report.jsonl"));
        if (report != "-") {
            EXPECT_EQ(r.out, "");
        }
        std::vector<json> lines;
        ASSERT_NO_THROW(lines = parsed_lines(text)) << text;
        ASSERT_EQ(lines.size(), 5u) << text;
        const auto size = [](const bytes& b) { return static_cast<std::uint64_t>(b.size()); };
        // The lyric went (one event fewer), and so would have an empty
        // track, but this song has none.
        EXPECT_EQ(lines[0], (json{{"input", "songs/a.mid"},
                                  {"output", "clean/a.mid"},
                                  {"outcome", "cleaned"},
                                  {"message", ""},
                                  {"bytes_in", size(kt::lyric_song())},
                                  {"bytes_out", size(a_out)},
                                  {"events_in", 7},
                                  {"events_out", 6},
                                  {"changes", changes({{"Ft", 1}})},
                                  {"repairs", repairs({})},
                                  {"warnings", json::array()}}));
        EXPECT_EQ(lines[1], (json{{"input", "songs/b.mid"},
                                  {"output", "clean/b.mid"},
                                  {"outcome", "refused"},
                                  {"message", "error: not supported format 0."},
                                  {"bytes_in", size(kt::format0_song())},
                                  {"bytes_out", 0},
                                  {"events_in", 0},
                                  {"events_out", 0},
                                  {"changes", changes({})},
                                  {"repairs", repairs({})},
                                  {"warnings", json::array()}}));
        EXPECT_EQ(lines[2], (json{{"input", "songs/c.mid"},
                                  {"output", "clean/c.mid"},
                                  {"outcome", "cleaned"},
                                  {"message", ""},
                                  {"bytes_in", size(kt::warned_song())},
                                  {"bytes_out", size(c_out)},
                                  {"events_in", 3},
                                  {"events_out", 3},
                                  {"changes", changes({})},
                                  {"repairs", repairs({})},
                                  {"warnings", {"warning: unexpected byte(s) after valid datum...truncated."}}}));
        EXPECT_EQ(lines[3]["outcome"], "exists");
        EXPECT_EQ(lines[3]["bytes_in"], 0);
        // A byte that is no UTF-8 is replaced, a quote escaped.
        EXPECT_EQ(lines[4]["input"], "songs/q\"\xef\xbf\xbd.mid");
        EXPECT_EQ(lines[4]["outcome"], "cleaned");
        EXPECT_EQ(lines[4]["events_in"], lines[4]["events_out"]);
        EXPECT_EQ(r.files.at("clean/d.mid"), kt::as_bytes("kept"));
    }
}

// Both option sets must give the same report line and the same song. If the second reading were
// added to the first, events_in would come out above 4.
TEST(batch_report, EventsAreCountedOnceWhateverThePasses) {
    // With -Sc the split reads the input and pass 1 reads the split's song:
    // the events in are the input's all the same.
    for (const words& options : {words{"-Et"}, words{"-Et", "-Sc"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        kt::sandbox box;
        box.write("songs/e.mid", kt::song_with_empty_track());
        const kt::run_result r = box.run(kt::concat(options, {"--out-dir=clean", "--report=-", "songs"}));
        EXPECT_EQ(r.status, 0);
        const std::vector<json> lines = parsed_lines(r.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["changes"], changes({{"Et", 1}}));
        // Two tracks of three and one events; one track stays.
        EXPECT_EQ(lines[0]["events_in"], 4);
        // The dropped track takes its one event with it: 4 - 1 = 3.
        EXPECT_EQ(lines[0]["events_out"], 3);
        EXPECT_EQ(r.files.at("clean/e.mid"), kt::song_without_empty_track());
    }
}

// Takes the sandbox's files before and after each run: the old ones must be unchanged, and
// whatever is new must be just the names in written.
TEST(batch_dry_run, NothingIsWrittenButTheLogsAndTheReport) {
    const std::string refusal = "songs/b.mid: error: not supported format 0.\n";
    const std::string hint = "hint: format 0 songs and tracks that mix channels: try -Sc\n";
    // summary is the whole of standard error after the banner line, so it includes refusals and
    // hints. written is compared with the keys of a std::map and must therefore be in sorted
    // order.
    struct dry_case {
        words args;
        int status;
        std::string summary;
        words written;
    };
    // A dry run gives the status of its findings: 2 with b.mid refused, 0 without it. In the first
    // case even the refused song gets a log, so there are three logs for two songs counted as
    // cleaned. In the totals a.mid brings the one meta event and d.mid the one track.
    const std::vector<dry_case> cases = {
        {{"-Ft", "-Et", "-L", "--dry-run", "--out-dir=clean", "--report=r.jsonl", "songs"}, 2,
         refusal + hint +
             "dry run, nothing written: 2 cleaned, 1 refused, 0 failed, 0 skipped, 0 exist\n"
             "-Et would drop 1 track; -Ft would remove 1 meta event\n",
         {"clean/a.LOG", "clean/b.LOG", "clean/d.LOG", "r.jsonl"}},
        {{"-Ft", "-Et", "--dry-run", "--in-place", "songs"}, 2,
         refusal + hint +
             "dry run, nothing written: 2 cleaned, 1 refused, 0 failed, 0 skipped, 0 exist\n"
             "-Et would drop 1 track; -Ft would remove 1 meta event\n",
         {}},
        {{"-Rp", "--dry-run", "--in-place", "songs/a.mid"}, 0,
         "dry run, nothing written: 1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\nnothing would change\n", {}},
        // One song, as a single run names it: the log after the output.
        {{"-Ft", "-L", "--dry-run", "songs/a.mid", "out.mid"}, 0,
         "dry run, nothing written: 1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n"
         "-Ft would remove 1 meta event\n",
         {"out.LOG"}},
        {{"-Ft", "--dry-run", "songs/a"}, 0,
         "dry run, nothing written: 1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n"
         "-Ft would remove 1 meta event\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.write("songs/a.mid", kt::lyric_song());
        box.write("songs/b.mid", kt::format0_song());
        box.write("songs/d.mid", kt::song_with_empty_track());
        const file_map before = box.files();
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, kt::banner_line() + c.summary);
        file_map others = r.files;
        for (const auto& [name, data] : before) {
            EXPECT_EQ(r.files.at(name), data) << name;
            others.erase(name);
        }
        words written;
        for (const auto& [name, data] : others) {
            written.push_back(name);
        }
        EXPECT_EQ(written, c.written);
    }
}

// A song whose end came earlier (its latest end-of-track stood after its
// last event) is counted in the summary, with the way to keep its length,
// and its report line tells by how many ticks.
TEST(batch_report, SongsThatGotShorterAreCountedWithAHint) {
    const bytes long_end = kt::smf(1, 480)
                               .track({kt::delta(0), kt::tempo(500000), kt::delta(7680), kt::eot()})
                               .track({kt::delta(0), kt::on(1, 60, 100), kt::delta(7200), kt::rs(60, 0), kt::delta(0),
                                       kt::eot()})
                               .bytes();
    const std::string shorter =
        "1 song got shorter: each track ends at its last event\n"
        "hint: --keep-length keeps each track's end where it stood\n";
    struct length_case {
        words args;
        std::string summary;
        int ticks;
    };
    const std::vector<length_case> cases = {
        {{"--out-dir=clean", "--report=-", "songs"},
         "2 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n" + shorter, 480},
        {{"--dry-run", "--out-dir=clean", "--report=-", "songs"},
         "dry run, nothing written: 2 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n"
         "1 song would get shorter: each track ends at its last event\n"
         "hint: --keep-length keeps each track's end where it stood\n"
         "nothing would change\n",
         480},
        {{"--keep-length", "--out-dir=clean", "--report=-", "songs"},
         "2 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.write("songs/a.mid", long_end);
        box.write("songs/b.mid", kt::two_track_song());
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kt::banner_line() + c.summary);
        std::vector<json> lines;
        ASSERT_NO_THROW(lines = parsed_lines(r.out)) << r.out;
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["changes"], changes({{"ticks_trimmed", c.ticks}}));
        EXPECT_EQ(lines[1]["changes"], changes({}));
    }
}

// --reset-room and --pace: the report tells each song's moves in an object
// of its own (the changes keep their fields), and the summary how many
// songs start later and by how much at most.
TEST(batch_report, SongsThatStartLaterAreCountedWithTheirTiming) {
    const bytes tight = kt::song({{{0, kt::gs_reset()}, {0, kt::cc(0, 7, 100)}, {480, kt::on(0, 60, 100)},
                                   {960, kt::on(0, 60, 0)}}});
    const bytes at_once = kt::song({{{0, kt::on(0, 60, 100)}, {480, kt::on(0, 60, 0)}}});
    kt::sandbox box;
    box.write("songs/a.mid", tight);
    box.write("songs/b.mid", at_once);
    const kt::run_result r = box.run({"--reset-room", "--pace", "--out-dir=clean", "--report=-", "songs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kt::banner_line() +
                         "2 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n"
                         "1 song starts later, by at most 50 ms: room for the set-up before the first note\n");
    std::vector<json> lines;
    ASSERT_NO_THROW(lines = parsed_lines(r.out)) << r.out;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["changes"], changes({}));
    EXPECT_EQ(lines[0]["timing"], json::parse(R"({"reset_room":1,"paced":0,"ticks_added":48,"usec_added":50000})"));
    EXPECT_EQ(lines[1]["timing"], json::parse(R"({"reset_room":0,"paced":0,"ticks_added":0,"usec_added":0})"));
    // Without the words the line has no such object.
    const kt::run_result plain = box.run({"--out-dir=again", "--report=-", "songs"});
    ASSERT_NO_THROW(lines = parsed_lines(plain.out)) << plain.out;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].contains("timing"));
}

// Running status after a meta event in track 1 (its data byte at offset
// 32, tick 10), and a note of channel 2 still sounding at the end of track 2.
bytes damaged_song() {
    return kt::smf(1, 480)
        .track({kt::delta(0), kt::on(0, 60, 100), kt::delta(0), kt::text_meta(1, "x"), kt::delta(10), kt::rs(60, 0),
                kt::delta(0), kt::eot()})
        .track({kt::delta(0), kt::on(1, 62, 100), kt::delta(10), kt::eot()})
        .bytes();
}

bool starts_with(const json& text, const std::string& start) {
    return text.is_string() && text.get<std::string>().starts_with(start);
}

// Under --repair the report counts each kind of repair and lists each
// repair among the warnings; the summary counts the songs repaired, and a
// song cleaned from the mended one again needs none.
TEST(batch_report, RepairsAreCountedBySongAndByKind) {
    const std::string repaired = "songs/r.mid: 2 warnings, use -L or --verbose\n";
    struct repair_case {
        words args;
        std::string summary;
    };
    const std::vector<repair_case> cases = {
        {{"--repair", "--out-dir=clean", "--report=-", "songs"},
         repaired + "2 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n1 song repaired\n"},
        {{"--repair", "--dry-run", "--out-dir=clean", "--report=-", "songs"},
         repaired +
             "dry run, nothing written: 2 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n"
             "1 song would be repaired\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.write("songs/r.mid", damaged_song());
        box.write("songs/s.mid", kt::two_track_song());
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kt::banner_line() + c.summary);
        std::vector<json> lines;
        ASSERT_NO_THROW(lines = parsed_lines(r.out)) << r.out;
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["outcome"], "cleaned");
        EXPECT_EQ(lines[0]["repairs"], repairs({{"running_status", 1}, {"sounding_notes", 1}}));
        ASSERT_EQ(lines[0]["warnings"].size(), 2u) << lines[0];
        EXPECT_TRUE(starts_with(lines[0]["warnings"][0],
                                "   warning: repaired running_status: track 1, tick 10, byte offset 32: "))
            << lines[0]["warnings"][0];
        EXPECT_TRUE(starts_with(lines[0]["warnings"][1], "   warning: repaired sounding_notes: track 2, tick 10, "))
            << lines[0]["warnings"][1];
        EXPECT_EQ(lines[1]["repairs"], repairs({}));
        EXPECT_EQ(lines[1]["warnings"], json::array());
    }

    // Every repair line shown, and counted as the warnings they are.
    kt::sandbox box;
    box.write("songs/r.mid", damaged_song());
    const kt::run_result shown = box.run({"--repair", "--verbose", "--out-dir=clean", "songs"});
    EXPECT_EQ(shown.status, 0);
    const std::string::size_type first = shown.err.find("songs/r.mid:    warning: repaired running_status: ");
    EXPECT_NE(first, std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("songs/r.mid:    warning: repaired sounding_notes: ", first), std::string::npos)
        << shown.err;
    EXPECT_TRUE(shown.err.ends_with("1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n1 song repaired\n"))
        << shown.err;

    // The mended song, cleaned again, needs no repair.
    const kt::run_result again = box.run({"--repair", "--dry-run", "--report=-", "--out-dir=again", "clean"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, kt::banner_line() +
                             "dry run, nothing written: 1 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n"
                             "nothing would change\n");
    std::vector<json> lines;
    ASSERT_NO_THROW(lines = parsed_lines(again.out)) << again.out;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["repairs"], repairs({}));
}

// With explicit names the naming rules of a single run hold beside a report: a finds a.mid, out
// becomes out.MID, and a lone name is replaced by its own result.
TEST(batch_report, OneSongIsNamedAndReplacedAsASingleRunDoes) {
    const bytes cleaned = kt::single_run({"-Ft"}, kt::lyric_song()).song;
    struct single_case {
        words args;
        // The whole sandbox after the run, without the report, which is checked by itself and then
        // erased.
        file_map files;
    };
    const std::vector<single_case> cases = {
        // The output that exists is replaced, as a single run replaces it.
        {{"-Ft", "--report=r.jsonl", "a", "out"}, {{"a.mid", kt::lyric_song()}, {"out.MID", cleaned}}},
        {{"-Ft", "--report=r.jsonl", "a.mid"}, {{"a.mid", cleaned}, {"out.MID", kt::as_bytes("old")}}},
        {{"-Ft", "--report=r.jsonl", "--dry-run", "a.mid", "out.MID"},
         {{"a.mid", kt::lyric_song()}, {"out.MID", kt::as_bytes("old")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.write("a.mid", kt::lyric_song());
        box.write("out.MID", kt::as_bytes("old"));
        kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 0);
        const std::vector<json> lines = parsed_lines(kt::text(r.files.at("r.jsonl")));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["outcome"], "cleaned");
        // Holds for the dry run too: bytes_out is the size the song would have, while out.MID
        // keeps its old bytes.
        EXPECT_EQ(lines[0]["bytes_out"], cleaned.size());
        r.files.erase("r.jsonl");
        EXPECT_EQ(r.files, c.files);
    }
}

// A song under the output's name is refused as a single run refuses it,
// before anything is written, unless --overwrite asks for it.
TEST(batch_report, OneSongDoesNotReplaceASongUnasked) {
    const bytes cleaned = kt::single_run({"-Ft"}, kt::lyric_song()).song;
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "--overwrite" : "not asked");
        kt::sandbox box;
        box.write("a.mid", kt::lyric_song());
        box.write("b.mid", kt::two_track_song());
        words args = {"-Ft", "--report=r.jsonl", "a.mid", "b.mid"};
        if (asked) args.insert(args.begin(), "--overwrite");
        kt::run_result r = box.run(args);
        if (asked) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.files.at("b.mid"), cleaned);
        } else {
            EXPECT_EQ(r.status, 1);
            const std::string said = r.out + r.err;
            EXPECT_NE(said.find("error: the output already holds a song: 'b.mid'\n"), std::string::npos) << said;
            EXPECT_EQ(r.files, (file_map{{"a.mid", kt::lyric_song()}, {"b.mid", kt::two_track_song()}}));
        }
    }
}

// The log of a real single run is the yardstick, so a dry run that skipped a step or logged it
// otherwise would differ.
TEST(batch_dry_run, ItsLogIsTheLogOfARealRun) {
    const kt::single_result single = kt::single_run({"-Ft", "-L"}, kt::lyric_song());
    kt::sandbox box;
    box.write("in.mid", kt::lyric_song());
    const kt::run_result r = box.run({"-Ft", "-L", "--dry-run", "--report=r.jsonl", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(kt::text(r.files.at("out.LOG")), single.log);
    const std::vector<json> lines = parsed_lines(kt::text(r.files.at("r.jsonl")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["output"], "out.mid");
    EXPECT_EQ(lines[0]["bytes_out"], single.song.size());
    EXPECT_EQ(r.files.count("out.mid"), 0u);
}

}  // namespace
