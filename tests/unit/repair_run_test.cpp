// --repair costs a song that needs no mending nothing but time: the run
// held back and then let stand gives the bytes, the log, the messages and
// the counts of the run without it, for every shape of run.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "filters/run_context.h"
#include "filters/song_run.h"
#include "smf/held_diagnostics.h"
#include "smf/repair.h"
#include "support/common.h"
#include "support/smf_builder.h"

namespace {

using namespace kt;

filters::settings with_repair(filters::settings opt) {
    opt.repair = true;
    return opt;
}

void expect_same_run(const filters::clean_result& with, const filters::clean_result& without) {
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.song, without.song);
    EXPECT_EQ(with.log, without.log);
    EXPECT_EQ(with.messages, without.messages);
    EXPECT_EQ(with.kinds, without.kinds);
    EXPECT_EQ(with.error, without.error);
    EXPECT_EQ(with.where, without.where);
    EXPECT_EQ(with.events_in, without.events_in);
    EXPECT_EQ(with.repairs.total(), 0u);
}

struct song_case {
    const char* name;
    bytes song;
};

std::vector<song_case> songs_to_mend_nothing_in() {
    return {
        {"two tracks", two_track_song()},
        {"a hundred notes", hundred_note_song()},
        {"an empty track", song_with_empty_track()},
        // Each of these warns as it is read, which asks the mending for a
        // look; it finds nothing to mend, and the strict run stands.
        {"a chunk of another type", kt::smf(1, 480).chunk("XFIH", {1, 2, 3}).track(first_track()).bytes()},
        {"events after an end-of-track",
         kt::smf(1, 480).track({delta(0), on(0, 60, 100), delta(0), eot(), delta(10), on(0, 60, 0), delta(0), eot()}).bytes()},
        {"format 0", kt::smf(0, 96).track({delta(0), on(0, 60, 90), delta(0), on(1, 64, 90), delta(96), on(0, 60, 0),
                                        delta(0), on(1, 64, 0), delta(0), eot()})
                          .bytes()},
    };
}

std::vector<filters::settings> option_sets() {
    std::vector<filters::settings> sets(6);
    sets[1].Fr = 1;
    sets[1].Et = 1;  // the census
    sets[2].Gb = 1;
    sets[2].Ec = 1;  // two passes
    sets[3].Sc = 1;
    sets[4].Fr = 2;
    sets[4].Rp = 1;  // runs walked message by message
    sets[5].Rg = 1;
    sets[5].Ft = 1;
    sets[5].Fe = 1;
    return sets;
}

TEST(RepairRun, ASongThatNeedsNoMendingComesOutAsWithoutRepair) {
    for (const song_case& c : songs_to_mend_nothing_in()) {
        for (const filters::settings& opt : option_sets()) {
            SCOPED_TRACE(std::string(c.name) + ", -Fr" + std::to_string(opt.Fr) + " -Sc" + std::to_string(opt.Sc) +
                         " -Gb" + std::to_string(opt.Gb) + " -Rg" + std::to_string(opt.Rg));
            expect_same_run(filters::clean_song(c.song, with_repair(opt)), filters::clean_song(c.song, opt));
        }
    }
}

// A failure that no mending mends is the run's, with what came before it.
TEST(RepairRun, AFailureNoRepairMendsIsTheStrictRunsFailure) {
    const std::vector<song_case> refused = {
        {"format 2", kt::smf(2, 480).track(first_track()).bytes()},
        {"two channels in a track",
         kt::smf(1, 480).track({delta(0), on(0, 60, 90), delta(0), on(1, 62, 90), delta(10), eot()}).bytes()},
        {"a tempo outside the first track",
         kt::smf(1, 480).track(first_track()).track({delta(0), tempo(500000), delta(0), eot()}).bytes()},
        {"no track", kt::smf(1, 480).tracks_field(0).bytes()},
    };
    for (const song_case& c : refused) {
        SCOPED_TRACE(c.name);
        const filters::clean_result strict = filters::clean_song(c.song, filters::settings{});
        ASSERT_NE(strict.status, 0);
        expect_same_run(filters::clean_song(c.song, with_repair(filters::settings{})), strict);
    }
}

}  // namespace

