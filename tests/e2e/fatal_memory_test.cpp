// Running out of memory is fatal like any other error: the clean-up runs and
// the user's file survives.
#include <gtest/gtest.h>

#include "platform/sanitizer.h"
#include "support/common.h"
#include "support/harness.h"

namespace {

using kt::bytes;

#if !defined(KELVO_ADDRESS_SANITIZER)
// One track of four million notes under running status: about 12 MB on
// disk, far more as events in memory (12 bytes each, and room reserved for
// as many as the chunk could hold).
bytes huge_track_song() {
    bytes notes = {0x00, 0x90, 0x3C, 0x64};
    notes.reserve(12'000'010);
    for (int i = 0; i < 4'000'000; ++i) {
        notes.insert(notes.end(), {0x00, 0x3C, static_cast<std::uint8_t>(i & 1 ? 0x00 : 0x64)});
    }
    return kt::smf(1, 480).track({kt::raw(notes), kt::delta(0), kt::eot()}).bytes();
}

#endif

TEST(FatalMemory, ExhaustionGivesTheInputBack) {
#if defined(KELVO_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    const bytes song = huge_track_song();
    struct memory_case {
        const char* option;
        bool log;
    };
    for (const memory_case c : {memory_case{"-L", true}, memory_case{"-Gb", false}}) {
        SCOPED_TRACE(c.option);
        kt::sandbox box;
        box.write("song.mid", song);
        box.limit_memory(48u << 20);
        const auto r = box.run({c.option, "song"}, {{"TMP", box.path()}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "\nerror: Memory exhausted.\n");
        ASSERT_EQ(r.files.count("song.mid"), 1u);
        EXPECT_TRUE(r.files.at("song.mid") == song) << "the input was not given back whole";
        EXPECT_EQ(r.files.size(), c.log ? 2u : 1u);
        if (c.log) {
            ASSERT_EQ(r.files.count("song.LOG"), 1u);
            EXPECT_EQ(kt::text(r.files.at("song.LOG")),
                      kt::banner + "\n\n"
                      "***** Track 01 *****\n"
                      "error: Memory exhausted.\n");
        }
    }
#endif
}

}  // namespace

namespace {

// A million events in one drum track, of every kind the options act on,
// cleaned with every option in 40 MiB of address space: room for the
// program and the events (12 bytes each, with room reserved for as many as
// the chunk could hold), which the drum walk rebuilds in place and the
// writer streams out, and not for a second copy of them, nor for the
// 48-byte nodes of old.
TEST(BoundedMemory, MillionEventsInOneTrackWithEveryOption) {
#if defined(KELVO_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    bytes events = {0x00, 0xB9, 0x07, 0x64};
    events.reserve(4'000'000);
    for (int i = 0; i < 250'000; ++i) {
        const auto key = static_cast<std::uint8_t>(35 + i % 12);
        events.insert(events.end(), {0x0A, 0x99, key, 0x64, 0x00, key, 0x00, 0x00, 0xB9, 0x0A, 0x3F,
                                     0x00, 0x07, static_cast<std::uint8_t>(0x60 + i % 2)});
    }
    const bytes song = kt::smf(1, 480)
                           .track({kt::delta(0), kt::tempo(500000), kt::delta(0), kt::eot()})
                           .track({kt::raw(events), kt::delta(0), kt::eot()})
                           .bytes();
    kt::sandbox box;
    box.write("song.mid", song);
    box.limit_memory(40u << 20);
    const kt::run_result r =
        box.run({"-Ec", "-Et", "-Fe", "-Ft", "-Fr", "-Gb", "-Ge", "-Rg", "-Rp", "song.mid", "out.mid"},
                {{"TMP", box.path()}});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    // Every pan after the first repeats it as revised, and goes.
    EXPECT_GT(r.files.at("out.mid").size(), 2'500'000u);
#endif
}

TEST(FatalMemory, ALengthBeyondTheFileIsAnEarlyEndNotExhaustion) {
#if defined(KELVO_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // A chunk that claims 2 GiB and holds one note: room for as many events
    // as it claims is more than the limit leaves.
    bytes song = kt::smf(1, 480).track({kt::delta(0), kt::on(0, 60, 100)}).bytes();
    song[18] = 0x7F;
    song[19] = song[20] = song[21] = 0xFF;
    kt::sandbox box;
    box.write("song.mid", song);
    box.limit_memory(48u << 20);
    const auto r = box.run({"song.mid", "out.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nerror: unexpected EOF.\n");
    EXPECT_EQ(r.files.count("out.mid"), 0u);
#endif
}

}  // namespace
