// The texts of a collection that no end-to-end run shows whole: JSON
// strings of any bytes, numbers with commas, the dry run's line, the song
// names a walk takes; and the event count of a song as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/change_counts.h"
#include "filters/song_run.h"
#include "kelvo/collection_plan.h"
#include "kelvo/collection_text.h"
#include "kelvo/options.h"
#include "kelvo/song_files.h"
#include "smf/repairs.h"
#include "support/common.h"
#include "support/smf_builder.h"

namespace {

TEST(collection_text, JsonStringsAreValidWhateverTheBytes) {
    struct json_case {
        std::string text;
        std::string json;
    };
    // Texts with control bytes are built with an explicit length; from a plain literal the string
    // would end at its first NUL, and "nul\0" would be tested as three bytes instead of four.
    const std::vector<json_case> cases = {
        {"songs/a.mid", "\"songs/a.mid\""},
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"line\nend\ttab", "\"line\\nend\\ttab\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("nul\0", 4), "\"nul\\u0000\""},
        // Whole UTF-8 sequences pass: é, €, an emoji.
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\""},
        // A lone byte, a cut sequence, an overlong form, a surrogate, a
        // code point past U+10FFFF: each byte that is no part of UTF-8.
        {"\xff", "\"\\ufffd\""},
        {"\xe2\x82", "\"\\ufffd\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases) {
        // The trace shows the text in hex, since several cases hold bytes that could not be read
        // in a failure message.
        SCOPED_TRACE(kt::hex(kt::as_bytes(c.text)));
        EXPECT_EQ(kelvo::json_string(c.text), c.json);
    }
}

TEST(collection_text, NumbersGetCommasEveryThreeDigits) {
    // 999 and 1000 stand on either side of the first comma. The last value is the largest a
    // std::uint64_t holds, 20 digits with six commas, so a narrower or signed conversion on the
    // way would show.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1204, "1,204"}, {123456789, "123,456,789"},
        {18446744073709551615u, "18,446,744,073,709,551,615"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(kelvo::with_commas(value), text);
    }
}

TEST(collection_text, TheDryRunSaysWhatWouldChangeInTheTablesOrder) {
    filters::change_counts none;
    EXPECT_EQ(kelvo::would_change(none), "");
    filters::change_counts some;
    // Fr is set before Et here, yet -Et comes first in the text: the order is that of the table,
    // not of the calls or of the size of the counts. 1,204 also shows that the counts go through
    // the comma form.
    some.Fr = 1204;
    some.Et = 2;
    EXPECT_EQ(kelvo::would_change(some), "-Et would drop 2 tracks; -Fr would remove 1,204 events");
    filters::change_counts one_each;
    // With every count at one, each phrase must use its singular, and all ten options appear at
    // once, which fixes their whole order; -Ft stands before -Fr, so it is not alphabetical.
    one_each.Ec = one_each.Et = one_each.Fe = one_each.Ft = one_each.Fr = 1;
    one_each.Gb = one_each.Ge = one_each.Rg = one_each.Rp = one_each.Sc = 1;
    EXPECT_EQ(kelvo::would_change(one_each),
              "-Ec would cut the 2nd measure of 1 track; -Et would drop 1 track; -Fe would remove 1 exclusive; "
              "-Ft would remove 1 meta event; -Fr would remove 1 event; -Gb would insert 1 GS Reset; "
              "-Ge would insert 1 GS Reset; -Rg would shorten the drum notes of 1 track; -Rp would revise 1 pan; "
              "-Sc would split 1 track");
    filters::change_counts timing;
    timing.reset_room = 3;
    timing.paced = 1;
    // The added ticks have no phrase of their own: 400 appears nowhere in the expected line.
    timing.ticks_added = 400;
    EXPECT_EQ(kelvo::would_change(timing),
              "--reset-room would make room after the GS Reset of 3 songs; --pace would move 1 event");
    // The collection's sum holds them too.
    filters::change_counts sum;
    // Adding twice tells a sum from a copy: an operator that only assigned would leave 3 and 400
    // where 6 and 800 are expected.
    sum += timing;
    sum += timing;
    EXPECT_EQ(sum.reset_room, 6u);
    EXPECT_EQ(sum.ticks_added, 800u);
}

