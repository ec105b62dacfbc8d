// The limits of a run and the outcomes decided at them: times at the edge of
// four-byte delta times, end-of-track events inside a track, meta types,
// data lengths far beyond the file, and names past any fixed size.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fatal_case.h"
#include "support/harness.h"
#include "support/smf_builder.h"
#include "support/song_edit_support.h"

namespace {

using kt::bytes;
using kt::delta;
using kt::eot;
using file_map = std::map<std::string, bytes>;

constexpr std::uint32_t latest = 0x0FFFFFFF;
const std::string out_of_range = "\nerror: time out of range (beyond 268435455 ticks).\n";

struct time_signature {
    int division;
    std::uint8_t nn, dd;
    std::uint32_t measure;  // ticks
};

// One note at `at`, under the time signature.
bytes note_song(const time_signature& ts, std::uint32_t at) {
    return kt::smf(1, ts.division)
        .track({delta(0), kt::meta(0x58, {ts.nn, ts.dd, 24, 8}), delta(at), kt::on(0, 60, 100), delta(0),
                kt::raw({0x80, 60, 64}), delta(0), eot()})
        .bytes();
}

// -Ge puts its GS Reset on the next measure boundary (-Ge2 one measure
// further): where that lies beyond the latest time, the run stops like a
// file with a time beyond it, and leaves nothing behind.
TEST(FaultLimits, GsResetAtTheEndStaysWithinTheLatestTime) {
    const time_signature common{480, 4, 2, 1920};
    // 255/1 at the largest division: the longest measure there is.
    const time_signature longest{0x7FFF, 255, 0, 255u * 4 * 0x7FFF};
    const std::uint32_t last_boundary = latest / 1920 * 1920;
    struct {
        std::string name;
        time_signature ts;
        std::uint32_t note;
        std::string option;
        std::uint32_t reset;  // 0: the run stops
    } const cases[] = {
        {"on the last boundary", common, last_boundary, "-Ge", last_boundary},
        {"a measure beyond it", common, last_boundary, "-Ge2", 0},
        {"the next boundary beyond it", common, latest, "-Ge", 0},
        {"two of the longest measures", longest, 1, "-Ge2", 2 * longest.measure},
        {"the longest measure beyond it", longest, latest - 5, "-Ge", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.option);
        kt::sandbox box;
        box.make_dir("t");
        const bytes input = note_song(c.ts, c.note);
        box.write("in.mid", input);
        const auto r = box.run({c.option, "in.mid", "out.mid"}, {{"TMP", box.path() + "/t"}});
        if (c.reset == 0) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, out_of_range);
            EXPECT_EQ(r.files, (file_map{{"in.mid", input}}));
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        const bytes expected =
            kt::smf(1, c.ts.division)
                .track({delta(0), kt::meta(0x58, {c.ts.nn, c.ts.dd, 24, 8}), delta(c.note), kt::on(0, 60, 100),
                        delta(0), kt::raw({60, 0}), delta(c.reset - c.note), kt::gs_reset(), delta(0), eot()})
                .bytes();
        EXPECT_EQ(r.files, (file_map{{"in.mid", input}, {"out.mid", expected}}));
    }
}

