// The damage the repair tests are made of is real: the clean songs are
// clean, and each kind of damage is a defect kelvo's strict reading meets
// (it refuses the song or warns), or, for a note-off taken out, leaves a
// note sounding at its track's end.  And the other strict reader, mido,
// refuses what it must.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "filters/song_run.h"
#include "support/damage.h"
#include "support/harness.h"
#include "support/mido_check.h"
#include "support/smf_builder.h"
#include "support/smf_events.h"

namespace {

using kt::bytes;
using kt::damage_kind;

constexpr std::uint32_t seeds = 20;

TEST(damage, SongsAreCleanOfOneTempoAndAFixedPoint) {
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        const filters::clean_result r = filters::clean_song(kt::damageable_song(seed), {});
        ASSERT_EQ(r.status, 0) << "seed " << seed << ": " << r.messages;
        EXPECT_EQ(r.messages, "") << "seed " << seed;
        const filters::clean_result again = filters::clean_song(r.song, {});
        EXPECT_TRUE(again.song == r.song) << "seed " << seed;
        int tempos = 0;
        const kt::smf_song song = kt::read_smf(r.song);
        for (const auto& track : song.tracks) {
            for (const kt::smf_event& e : track) tempos += e.is_meta(0x51) ? 1 : 0;
        }
        EXPECT_EQ(tempos, 1) << "seed " << seed;
    }
}

bool leaves_a_note_sounding(const bytes& song, int track) {
    std::set<int> sounding;
    const kt::smf_song events = kt::read_smf(song);
    for (const kt::smf_event& e : events.tracks[static_cast<std::size_t>(track - 1)]) {
        const int kind = e.data[0] & 0xF0;
        if (kind != 0x80 && kind != 0x90) continue;
        const int key = e.channel() << 8 | e.data[1];
        if (kind == 0x90 && e.data[2] != 0) {
            sounding.insert(key);
        } else {
            sounding.erase(key);
        }
    }
    return !sounding.empty();
}

class damage_kinds : public testing::TestWithParam<damage_kind> {};

TEST_P(damage_kinds, IsADefectTheStrictReadingMeets) {
    const damage_kind kind = GetParam();
    std::uint32_t damaged = 0;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        const bytes clean = filters::clean_song(kt::damageable_song(seed), {}).song;
        std::mt19937 random(seed);
        const std::optional<kt::damage> d = kt::damage_song(clean, kind, random);
        if (!d) continue;
        ++damaged;
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + d->what);
        EXPECT_LT(d->first_byte, d->song.size() + 1);
        EXPECT_LE(d->first_byte, d->end_byte);
        EXPECT_LE(d->first_tick, d->last_tick);
        if (kind == damage_kind::missing_note_off) {
            EXPECT_TRUE(leaves_a_note_sounding(d->song, d->track));
            EXPECT_FALSE(leaves_a_note_sounding(clean, d->track));
            continue;
        }
        const filters::clean_result r = filters::clean_song(d->song, {});
        EXPECT_TRUE(r.status != 0 || !r.messages.empty()) << "kelvo takes the damaged song as it is";
    }
    EXPECT_GE(damaged, seeds * 3 / 4);
}

// The read-back by mido can fail: a velocity of 81H, which the repair
// masks, it refuses; the clean song it takes.
TEST(damage, MidoRefusesADataByteOf80HOrAbove) {
    const std::string missing = kt::mido_missing();
    if (!missing.empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    const bytes clean = filters::clean_song(kt::damageable_song(1), {}).song;
    std::mt19937 random(1);
    const std::optional<kt::damage> d = kt::damage_song(clean, damage_kind::data_byte, random);
    ASSERT_TRUE(d.has_value());
    kt::sandbox box;
    box.write("clean.mid", clean);
    box.write("damaged.mid", d->song);
    EXPECT_EQ(kt::mido_fault(box, {"clean.mid"}), "");
    EXPECT_NE(kt::mido_fault(box, {"clean.mid", "damaged.mid"}).find("data byte must be in range 0..127"),
              std::string::npos);
}

std::string kind_name(const testing::TestParamInfo<damage_kind>& param) { return std::string(kt::name_of(param.param)); }

INSTANTIATE_TEST_SUITE_P(every_kind, damage_kinds, testing::ValuesIn(kt::every_damage_kind), kind_name);

}  // namespace
