// --repair gives back the song a defect hid.  For many seeds and every kind
// of damage (support/damage.h), a clean song (damageable_song, as kelvo
// writes it) gets one defect at a random place; cleaned with --repair it
// must keep every event of the clean song outside the defect's
// neighbourhood, at its tick in its track and in its order, add nothing
// else, and read back strictly: kelvo without --repair takes it with no
// message (an SMPTE song's beat changes aside, below), gives the same bytes
// and, with --repair, mends nothing more;
// mido reads it without an error or a warning.
//
// The neighbourhood, by kind of damage:
// - running status after a meta event or an exclusive, a data byte given
//   bit 7 where no status fits, a text that declares fewer bytes than it
//   holds, a chunk length too short or too long, a header that counts more
//   tracks than there are, junk before "MThd", a stray F8 or F4: nothing;
//   every event comes back as it was.
// - a time signature of 2 bytes: that event, which comes back with the
//   default clocks and 32nds (18H, 08H).
// - a message cut short by the status of the event after it: that message,
//   which is gone.
// - a file cut short inside an event of its last track: that event and
//   every one after it in the track; in their place, each note the kept
//   events leave sounding gets its note-off (in the order of channel, then
//   key), all at one tick between that of the last whole event and that of
//   the event cut, and the end-of-track closes the track at the last event.
// - an SMPTE division: every tempo event; the others keep their time in
//   seconds (ticks, division and the one tempo of the mended song against
//   those of the clean song, in exact integers), and the mended song holds
//   one tempo event, first in the first track.  A quarter of the mended song
//   lasts 1 s (1.001 s), not the clean song's tempo, so a time signature
//   that stood on a measure of the clean song may stand off one of the
//   mended song: then it reads back with "odd location: BEAT CHANGE", and
//   that warning alone is taken, when the run with --repair gave it too.
// - a note-off taken out: that note-off, and in its place one note-off of
//   the same key at the track's end, before the end-of-track.
// Note-offs are compared as note-ons of velocity 0, the form kelvo writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filters/song_run.h"
#include "smf/repairs.h"
#include "support/damage.h"
#include "support/generated_song.h"
#include "support/harness.h"
#include "support/mido_check.h"
#include "support/smf_builder.h"
#include "support/smf_events.h"