// Every kind of repair on every line, in the order of smf::repair_names,
// between the changes and the warnings.
TEST(collection_text, TheReportCountsEveryKindOfRepair) {
    kelvo::song s;
    s.input = "songs/a.mid";
    s.result = kelvo::outcome::cleaned;
    // Kinds that did not occur are written as zeros, so a reader of the lines finds the same keys
    // in each of them.
    const std::string none =
        "\"repairs\":{\"running_status\":0,\"interrupted_message\":0,\"data_byte\":0,\"meta_length\":0,"
        "\"chunk_length\":0,\"cut_short\":0,\"track_count\":0,\"leading_bytes\":0,\"stray_status\":0,"
        "\"smpte_division\":0,\"sounding_notes\":0}";
    const std::string line = kelvo::json_line(s, filters::settings{});
    // The search takes in the end of the changes before the object and the warnings after it, so
    // it fixes the place of the repairs in the line and the closing line feed, not just their
    // presence.
    EXPECT_NE(line.find("\"ticks_trimmed\":0}," + none + ",\"warnings\":[]}\n"), std::string::npos) << line;
    // The first and the last name of the object get different counts, so a table shifted by one
    // place, or written in reverse, would not match.
    s.repairs[smf::repair::running_status] = 3;
    s.repairs[smf::repair::sounding_notes] = 12;
    const std::string some =
        "\"repairs\":{\"running_status\":3,\"interrupted_message\":0,\"data_byte\":0,\"meta_length\":0,"
        "\"chunk_length\":0,\"cut_short\":0,\"track_count\":0,\"leading_bytes\":0,\"stray_status\":0,"
        "\"smpte_division\":0,\"sounding_notes\":12}";
    EXPECT_NE(kelvo::json_line(s, filters::settings{}).find(some), std::string::npos) << kelvo::json_line(s, filters::settings{});
}

// The songs cleaned from a mended reading, after the totals; a refused song
// was not written and is not counted, and without repairs no line comes.
TEST(collection_text, TheSummaryCountsTheSongsRepaired) {
    // Each song gets its count under two kinds of repair. A summary that added up repairs or kinds
    // would differ from one that counts songs: {2, 0, 1} makes six repairs, but two songs
    // repaired.
    const auto song_of = [](kelvo::outcome result, std::uint32_t repairs) {
        kelvo::song s;
        s.input = "a.mid";
        s.result = result;
        s.repairs[smf::repair::cut_short] = repairs;
        s.repairs[smf::repair::sounding_notes] = repairs;
        if (result == kelvo::outcome::refused) {
            s.message = "error: not supported format 0.";
        }
        return s;
    };
    // The same for each case, because every plan holds three cleaned songs and one refused;
    // repairs do not move a song out of the cleaned ones.
    const std::string totals = "3 cleaned, 1 refused, 0 failed, 0 skipped, 0 exist\n";
    struct summary_case {
        std::vector<std::uint32_t> repairs;  // of the three songs cleaned
        bool dry_run;
        std::string after_totals;
    };
    const std::vector<summary_case> cases = {
        {{0, 0, 0}, false, ""},
        {{0, 0, 0}, true, "nothing would change\n"},
        {{1, 0, 0}, false, "1 song repaired\n"},
        {{2, 0, 1}, false, "2 songs repaired\n"},
        {{1, 1, 1}, true, "3 songs would be repaired\n"},
    };
    // The dry run flag is global to the process, so it is kept here and put back after the loop;
    // otherwise later tests would run with the value of the last case. The check in the loop is an
    // EXPECT, which does not return early past the restoring line.
    const bool dry_run = kelvo::options.dry_run;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.repairs) + (c.dry_run ? ", dry run" : ""));
        kelvo::options.dry_run = c.dry_run;
        kelvo::plan p;
        for (const std::uint32_t n : c.repairs) {
            p.songs.push_back(song_of(kelvo::outcome::cleaned, n));
        }
        // The refused song carries a repair too. Were it counted, the cases without repairs would
        // report one song instead of no line or "nothing would change".
        p.songs.push_back(song_of(kelvo::outcome::refused, 1));
        EXPECT_EQ(kelvo::summary(p, false), "a.mid: error: not supported format 0.\n" +
                                                std::string(c.dry_run ? "dry run, nothing written: " : "") + totals +
                                                c.after_totals);
    }
    kelvo::options.dry_run = dry_run;
}

// Only what follows the last dot decides, so x.y.kar is taken and a.mid.bak is not. The name needs
// something before that dot as well: .mid is refused, like mid without a dot.
TEST(collection_text, AWalkTakesTheFourSongExtensionsInAnyCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.mid", true},     {"a.MID", true},   {"a.Midi", true},    {"a.rmi", true},  {"a.KAR", true},
        {"a.mid.bak", false}, {"a.midx", false}, {"mid", false},     {".mid", false},  {"a.", false},
        {"a.txt", false},     {"a.mi", false},   {"x.y.kar", true},  {"a.kelvo-1-2.tmp", false}};
    for (const auto& [name, taken] : cases) {
        EXPECT_EQ(kelvo::is_song_name(name), taken) << name;
    }
}

