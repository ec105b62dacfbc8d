// --repair costs a song that needs no mending nothing but time: the run
// held back and then let stand gives the bytes, the log, the messages and
// the counts of the run without it, for every shape of run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/song_run.h"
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