namespace {

using kt::bytes;
using kt::damage_kind;
using smf::repair;
using track_events = std::vector<kt::smf_event>;

// Songs of the repair tests' own (damageable_song), and after them some of
// the benchmark generator's (F7 packets, GS exclusives, tempo changes, and
// running status wherever a channel message follows another).
constexpr std::uint32_t seeds = 40;
constexpr std::uint32_t generated_seeds = 8;

// The repairs a kind of damage may be told as; the first must be.
std::vector<repair> repairs_for(damage_kind kind) {
    switch (kind) {
        case damage_kind::running_status: return {repair::running_status};
        case damage_kind::data_byte: return {repair::data_byte};
        case damage_kind::interrupted_message: return {repair::interrupted_message};
        case damage_kind::short_time_signature: return {repair::meta_length};
        case damage_kind::short_text: return {repair::meta_length};
        case damage_kind::chunk_too_short: return {repair::chunk_length};
        case damage_kind::chunk_too_long: return {repair::chunk_length};
        case damage_kind::cut_short: return {repair::cut_short, repair::chunk_length, repair::sounding_notes};
        case damage_kind::missing_tracks: return {repair::track_count};
        case damage_kind::leading_junk: return {repair::leading_bytes};
        case damage_kind::stray_system_byte: return {repair::stray_status};
        case damage_kind::smpte_division: return {repair::smpte_division};
        case damage_kind::missing_note_off: return {repair::sounding_notes};
    }
    return {};
}

filters::settings with_repair() {
    filters::settings s;
    s.repair = true;
    return s;
}

bool is_note_off(const bytes& data) {
    return data.size() == 3 && ((data[0] & 0xF0) == 0x80 || ((data[0] & 0xF0) == 0x90 && data[2] == 0));
}

bool is_tempo(const kt::smf_event& e) { return e.data.size() >= 2 && e.data[0] == 0xFF && e.data[1] == 0x51; }

kt::smf_song normalized(kt::smf_song song) {
    for (track_events& track : song.tracks) {
        for (kt::smf_event& e : track) {
            if (is_note_off(e.data)) e.data = {static_cast<std::uint8_t>(0x90 | (e.data[0] & 0x0F)), e.data[1], 0};
        }
    }
    return song;
}

kt::smf_event note_off(int key_of_channel, std::uint32_t time) {
    return {time, {static_cast<std::uint8_t>(0x90 | (key_of_channel >> 8)), static_cast<std::uint8_t>(key_of_channel), 0}};
}

// The keys (channel << 8 | key) whose last note event among `events` is a
// note-on, in the order of channel, then key.
std::set<int> sounding(const track_events& events) {
    std::set<int> keys;
    for (const kt::smf_event& e : events) {
        if (e.data.size() != 3 || ((e.data[0] & 0xF0) != 0x90 && (e.data[0] & 0xF0) != 0x80)) continue;
        const int key = (e.data[0] & 0x0F) << 8 | e.data[1];
        if (is_note_off(e.data)) {
            keys.erase(key);
        } else {
            keys.insert(key);
        }
    }
    return keys;
}

std::string shown(const kt::smf_event& e) { return std::to_string(e.time) + ": " + kt::hex(e.data); }

// Where two tracks part, or empty when they do not.
std::string parting(const track_events& expected, const track_events& got) {
    std::size_t i = 0;
    while (i < expected.size() && i < got.size() && expected[i] == got[i]) ++i;
    if (i == expected.size() && i == got.size()) return "";
    std::ostringstream out;
    out << "event " << i << ": expected " << (i < expected.size() ? shown(expected[i]) : "(none)") << ", got "
        << (i < got.size() ? shown(got[i]) : "(none)");
    return out.str();
}

// The events the mended song must hold, the SMPTE and cut cases aside.
kt::smf_song expected_song(kt::smf_song clean, const kt::damage& d) {
    if (d.track == 0 || !d.event) return clean;
    track_events& track = clean.tracks[static_cast<std::size_t>(d.track - 1)];
    const auto at = track.begin() + static_cast<std::ptrdiff_t>(*d.event);
    switch (d.kind) {
        case damage_kind::short_time_signature:
            at->data = {0xFF, 0x58, 0x04, at->data[3], at->data[4], 0x18, 0x08};
            break;
        case damage_kind::interrupted_message: track.erase(at); break;
        case damage_kind::missing_note_off: {
            const int key = (at->data[0] & 0x0F) << 8 | at->data[1];
            track.erase(at);
            track.insert(track.end() - 1, note_off(key, track.back().time));
            break;
        }
        default: break;
    }
    return clean;
}

// A cut last track: the kept head exactly, then the released notes at one
// tick within the cut's ticks, then the end-of-track at the last event (at
// the time reached, when nothing was released).
std::string check_cut_track(const track_events& clean, const track_events& got, const kt::damage& d) {
    const track_events head(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(*d.event));
    const std::set<int> keys = sounding(head);
    if (got.size() != head.size() + keys.size() + 1) {
        return "the cut track has " + std::to_string(got.size()) + " events, not " + std::to_string(head.size()) +
               " kept, " + std::to_string(keys.size()) + " released and its end-of-track";
    }
    const track_events got_head(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(head.size()));
    if (const std::string part = parting(head, got_head); !part.empty()) return "the cut track's kept events: " + part;
    const std::uint32_t end = got[head.size()].time;
    const std::uint32_t earliest = std::max(d.first_tick, head.empty() ? 0 : head.back().time);
    if (end < earliest || end > d.last_tick) {
        return "the cut track ends at tick " + std::to_string(end) + ", outside " + std::to_string(earliest) +
               " to " + std::to_string(d.last_tick);
    }
    track_events tail;
    for (const int key : keys) tail.push_back(note_off(key, end));
    tail.push_back({end, {0xFF, 0x2F, 0x00}});
    const track_events got_tail(got.begin() + static_cast<std::ptrdiff_t>(head.size()), got.end());
    if (const std::string part = parting(tail, got_tail); !part.empty()) return "the cut track's end: " + part;
    return "";
}

// Every event but the tempos at the same time in seconds: a tick of the
// clean song lasts tempo / division, one of the mended song its own.
std::string check_smpte(const kt::smf_song& clean, const kt::smf_song& got) {
    const auto only_tempo = [](const kt::smf_song& song) -> std::optional<std::uint64_t> {
        std::optional<std::uint64_t> tempo;
        for (const track_events& track : song.tracks) {
            for (const kt::smf_event& e : track) {
                if (!is_tempo(e)) continue;
                if (tempo || e.data.size() != 6) return std::nullopt;
                tempo = std::uint64_t{e.data[3]} << 16 | std::uint64_t{e.data[4]} << 8 | e.data[5];
            }
        }
        return tempo;
    };
    if ((got.division & 0x8000) != 0) return "the division is still SMPTE";
    if (got.tracks.empty() || got.tracks[0].empty() || !is_tempo(got.tracks[0][0]) || got.tracks[0][0].time != 0) {
        return "the mended song does not begin with its tempo";
    }
    const std::optional<std::uint64_t> clean_tempo = only_tempo(clean);
    const std::optional<std::uint64_t> got_tempo = only_tempo(got);
    if (!clean_tempo || !got_tempo) return "not one tempo event in each song";
    const std::uint64_t clean_division = static_cast<std::uint64_t>(clean.division);
    const std::uint64_t got_division = static_cast<std::uint64_t>(got.division);
    for (std::size_t t = 0; t < clean.tracks.size(); ++t) {
        track_events a;
        track_events b;
        std::copy_if(clean.tracks[t].begin(), clean.tracks[t].end(), std::back_inserter(a),
                     [](const kt::smf_event& e) { return !is_tempo(e); });
        std::copy_if(got.tracks[t].begin(), got.tracks[t].end(), std::back_inserter(b),
                     [](const kt::smf_event& e) { return !is_tempo(e); });
        if (a.size() != b.size()) {
            return "track " + std::to_string(t + 1) + " has " + std::to_string(b.size()) + " events, not " +
                   std::to_string(a.size());
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            const bool same_time = a[i].time * *clean_tempo * got_division == b[i].time * *got_tempo * clean_division;
            if (a[i].data != b[i].data || !same_time) {
                return "track " + std::to_string(t + 1) + ", event " + std::to_string(i) + ": expected " +
                       shown(a[i]) + " at " + std::to_string(clean.division) + " ticks a quarter and " +
                       std::to_string(*clean_tempo) + " us, got " + shown(b[i]) + " at " +
                       std::to_string(got.division) + " and " + std::to_string(*got_tempo) + " us";
            }
        }
    }
    return "";
}

// What is wrong with the mended song against the clean one; empty if nothing.
std::string check_events(const bytes& clean_bytes, const bytes& mended_bytes, const kt::damage& d) {
    kt::smf_song clean;
    kt::smf_song got;
    try {
        clean = normalized(kt::read_smf(clean_bytes));
        got = normalized(kt::read_smf(mended_bytes));
    } catch (const std::exception& e) {
        return std::string("the events do not read back: ") + e.what();
    }
    if (got.format != clean.format) return "format " + std::to_string(got.format);
    if (got.tracks.size() != clean.tracks.size()) return std::to_string(got.tracks.size()) + " tracks";
    if (d.kind == damage_kind::smpte_division) return check_smpte(clean, got);
    if (got.division != clean.division) return "division " + std::to_string(got.division);
    const kt::smf_song expected = expected_song(clean, d);
    for (std::size_t t = 0; t < expected.tracks.size(); ++t) {
        std::string part;
        if (d.kind == damage_kind::cut_short && static_cast<int>(t + 1) == d.track) {
            part = check_cut_track(clean.tracks[t], got.tracks[t], d);
        } else {
            part = parting(expected.tracks[t], got.tracks[t]);
        }
        if (!part.empty()) return "track " + std::to_string(t + 1) + ", " + part;
    }
    return "";
}

std::string counts_shown(const smf::repair_counts& counts) {
    std::string text;
    for (std::size_t i = 0; i < smf::repair_kind_count; ++i) {
        if (counts.of[i] != 0) text += " " + std::string(smf::repair_names[i]) + "=" + std::to_string(counts.of[i]);
    }
    return text.empty() ? " (none)" : text;
}

// The damaged bytes and 16 either side, for a failure's report.
std::string around(const kt::damage& d) {
    const std::size_t from = d.first_byte > 16 ? d.first_byte - 16 : 0;
    const std::size_t to = std::min(d.song.size(), d.end_byte + 16);
    return "bytes " + std::to_string(d.first_byte) + " to " + std::to_string(d.end_byte) + " damaged; from " +
           std::to_string(from) + ": " + kt::hex(bytes(d.song.begin() + static_cast<std::ptrdiff_t>(from),
                                                        d.song.begin() + static_cast<std::ptrdiff_t>(to)));
}

// The clean song: the generator's song as kelvo writes it, a fixed point.
bytes clean_song_of(std::uint32_t seed) {
    const bytes made = seed <= seeds ? kt::damageable_song(seed)
                                     : kt::generated_song(3000 + 700 * (seed - seeds), 3 + static_cast<int>(seed % 5));
    const filters::clean_result r = filters::clean_song(made, {});
    EXPECT_EQ(r.status, 0) << r.messages;
    EXPECT_EQ(r.messages, "");
    return r.song;
}

// The read-back of an SMPTE song mended may warn of time signatures off
// the new measures, and of nothing else: as the run with --repair did, after
// its repair lines.
bool only_its_beat_changes(const std::string& again, const std::string& repaired) {
    std::istringstream lines(again);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.find(": warning: odd location: BEAT CHANGE") == std::string::npos) return false;
    }
    return repaired.size() >= again.size() && repaired.compare(repaired.size() - again.size(), again.size(), again) == 0;
}