TEST(collection_text, EventsOfASongAsWrittenAreCounted) {
    using namespace kt;
    struct count_case {
        std::string name;
        bytes song;
        std::uint64_t events;
    };
    // End-of-track events count like others, delta times do not. In the running status case,
    // program, pressure, note-on, the note-off without a status byte and the end-of-track make 5.
    const std::vector<count_case> cases = {
        {"two tracks", two_track_song(), 6},
        {"running status, program and pressure",
         kt::smf(1).track({delta(0), program(0, 5), delta(0), pressure(0, 9), delta(0), on(0, 60, 1), delta(1),
                       rs(60, 0), delta(0), eot()})
             .bytes(),
         5},
        {"exclusive, packet and meta with long data",
         kt::smf(1).track({delta(0), sysex(bytes(200, 0x11)), delta(0), f7_packet({0xF7}), delta(0),
                       text_meta(1, std::string(300, 'x')), delta(0), eot()})
             .bytes(),
         4},
        {"a chunk that is no track is left out",
         kt::smf(1).chunk("XFIH", {1, 2, 3}).track(first_track()).bytes(), 3},
        {"a chunk cut short counts what it holds",
         [] {
             // The four bytes taken off are the end-of-track (FF 2F 00) and the last byte of its
             // delta time, which leaves 5 of the 6 events. The chunk's header still claims the
             // full length, so the count must stop at the end of the data.
             bytes b = two_track_song();
             b.resize(b.size() - 4);
             return b;
         }(),
         5},
        {"an event cut short is not counted",
         [] {
             bytes b = two_track_song();
             // Inside the last end-of-track, after its FF.
             b.resize(b.size() - 2);
             return b;
         }(),
         5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filters::count_events(c.song), c.events) << c.name;
    }
}

TEST(collection_text, EventsInAreTheInputsWhateverSplitsThem) {
    using namespace kt;
    // Six events on two channels. The note-off in running status belongs to channel 0, whose
    // note-on stands just before it, so the split has to resolve the status before it parts the
    // channels.
    const std::vector<item> mixed = {delta(0), program(0, 5), delta(0), on(1, 60, 1), delta(0), on(0, 62, 1),
                                     delta(5), rs(62, 0), delta(0), on(1, 60, 0), delta(0), eot()};
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format);
        const bytes song = kt::smf(format).track(mixed).bytes();
        filters::settings opt;
        // Without the split both songs would be refused, one for its format 0 and the other for
        // two channels in one track.
        opt.Sc = 1;
        const filters::clean_result r = filters::clean_song(song, opt, false);
        ASSERT_EQ(r.status, 0) << r.messages;
        EXPECT_EQ(r.events_in, filters::count_events(song));
        // The count is of tracks that were split, not of the tracks they became.
        EXPECT_EQ(r.changes.Sc, 1u);
    }
}

}  // namespace

namespace {

// The first bytes a collection judges a large file by: false only where
// the core refuses the file whatever follows them, and then the core says
// of those bytes alone what it says of the whole file.
TEST(collection_files, FirstBytesThatBeginNoSongAreRefusedAsTheWholeFileWouldBe) {
    // Fills with zeros up to the length the judgement needs, so that a false answer rests on the
    // bytes themselves and not on a short read. Only the last case goes without it, and too few
    // bytes must give true.
    const auto padded = [](std::string start) {
        start.resize(kelvo::song_judged_by, '\0');
        return start;
    };
    // MacBinary keeps the file type at offset 65 of a 128-byte header, and the file itself
    // follows. The two cases built on this differ only in the four bytes from offset 128.
    std::string macbinary(65, '\0');
    macbinary += "Midi";
    struct first_bytes_case {
        std::string name;
        std::string first;
        bool may_be_song;
    };
    const std::vector<first_bytes_case> cases = {
        {"a header", padded("MThd"), true},
        {"M without the header", padded("MZ\x90"), false},
        {"a RIFF song", padded(std::string("RIFF\0\0\0\0RMID", 12)), true},
        {"a RIFF of another form", padded(std::string("RIFF\0\0\0\0WAVE", 12)), false},
        {"R without RIFF, no MacBinary type", padded("RIFX"), false},
        {"a MacBinary song", padded(padded(macbinary).substr(0, 128) + "MThd"), true},
        {"a MacBinary header before no song", padded(padded(macbinary).substr(0, 128) + "<htm"), false},
        {"a page saved as a song", padded("<html>"), false},
        {"too few bytes to tell", "<html>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kt::bytes first(c.first.begin(), c.first.end());
        EXPECT_EQ(kelvo::may_begin_song(first), c.may_be_song);
        // Only a false answer is a promise, so only those cases are compared with the core; true
        // merely means that the file has to be read to find out.
        if (!c.may_be_song) {
            kt::bytes whole = first;
            // The bytes added must make no difference: status, messages and log have to be equal,
            // so a refusal that mentioned the file's size, for one, would fail here.
            whole.resize(first.size() + 100000, 'x');
            const filters::clean_result alone = filters::clean_song(first, filters::settings{});
            const filters::clean_result read_whole = filters::clean_song(whole, filters::settings{});
            EXPECT_EQ(alone.status, 2);
            EXPECT_EQ(alone.status, read_whole.status);
            EXPECT_EQ(alone.messages, read_whole.messages);
            EXPECT_EQ(alone.log, read_whole.log);
        }
    }
}

}  // namespace