// The largest division at the shortest tempo: some 327 million ticks in each
// 10 ms, and five times that in the 50 ms a module needs after a GS Reset,
// counted without overflow.
TEST(FaultLimits, LargestDivisionAtTheShortestTempo) {
    const bytes input = kt::smf(1, 0x7FFF)
                            .track({delta(0), kt::tempo(1), delta(0), kt::on(0, 60, 100), delta(10),
                                    kt::on(0, 60, 0), delta(0), eot()})
                            .bytes();
    kt::sandbox box;
    box.write("in.mid", input);
    const auto r = box.run({"-Gb", "in.mid", "out.mid"}, {{"TMP", box.path()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "\n   warning: GS reset was inserted at beginning, but maybe\n"
              "\t      the interval between next message is insufficient.\n");
    const bytes expected = kt::smf(1, 0x7FFF)
                               .track({delta(0), kt::tempo(1), delta(0), kt::gs_reset(), delta(0),
                                       kt::on(0, 60, 100), delta(10), kt::raw({60, 0}), delta(0), eot()})
                               .bytes();
    EXPECT_EQ(r.files, (file_map{{"in.mid", input}, {"out.mid", expected}}));
}

// Every other reader ends a track at its first end-of-track; kelvo keeps
// the events after one and drops it, so that they are not lost.
TEST(FaultLimits, EndOfTrackInsideATrackIsRemoved) {
    const auto warning = [](const char* time) {
        return std::string("\n") + time + ": warning: end-of-track before the end of the track...removed.\n";
    };
    struct {
        std::string name;
        std::vector<kt::item> items;
        std::string out;
        std::vector<kt::item> written;
    } const cases[] = {
        {"at the start",
         {delta(0), eot(), delta(0), kt::on(0, 60, 100), delta(10), kt::on(0, 60, 0), delta(0), eot()},
         warning("         0"),
         {delta(0), kt::on(0, 60, 100), delta(10), kt::raw({60, 0}), delta(0), eot()}},
        {"with data, between notes",
         {delta(0), kt::on(0, 60, 100), delta(5), kt::meta(0x2F, {0x00}), delta(5), kt::on(0, 60, 0), delta(0),
          eot()},
         warning("         5"),
         {delta(0), kt::on(0, 60, 100), delta(10), kt::raw({60, 0}), delta(0), eot()}},
        {"twice at the end",
         {delta(0), kt::on(0, 60, 100), delta(10), kt::on(0, 60, 0), delta(0), eot(), delta(0), eot()},
         warning("        10"),
         {delta(0), kt::on(0, 60, 100), delta(10), kt::raw({60, 0}), delta(0), eot()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        const bytes input = kt::smf(1, 480).track(c.items).bytes();
        box.write("in.mid", input);
        const auto r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.files, (file_map{{"in.mid", input}, {"out.mid", kt::smf(1, 480).track(c.written).bytes()}}));
    }
}

// Meta types stop at 7FH; a type byte above it is refused like any other
// data byte with bit 7 set.
TEST(FaultLimits, MetaTypeAbove7FEndsTheRun) {
    const auto song = [](std::uint8_t type) {
        return kt::smf(1, 480).track({delta(0), kt::raw({0xFF, type, 0x00}), delta(0), eot()}).bytes();
    };
    const std::vector<kt::fatal_case> cases = {
        {"type 80H", song(0x80), "\nerror: unexpected byte.\n"},
        {"type FFH", song(0xFF), "\nerror: unexpected byte.\n"},
    };
    for (const auto& c : cases) kt::expect_fatal(c);
}

// A length is cut to 65535 bytes before anything is allocated, so the
// largest lengths cost no memory: the file simply ends too soon.
TEST(FaultLimits, LargestDataLengthsEndInTheEndOfTheFile) {
    const std::string out = "\n         0: warning: message too long...truncated.\n\nerror: unexpected EOF.\n";
    const auto song = [](const bytes& head) {
        return kt::smf(1, 480).track({delta(0), kt::raw(head), kt::raw({0x41, 0x10, 0x42})}).bytes();
    };
    const std::vector<kt::fatal_case> cases = {
        {"exclusive of 0FFFFFFF bytes", song({0xF0, 0xFF, 0xFF, 0xFF, 0x7F}), out},
        {"meta event of FFFFFFFF bytes, five bytes long", song({0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), out},
        {"F7 packet of 65536 bytes", song({0xF7, 0x84, 0x80, 0x00}), out},
    };
    for (const auto& c : cases) kt::expect_fatal(c);
}

// Names are built at their full length, whatever the -L directory, TMP and
// the files are called; one the system refuses is an open error.
TEST(FaultLimits, LongNamesAreBuiltWhole) {
    // Past 143 characters in every name made from them.
    const std::string dir = std::string(150, 'd') + "/" + std::string(100, 'e');
    const std::string leaf = std::string(240, 's');
    const bytes song = kt::smf(1, 480).track({delta(0), kt::on(0, 60, 100), delta(10), kt::on(0, 60, 0),
                                              delta(0), eot()}).bytes();
    const bytes written = kt::smf(1, 480).track({delta(0), kt::on(0, 60, 100), delta(10), kt::raw({60, 0}),
                                                 delta(0), eot()}).bytes();
    const bytes with_reset = kt::smf(1, 480).track({delta(0), kt::gs_reset(), delta(0), kt::on(0, 60, 100),
                                                    delta(10), kt::raw({60, 0}), delta(0), eot()}).bytes();
    struct {
        std::string name;
        std::string input;
        std::vector<std::string> args;
        file_map after;  // the log aside
        std::string log;
    } const cases[] = {
        {"log in a long directory", "in.mid", {"-L" + dir, "in.mid", "out.mid"},
         {{"in.mid", song}, {"out.mid", written}}, dir + "/out.LOG"},
        // The backup goes to the -L directory too, the temporary file to TMP.
        {"backup in a long directory", "in.mid", {"-Gb", "-L" + dir, "in.mid"}, {{"in.mid", with_reset}},
         dir + "/in.LOG"},
        {"long file names", leaf + ".mid", {"-L", leaf + ".mid", leaf},
         {{leaf + ".mid", song}, {leaf + ".MID", written}}, leaf + ".LOG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.make_dir(dir);
        box.write(c.input, song);
        const auto r = box.run(c.args, {{"TMP", box.path() + "/" + dir}});
        EXPECT_EQ(r.status, 0) << r.out;
        file_map files = r.files;
        EXPECT_EQ(files.erase(c.log), 1u) << "no log " << c.log;
        EXPECT_EQ(files, c.after);
    }

    // 300 characters in one part of a name: the system refuses it.
    kt::sandbox box;
    box.write("in.mid", song);
    const std::string too_long = std::string(300, 'x') + ".mid";
    const auto r = box.run({"in.mid", too_long});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nI/O error(can not open): '" + too_long + "': File name too long\n");
    EXPECT_EQ(r.files, (file_map{{"in.mid", song}}));
}

}  // namespace