// What is wrong with the run with --repair on the damaged song; empty if
// nothing.
std::vector<std::string> faults_of(const bytes& clean, const kt::damage& d, const filters::clean_result& r) {
    std::vector<std::string> faults;
    if (r.status != 0) return {"status " + std::to_string(r.status)};
    const std::vector<repair> told = repairs_for(d.kind);
    if (r.repairs[told[0]] == 0) faults.push_back("no " + std::string(smf::name_of(told[0])) + " told");
    for (std::size_t i = 0; i < smf::repair_kind_count; ++i) {
        const bool allowed = std::find(told.begin(), told.end(), static_cast<repair>(i)) != told.end();
        if (!allowed && r.repairs.of[i] != 0) faults.push_back("a repair of another kind:" + counts_shown(r.repairs));
    }
    if (const std::string wrong = check_events(clean, r.song, d); !wrong.empty()) faults.push_back(wrong);
    const filters::clean_result again = filters::clean_song(r.song, {});
    if (again.status != 0) {
        faults.push_back("read back with status " + std::to_string(again.status) + ": " + again.messages);
    } else if (!again.messages.empty() &&
               !(d.kind == damage_kind::smpte_division && only_its_beat_changes(again.messages, r.messages))) {
        faults.push_back("read back with: " + again.messages);
    }
    if (again.status == 0 && again.song != r.song) faults.push_back("a run without --repair changes the mended song");
    const filters::clean_result mended_again = filters::clean_song(r.song, with_repair());
    if (mended_again.repairs.total() != 0) faults.push_back("mended again:" + counts_shown(mended_again.repairs));
    if (mended_again.song != r.song) faults.push_back("a second run with --repair changes the mended song");
    return faults;
}