namespace {

using namespace kt;

bytes with_chunk_before_tracks(const std::vector<item>& second) {
    return kt::smf(1, 480).chunk("XFIH", {1, 2, 3, 4}).track({delta(0), tempo(500000), delta(0), eot()}).track(second).bytes();
}

// What the mending meets and cannot mend ends the run as the strict run
// ends it, with what the strict run told before (here the warning of the
// chunk of another type, which asked for the look).
TEST(RepairRun, WhatTheMendingCannotMendEndsTheRunAsTheStrictRunDoes) {
    const bytes beyond_the_latest_time = with_chunk_before_tracks(
        {delta(1), on(0, 60, 100), raw({0xFF, 0xFF, 0xFF, 0x7F}), off(0, 60), delta(0), eot()});
    const filters::clean_result strict = filters::clean_song(beyond_the_latest_time, filters::settings{});
    ASSERT_EQ(strict.error, ::smf::defect::time_out_of_range);
    ASSERT_NE(strict.messages.find("unknown block type"), std::string::npos) << strict.messages;
    expect_same_run(filters::clean_song(beyond_the_latest_time, with_repair(filters::settings{})), strict);
}

// A format-0 song split under -Sc holds its channel messages by channel,
// where the watch for sounding notes must see them too: else the output
// would hold the sounding note, and a second --repair would mend it.
TEST(RepairRun, ANoteSoundingAtTheEndOfASplitSongIsReleased) {
    const bytes song = kt::smf(0, 96)
                           .track({delta(0), tempo(500000), delta(0), on(0, 60, 90), delta(0), on(1, 64, 90),
                                   delta(96), on(0, 60, 0), delta(10), on(1, 70, 90), delta(0), eot()})
                           .bytes();
    filters::settings split;
    split.Sc = 1;
    const filters::clean_result mended = filters::clean_song(song, with_repair(split));
    ASSERT_EQ(mended.status, 0) << mended.messages;
    EXPECT_EQ(mended.repairs[::smf::repair::sounding_notes], 2u) << mended.messages;
    const filters::clean_result again = filters::clean_song(mended.song, with_repair(filters::settings{}));
    EXPECT_EQ(again.song, mended.song);
    EXPECT_EQ(again.repairs.total(), 0u) << again.messages;
}

// A mended song that a filter then refuses was mended all the same: its
// repairs are told, and counted.
TEST(RepairRun, TheRepairsOfASongRefusedAfterThemAreCounted) {
    const bytes two_channels =
        kt::smf(1, 480)
            .track({delta(0), on(0, 60, 90), delta(0), text_meta(1, "x"), delta(10), rs(60, 0), delta(0),
                    on(1, 62, 90), delta(10), on(1, 62, 0), delta(0), eot()})
            .bytes();
    const filters::clean_result r = filters::clean_song(two_channels, with_repair(filters::settings{}));
    EXPECT_EQ(r.error, ::smf::defect::multiple_channels);
    EXPECT_EQ(r.repairs[::smf::repair::running_status], 1u);
    EXPECT_NE(r.messages.find("repaired running_status"), std::string::npos) << r.messages;
}

// Hands a song over in small blocks, counting what it handed over.
class counted_source final : public ::smf::byte_source {
public:
    explicit counted_source(const bytes& song) : song_(song) {}
    std::span<const std::uint8_t> next() override {
        const std::size_t n = std::min<std::size_t>(4096, song_.size() - at_);
        const std::span<const std::uint8_t> block(song_.data() + at_, n);
        at_ += n;
        handed_ += n;
        return block;
    }
    bool can_seek() const override { return true; }
    void seek(std::uint64_t position) override { at_ = static_cast<std::size_t>(position); }
    std::size_t handed() const { return handed_; }

private:
    const bytes& song_;
    std::size_t at_ = 0;
    std::size_t handed_ = 0;
};

// Bytes with no "MThd" near their start are no song: --repair does not
// read them on, and says what the strict run says.
TEST(RepairRun, ANonSongIsRefusedWithoutReadingItWhole) {
    const bytes zeros(::smf::header_search_bytes * 8, 0);
    const filters::clean_result strict = filters::clean_song(zeros, filters::settings{});
    ASSERT_TRUE(strict.no_song);
    expect_same_run(filters::clean_song(zeros, with_repair(filters::settings{})), strict);

    ::smf::text_diagnostics diag;
    filters::run_context ctx(diag, with_repair(filters::settings{}));
    counted_source input(zeros);
    bytes output;
    ::smf::memory_sink sink(output);
    filters::memory_scratch scratch;
    try {
        filters::run_song(ctx, input, sink, scratch);
        ADD_FAILURE() << "a song of zeros was taken";
    } catch (const ::smf::run_failure& failure) {
        EXPECT_EQ(failure.kind, ::smf::defect::unknown_header);
    }
    EXPECT_LT(input.handed(), 2 * ::smf::header_search_bytes);
}

// The held report passes on every line in its order, progress among them,
// and once released holds nothing.
class recording final : public ::smf::diagnostics {
public:
    bool logging() const override { return true; }
    void log(std::string_view text) override { said += "log:" + std::string(text) + "|"; }
    void progress(std::string_view text) override { said += "progress:" + std::string(text) + "|"; }
    void report(std::string_view text) override { said += "report:" + std::string(text) + "|"; }
    void warning(::smf::defect, std::string_view text) override { said += "warning:" + std::string(text) + "|"; }
    void poll() override { said += "poll|"; }
    std::string said;
};

TEST(HeldDiagnostics, PassesOnEveryLineInItsOrder) {
    recording to;
    ::smf::held_diagnostics held(to);
    held.report("<<<<<  Pass 1  >>>>>\n");
    held.progress("\rReading - Track 01");
    held.log("a");
    held.log("b");
    held.warning(::smf::defect::unknown_chunk, "w");
    held.poll();
    EXPECT_EQ(to.said, "poll|");
    EXPECT_TRUE(held.warned(::smf::defect::unknown_chunk));
    EXPECT_FALSE(held.warned(::smf::defect::early_end_of_track));
    held.release();
    EXPECT_EQ(to.said, "poll|report:<<<<<  Pass 1  >>>>>\n|progress:\rReading - Track 01|log:ab|warning:w|");
    held.log("c");
    EXPECT_EQ(to.said.substr(to.said.size() - 6), "log:c|");
}

}  // namespace