class repair_property : public testing::TestWithParam<damage_kind> {};

TEST_P(repair_property, KeepsEveryEventOutsideTheDamageAndReadsBackStrictly) {
    const damage_kind kind = GetParam();
    const std::string mido_missing = kt::mido_missing();
    if (!mido_missing.empty() && std::getenv("CI") != nullptr) FAIL() << mido_missing;
    kt::sandbox box;
    std::vector<std::string> written;
    std::uint32_t damaged = 0;
    for (std::uint32_t seed = 1; seed <= seeds + generated_seeds; ++seed) {
        const bytes clean = clean_song_of(seed);
        std::mt19937 random(seed * 1000 + static_cast<std::uint32_t>(kind));
        const std::optional<kt::damage> d = kt::damage_song(clean, kind, random);
        if (!d) continue;
        ++damaged;
        const std::string what = "seed " + std::to_string(seed) + ": " + d->what + "; " + around(*d);
        const filters::clean_result r = filters::clean_song(d->song, with_repair());
        if (r.status == 0) {
            written.push_back(std::string(kt::name_of(kind)) + "-" + std::to_string(seed) + ".mid");
            box.write(written.back(), r.song);
        }
        for (const std::string& fault : faults_of(clean, *d, r)) ADD_FAILURE() << what << "\n" << fault << "\n" << r.messages;
    }
    // Every kind finds its place in most songs (an SMPTE division only in
    // the songs of one tempo).
    EXPECT_GE(damaged, seeds * 3 / 4);
    if (mido_missing.empty()) {
        EXPECT_EQ(kt::mido_fault(box, written), "");
    }
    if (!mido_missing.empty()) GTEST_SKIP() << mido_missing;
}

std::string kind_name(const testing::TestParamInfo<damage_kind>& param) { return std::string(kt::name_of(param.param)); }

INSTANTIATE_TEST_SUITE_P(every_damage, repair_property, testing::ValuesIn(kt::every_damage_kind), kind_name);

}  // namespace
