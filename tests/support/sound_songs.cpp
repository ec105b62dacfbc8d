/*
 * Makes random but repeatable songs as MIDI files, with pedals, parameter bursts, resets and track
 * layouts drawn from one seed. make settles the length and options first, since the track builders
 * read them from the members, then builds each track as events at absolute ticks, shuffles or
 * merges the tracks, and has at_times turn them into delta times. Every choice takes its number
 * from the same engine, so adding, removing or reordering a draw changes all that follows for a
 * seed. The builders also share the set of measures that already hold a GS Reset.
 */
#include "support/sound_songs.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "support/song_edit_support.h"

namespace kt {

namespace {

using track_events = std::vector<timed>;
using block = std::vector<item>;

constexpr std::uint32_t step = 120;      // a sixteenth at 480 ticks per quarter
constexpr std::uint32_t measure = 1920;  // 4/4
// A GS Reset in the middle of a song lies off the grid of every other event:
// at reset_offset after the start of a measure, its packets on the ticks after.
constexpr std::uint32_t reset_offset = 7;
constexpr int drum_channel = 9;

const bytes gs_reset_body = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

// What a parameter burst changes.
enum class parameter {
    volume,
    pan,
    expression,
    modulation,
    reverb,
    chorus,
    pressure,
    bend,
    hold,
    sostenuto,
    data_entry,
    reset_controllers,
    notes_off,
    sound_off,
    program,
};

// The LSB select is controller_msb - 1 in both families: 100 below 101, 98 below 99. `data` holds
// the values to choose from for controller 6.
struct rpn_choice {
    int controller_msb;  // 101 for RPN, 99 for NRPN
    int msb, lsb;
    std::vector<int> data;
};

// Good for one call of make: the traits and the used reset measures pile up in the members and are
// not cleared.
class song_maker {
public:
    explicit song_maker(std::uint32_t seed) : engine_(seed) {}

    sound_song make() {
        // Two to four measures, so end_ lies between 3840 and 7680 ticks. At least two are needed
        // for a measure after the first, where resets and the later volume of setup_track go.
        measures_ = 2 + below(3);
        end_ = static_cast<std::uint32_t>(measures_) * measure;
        // One draw splits the songs three ways: 0..71 stay as separate tracks, 72..85 become
        // format 0, and 86..99 try to mix two tracks into one.
        const int shape = below(100);
        const bool format_0 = shape >= 72 && shape < 86;
        const bool mixed = shape >= 86;

        // The member flags must be drawn before any track is built, because pedal_block,
        // add_gs_reset, conductor and note_track act on them.
        repedal_ = chance(30);
        packets_ = chance(30);
        conductor_reset_ = chance(25);
        track_resets_ = chance(25);
        const bool shared_notes = chance(20);
        const bool shared_controls = chance(15);
        const bool setup_played = chance(30);
        const bool setup_unplayed = chance(20);
        if (repedal_) trait("re-pedal");
        if (packets_) trait("GS Reset in packets");
        if (conductor_reset_) trait("GS Reset in the conductor");
        if (track_resets_) trait("GS Reset in a note track");

        // The channels that play, drums perhaps among them.
        std::vector<int> pool = {0, 1, 2, 3, 4, 5, 6, 7};
        shuffle(pool);
        const int melodic = 1 + below(3);
        // The first one to three channels of the shuffled pool play. The next entry,
        // pool[melodic], is therefore a channel without notes, and it can't be the drum channel,
        // which isn't in the pool.
        std::vector<int> played(pool.begin(), pool.begin() + melodic);
        if (chance(50)) played.push_back(drum_channel);
        const int unplayed = pool[static_cast<std::size_t>(melodic)];

        std::vector<track_events> tracks;
        // Runs parallel to `tracks`: each push to one needs a push to the other, or mix_two would
        // pair the wrong tracks.
        std::vector<bool> has_notes;
        for (const int c : played) {
            tracks.push_back(note_track(c, false));
            has_notes.push_back(true);
        }
        if (shared_notes) {
            trait("two note tracks on a channel");
            tracks.push_back(note_track(pick(played), true));
            has_notes.push_back(true);
        }
        if (shared_controls) {
            trait("a controller track for a played channel");
            tracks.push_back(controller_track(pick(played)));
            has_notes.push_back(false);
        }
        if (setup_played) {
            trait("set-up track for a played channel");
            tracks.push_back(setup_track(pick(played)));
            has_notes.push_back(false);
        }
        if (setup_unplayed) {
            trait("set-up track for an unplayed channel");
            tracks.push_back(setup_track(unplayed));
            has_notes.push_back(false);
        }
        // Shuffles indices rather than the tracks, so that the note flags can follow in the same
        // order.
        std::vector<std::size_t> order(tracks.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        shuffle(order);

        // The conductor stays in front of the shuffled tracks. It is built after them, so its
        // resets get the measures that the note tracks left free.
        std::vector<track_events> song = {conductor()};
        std::vector<bool> noted = {false};
        for (const std::size_t i : order) {
            song.push_back(std::move(tracks[i]));
            noted.push_back(has_notes[i]);
        }

        sound_song result;
        int format = 1;
        if (format_0) {
            trait("format 0");
            // Everything goes into one track, with the conductor's events leading at each tick so
            // that names, tempo and time signature come before the notes.
            song = {merged(song, true)};
            format = 0;
            // mix_two is called, and draws numbers, only for this shape. When it finds no pair the
            // song stays as it is and needs no split.
            result.needs_split = true;
        } else if (mixed && mix_two(song, noted)) {
            result.needs_split = true;
        }
        smf file(format, 480);
        for (const auto& t : song) file.track(at_times(t));
        result.file = file.bytes();
        result.traits = traits_;
        return result;
    }

private:
    // Gives 0 to n - 1; n must be above 0. The remainder is used instead of a standard
    // distribution because the standard fixes the numbers of mt19937 but not those of its
    // distributions.
    int below(int n) { return static_cast<int>(engine_() % static_cast<std::uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    // Not std::shuffle: its permutation is the library's choice, and a seed
    // must make the same song everywhere.
    template <typename T>
    void shuffle(std::vector<T>& v) {
        // Swaps each place, from the last down, with a random one at or before it. A vector of
        // fewer than two elements takes no draw.
        for (std::size_t i = v.size(); i > 1; --i)
            std::swap(v[i - 1], v[static_cast<std::size_t>(below(static_cast<int>(i)))]);
    }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        // `from` must not be empty, or below would divide by zero. The result refers into the
        // argument, so with a temporary vector it has to be used within the same expression.
        return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
    }
    std::uint8_t byte(int value) { return static_cast<std::uint8_t>(value); }
    void trait(const std::string& name) { traits_ += (traits_.empty() ? "" : ", ") + name; }

    // A free measure for a GS Reset off the grid, none when all are taken.
    bool reset_tick(std::uint32_t& tick) {
        std::vector<int> free;
        // Measure 0 is left out. The set is shared by the conductor and the note tracks, so two of
        // these resets don't fall in one measure; measure 1 gives tick 1920 + 7 = 1927. On false,
        // `tick` is unchanged.
        for (int m = 1; m < measures_; ++m)
            if (reset_measures_.count(m) == 0) free.push_back(m);
        if (free.empty()) return false;
        const int m = pick(free);
        reset_measures_.insert(m);
        tick = static_cast<std::uint32_t>(m) * measure + reset_offset;
        return true;
    }

    // A GS Reset, whole or (under the trait) in two or three parts on one
    // tick or on consecutive ones.
    void add_gs_reset(track_events& events, std::uint32_t tick) {
        // Even under the trait some resets stay whole, so both forms can meet in one song.
        if (!packets_ || chance(30)) {
            events.push_back({tick, sysex(gs_reset_body)});
            return;
        }
        // Cuts lie at 1 to 8 of the 10 bytes, so the first part isn't empty and the last has at
        // least two bytes, the F7 among them.
        std::vector<std::size_t> cuts = {static_cast<std::size_t>(1 + below(8))};
        if (chance(50)) cuts.push_back(static_cast<std::size_t>(1 + below(8)));
        std::sort(cuts.begin(), cuts.end());
        // Two equal cuts would make an empty packet. Cuts 3 and 7 give the parts 0..3, 3..7 and
        // 7..10; cuts 3 and 3 leave just two parts.
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        cuts.push_back(gs_reset_body.size());
        const bool spread = chance(50);
        std::size_t from = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            const bytes part(gs_reset_body.begin() + static_cast<std::ptrdiff_t>(from),
                             gs_reset_body.begin() + static_cast<std::ptrdiff_t>(cuts[i]));
            // When spread, parts from tick 1927 fall on 1927, 1928 and 1929, still between the
            // multiples of 120. At tick 0 they stay together, as the ticks after it would lie
            // behind the set-up events.
            const std::uint32_t at = spread && tick != 0 ? tick + static_cast<std::uint32_t>(i) : tick;
            events.push_back({at, i == 0 ? sysex(part) : f7_packet(part)});
            from = cuts[i];
        }
    }

    // Exclusives a GS module ignores or that change nothing of what the
    // model holds: another maker's, Roland's display, a GS parameter, an
    // F7 packet of its own, and one in packets.
    void add_other_exclusive(track_events& events, std::uint32_t tick) {
        switch (below(5)) {
            case 0: events.push_back({tick, sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})}); break;
            case 1:
                events.push_back({tick, sysex({0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 0x4B, 0x6C, 0x79, 0xF7})});
                break;
            case 2: events.push_back({tick, sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x04, 0x0B, 0xF7})}); break;
            case 3: events.push_back({tick, f7_packet({0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0xF7})}); break;
            default:
                // Both packets go on one tick, one right after the other. The stable sort later
                // keeps them in this order, with nothing of their track between them.
                events.push_back({tick, sysex({0x43, 0x10, 0x4C})});
                events.push_back({tick, f7_packet({0x00, 0x00, 0x7E, 0x00, 0xF7})});
                break;
        }
    }

    track_events conductor() {
        track_events e;
        e.push_back({0, text_meta(0x03, "song")});
        if (chance(50)) e.push_back({0, text_meta(0x02, "(c) kelvo")});
        if (chance(50)) e.push_back({0, text_meta(0x01, "for a GS module")});
        e.push_back({0, tempo(500000)});
        e.push_back({0, meta(0x58, {4, 2, 24, 8})});
        // A reset at tick 0 doesn't go through reset_tick and takes no measure from the later
        // ones.
        if (chance(50)) add_gs_reset(e, 0);
        if (chance(40)) add_other_exclusive(e, 0);
        for (int m = 0; m < measures_; ++m) {
            const auto start = static_cast<std::uint32_t>(m) * measure;
            if (m > 0) {
                if (chance(40)) e.push_back({start, tempo(chance(50) ? 500000 : 450000)});
                if (chance(30)) e.push_back({start, meta(0x58, {4, 2, 24, 8})});
            }
            if (chance(60)) e.push_back({start, text_meta(0x06, "part " + std::to_string(m + 1))});
            for (std::uint32_t t = start; t < start + measure; t += step) {
                if (chance(8)) e.push_back({t, text_meta(0x05, "la")});
                if (chance(3)) e.push_back({t, text_meta(0x01, "note")});
                if (chance(3)) add_other_exclusive(e, t);
            }
            // Reset ticks come between the grid's.
            if (m > 0 && conductor_reset_ && chance(60)) {
                std::uint32_t tick = 0;
                // The tick may lie in any free measure, before or after measure m, which is why
                // the track is sorted at the end.
                if (reset_tick(tick)) add_gs_reset(e, tick);
            }
        }
        sort_by_time(e);
        return e;
    }

    static void sort_by_time(track_events& e) {
        // Must be stable: at one tick the order of insertion carries meaning, as with a select
        // before its data entry or the packets of an exclusive.
        std::stable_sort(e.begin(), e.end(), [](const timed& a, const timed& b) { return a.time < b.time; });
    }

    // Both forms release the key; the second is a note-on of velocity 0.
    static item note_off(int channel, int key, bool as_note_on) { return as_note_on ? on(channel, key, 0) : off(channel, key); }

    std::vector<rpn_choice> rpn_choices(bool drums) {
        if (drums) {
            // The LSBs 36, 38 and 42 are also keys that note_track plays on the drum channel.
            return {{99, 0x18, 36, {64, 70}}, {99, 0x1A, 38, {127, 100}}, {99, 0x1C, 42, {0, 64}}};
        }
        return {{101, 0, 0, {2, 12}}, {101, 0, 1, {64, 60}}, {101, 0, 2, {64, 66}},
                {99, 1, 8, {64, 80}},  {99, 1, 0x20, {64, 40}}, {99, 1, 0x63, {64, 20}}};
    }

    // The order within the block matters: both select halves first, then the data entry they
    // direct. Two groups may pick the same parameter and so set it twice at one tick.
    block data_entry_block(int c, bool drums) {
        block b;
        const int groups = chance(25) ? 2 : 1;
        const auto choices = rpn_choices(drums);
        for (int g = 0; g < groups; ++g) {
            const rpn_choice& r = pick(choices);
            b.push_back(cc(c, r.controller_msb, r.msb));
            b.push_back(cc(c, r.controller_msb - 1, r.lsb));
            b.push_back(cc(c, 6, pick(r.data)));
            if (chance(30)) b.push_back(cc(c, 38, 0));
        }
        // The null selection that careful sequencers send after data entry.
        if (chance(30)) {
            b.push_back(cc(c, 101, 127));
            b.push_back(cc(c, 100, 127));
        }
        return b;
    }

    block program_block(int c, bool drums) {
        static const std::vector<int> drum_sets = {0, 8, 16, 24, 25, 32, 40, 48};
        block b;
        if (drums) {
            b.push_back(cc(c, 0, 0));
            b.push_back(program(c, pick(drum_sets)));
            return b;
        }
        // The bank select has to precede the program change, which takes the bank with it. The
        // repeated 0 in the list makes bank 0 come up half the time.
        b.push_back(cc(c, 0, pick(std::vector<int>{0, 0, 8, 16})));
        if (chance(50)) b.push_back(cc(c, 32, pick(std::vector<int>{0, 1, 2})));
        b.push_back(program(c, below(128)));
        return b;
    }

    // One value, or (at times) several at one tick.
    block values_of(int c, int controller, const std::vector<int>& pool) {
        // Values are drawn independently, so a burst of two or three can also repeat the same
        // value.
        block b;
        const int count = chance(30) ? 2 + below(2) : 1;
        for (int i = 0; i < count; ++i) b.push_back(cc(c, controller, pick(pool)));
        return b;
    }

    // `down` carries the pedal's position from one call to the next within a track, so that most
    // calls can make a real change.
    block pedal_block(int c, int controller, bool& down) {
        // Each list includes the value next to the threshold, 64 for on and 63 for off; the
        // repeated first values just come up more often.
        static const std::vector<int> on_values = {127, 127, 100, 64};
        static const std::vector<int> off_values = {0, 0, 63, 10};
        block b;
        if (repedal_ && chance(45)) {
            // Off and on again at one tick, or on and off.
            const bool off_first = chance(70);
            b.push_back(cc(c, controller, pick(off_first ? off_values : on_values)));
            b.push_back(cc(c, controller, pick(off_first ? on_values : off_values)));
            // The last of the two events decides: off then on leaves the pedal down, on then off
            // leaves it up, whatever it was before.
            down = off_first;
            return b;
        }
        // Mostly a change, at times a repeat.
        if (chance(80)) down = !down;
        b.push_back(cc(c, controller, pick(down ? on_values : off_values)));
        return b;
    }

    block parameter_block(parameter p, int c, bool drums, bool& hold, bool& sostenuto) {
        switch (p) {
            case parameter::volume: return values_of(c, 7, {100, 80, 64});
            case parameter::pan: return values_of(c, 10, {64, 32, 96, 63});
            case parameter::expression: return values_of(c, 11, {127, 96});
            case parameter::modulation: return values_of(c, 1, {0, 40});
            case parameter::reverb: return values_of(c, 91, {40, 80});
            case parameter::chorus: return values_of(c, 93, {0, 50});
            case parameter::pressure: {
                block b;
                const int count = chance(30) ? 2 : 1;
                for (int i = 0; i < count; ++i) b.push_back(kt::pressure(c, pick(std::vector<int>{0, 64, 100})));
                return b;
            }
            case parameter::bend: {
                block b;
                const int count = chance(30) ? 2 : 1;
                for (int i = 0; i < count; ++i) b.push_back(kt::bend(c, pick(std::vector<int>{8192, 4096, 10000})));
                return b;
            }
            case parameter::hold: return pedal_block(c, 64, hold);
            case parameter::sostenuto: return pedal_block(c, 66, sostenuto);
            case parameter::data_entry: return data_entry_block(c, drums);
            case parameter::reset_controllers:
                // Controller 121 releases the pedals, so the tracked positions follow; otherwise
                // the next "change" could send an off to a pedal already off.
                hold = sostenuto = false;
                return {cc(c, 121, 0)};
            case parameter::notes_off: return {cc(c, 123, 0)};
            case parameter::sound_off: return {cc(c, 120, 0)};
            case parameter::program: return program_block(c, drums);
        }
        // Each enumerator returns inside the switch; an empty block is left for any other value.
        return {};
    }

    // The parameter bursts of one tick: each parameter at most once, so
    // that the changes of one parameter at a tick stand together.
    void add_parameters(std::vector<block>& blocks, int c, bool drums, bool& hold, bool& sostenuto, int percent,
                        const std::vector<std::pair<parameter, int>>& weights) {
        if (!chance(percent)) return;
        std::set<parameter> used;
        const int count = chance(30) ? 2 : 1;
        // `weights` must not be empty, and its sum must be above 0 for below.
        int total = 0;
        for (const auto& w : weights) total += w.second;
        for (int i = 0; i < count; ++i) {
            // Walks the weights, taking each off r until r falls inside one. With 4, 3, 3, 2 the
            // total is 12; r = 5 passes the first, becomes 1, and 1 < 3 picks the second entry.
            int r = below(total);
            parameter p = weights.front().first;
            for (const auto& w : weights) {
                if (r < w.second) {
                    p = w.first;
                    break;
                }
                r -= w.second;
            }
            // A parameter drawn twice is skipped and not drawn again, so a count of 2 may give one
            // block.
            if (!used.insert(p).second) continue;
            blocks.push_back(parameter_block(p, c, drums, hold, sostenuto));
        }
    }

    std::vector<std::pair<parameter, int>> note_track_weights(bool drums, bool shared) {
        // A second note track gets no pedals, resets or program changes, which would reach into
        // the notes of the first track on that channel.
        if (shared) {
            return {{parameter::volume, 4}, {parameter::pan, 3}, {parameter::expression, 3}, {parameter::bend, 2}};
        }
        std::vector<std::pair<parameter, int>> w = {
            {parameter::volume, 4},     {parameter::pan, 3},        {parameter::expression, 4},
            {parameter::modulation, 2}, {parameter::reverb, 1},     {parameter::chorus, 1},
            {parameter::pressure, 2},   {parameter::data_entry, 2}, {parameter::reset_controllers, 1},
            {parameter::program, 1}};
        // The drum channel gets no bend and no pedals from its main track.
        if (!drums) {
            w.push_back({parameter::bend, 3});
            w.push_back({parameter::hold, 6});
            w.push_back({parameter::sostenuto, 3});
        }
        if (chance(20)) w.push_back({parameter::notes_off, 1});
        if (chance(10)) w.push_back({parameter::sound_off, 1});
        return w;
    }

    track_events note_track(int c, bool shared) {
        const bool drums = c == drum_channel;
        track_events e;
        e.push_back({0, text_meta(0x03, drums ? "drums" : "part")});
        if (chance(30)) e.push_back({0, text_meta(0x04, "instrument")});
        // The main track alone sets the program, and not in every song, so some channels play on
        // the module's default.
        if (!shared && chance(70)) {
            for (auto& i : program_block(c, drums)) e.push_back({0, std::move(i)});
        }
        bool hold = false;
        bool sostenuto = false;
        const auto weights = note_track_weights(drums, shared);
        static const std::vector<int> melodic_keys = {60, 62, 64, 65, 67};
        static const std::vector<int> drum_keys = {36, 38, 42, 46};
        // Pending note-offs by tick. Several can share one, hence the multimap.
        std::multimap<std::uint32_t, block> offs;
        // Goes on past end_ until the last note-off is out: a note at end_ - 120 of six steps ends
        // at end_ + 600. Lengths must be multiples of step, or t would pass over an entry and the
        // loop would not finish.
        for (std::uint32_t t = 0; t < end_ || !offs.empty(); t += step) {
            std::vector<block> blocks;
            // The map is sorted and earlier entries are gone, so those due now stand at the front.
            // erase returns the next one, which keeps the iterator valid.
            for (auto it = offs.begin(); it != offs.end() && it->first == t;) {
                blocks.push_back(std::move(it->second));
                it = offs.erase(it);
            }
            if (t < end_) {
                add_parameters(blocks, c, drums, hold, sostenuto, shared ? 30 : 40, weights);
                if (chance(45)) {
                    const int count = chance(30) ? 2 : 1;
                    for (int n = 0; n < count; ++n) {
                        const int key = pick(drums ? drum_keys : melodic_keys);
                        // Velocity runs from 1 to 127; 0 would make this a note-off.
                        blocks.push_back({on(c, key, 1 + below(127))});
                        // A few notes get no note-off at all.
                        if (chance(4)) continue;
                        const auto length = static_cast<std::uint32_t>(drums ? 1 : 1 + below(6)) * step;
                        offs.insert({t + length, {note_off(c, key, chance(50))}});
                    }
                }
                if (chance(3)) blocks.push_back({text_meta(0x05, "la")});
                if (chance(3)) blocks.push_back({text_meta(0x01, "cue")});
            }
            // Whole blocks change places while the items in a block keep theirs. A note-off and a
            // note-on of one tick can thus come in either order, but a select isn't parted from
            // its data entry.
            shuffle(blocks);
            for (auto& b : blocks)
                for (auto& i : b) e.push_back({t, std::move(i)});
        }
        // Lands on a step between 120 and 960, behind events already written for later ticks, so
        // the sort below is needed.
        if (chance(20)) add_other_exclusive(e, step * static_cast<std::uint32_t>(1 + below(8)));
        if (track_resets_ && chance(60)) {
            std::uint32_t tick = 0;
            if (reset_tick(tick)) add_gs_reset(e, tick);
        }
        sort_by_time(e);
        return e;
    }

    // Controllers for a channel that another track plays, at its own ticks.
    track_events controller_track(int c) {
        track_events e;
        e.push_back({0, text_meta(0x03, "controllers")});
        // Neither pedal is among the weights, so these two are here just for the call.
        bool hold = false;
        bool sostenuto = false;
        const std::vector<std::pair<parameter, int>> weights = {
            {parameter::volume, 4}, {parameter::pan, 3}, {parameter::expression, 3}, {parameter::bend, 2}};
        for (std::uint32_t t = 0; t < end_; t += step) {
            std::vector<block> blocks;
            add_parameters(blocks, c, c == drum_channel, hold, sostenuto, 30, weights);
            for (auto& b : blocks)
                for (auto& i : b) e.push_back({t, std::move(i)});
        }
        return e;
    }

    // What a song sets up for a channel before it plays: bank and program,
    // volume, pan, effects, at times a parameter, and a volume later on.
    track_events setup_track(int c) {
        const bool drums = c == drum_channel;
        track_events e;
        e.push_back({0, text_meta(0x03, "setup")});
        block b = program_block(c, drums);
        // Volumes run from 70 to 119. This and what follows goes after the program block, so bank
        // and program come first at tick 0.
        b.push_back(cc(c, 7, 70 + below(50)));
        b.push_back(cc(c, 10, below(128)));
        if (chance(50)) b.push_back(cc(c, 91, below(128)));
        if (chance(50)) b.push_back(cc(c, 93, below(128)));
        if (chance(30)) {
            for (auto& i : data_entry_block(c, drums)) b.push_back(std::move(i));
        }
        for (auto& i : b) e.push_back({0, std::move(i)});
        // The one event after tick 0, added last, so the track is in order without a sort. Tick
        // 1920 is inside every song.
        if (chance(40)) e.push_back({measure, cc(c, 7, 70 + below(50))});
        return e;
    }

    // The tracks in one, tick by tick: the first track's events of a tick
    // first when `first_leads`, the others' interleaved at random, each
    // track's own order kept.
    track_events merged(const std::vector<track_events>& tracks, bool first_leads) {
        // One read position per track. The tracks must already be sorted by time, as only the
        // event at each position is looked at.
        std::vector<std::size_t> at(tracks.size(), 0);
        track_events out;
        for (;;) {
            // Serves as the mark for "nothing left": when no track lowers it, all have been read
            // to the end.
            std::uint32_t tick = 0xFFFFFFFF;
            for (std::size_t t = 0; t < tracks.size(); ++t)
                if (at[t] < tracks[t].size()) tick = std::min(tick, tracks[t][at[t]].time);
            if (tick == 0xFFFFFFFF) break;
            const auto takes = [&](std::size_t t) { return at[t] < tracks[t].size() && tracks[t][at[t]].time == tick; };
            // Needs at least one track. Once this loop is through, track 0 has nothing left at
            // this tick and drops out of the random choice below.
            if (first_leads)
                while (takes(0)) out.push_back(tracks[0][at[0]++]);
            std::vector<std::size_t> ready;
            for (;;) {
                ready.clear();
                for (std::size_t t = 0; t < tracks.size(); ++t)
                    if (takes(t)) ready.push_back(t);
                if (ready.empty()) break;
                // Draws the track and not the event, so each track hands out its events in its own
                // order.
                const std::size_t t = pick(ready);
                out.push_back(tracks[t][at[t]++]);
            }
        }
        // Needed because the random interleaving can put another event between two changes of one
        // parameter.
        keep_bursts_together(out);
        return out;
    }

    // What -Fr merges at one tick, by channel: each controller it examines,
    // the RPN/NRPN family (selects and data entry go together), pressure,
    // bend; -1 for the rest.
    static int merge_key(const item& i) {
        const std::uint8_t status = i.data.front();
        if (status < 0x80 || status >= 0xF0) return -1;
        const int channel = status & 0x0F;
        switch (status & 0xF0) {
            case 0xB0: {
                const int controller = i.data[1];
                static const std::set<int> examined = {1, 5, 7, 10, 11, 64, 65, 66, 67, 91, 93};
                if (controller == 6 || controller == 38 || (controller >= 98 && controller <= 101))
                    return channel * 1000 + 200;
                return examined.count(controller) != 0 ? channel * 1000 + controller : -1;
            }
            case 0xD0: return channel * 1000 + 300;
            case 0xE0: return channel * 1000 + 400;
            default: return -1;
        }
    }

    // Events of several tracks on one channel brought into one track must
    // keep the changes of one parameter at a tick together, as each track
    // had them: a later one joins the earlier ones of its tick.
    static void keep_bursts_together(track_events& events) {
        track_events out;
        out.reserve(events.size());
        std::map<int, std::size_t> last_of;  // where a key was put last in `out`
        for (auto& e : events) {
            // Bursts don't reach across ticks. The last element of `out` tells the current tick,
            // since insertions happen among events of that same tick.
            if (out.empty() || out.back().time != e.time) last_of.clear();
            const int key = merge_key(e.what);
            const auto at = key < 0 ? last_of.end() : last_of.find(key);
            if (at == last_of.end()) {
                if (key >= 0) last_of[key] = out.size();
                out.push_back(std::move(e));
                continue;
            }
            const std::size_t place = at->second + 1;
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(place), std::move(e));
            // The insertion moved everything from `place` on by one, so the remembered positions
            // move too. In volume, pan, volume, pan, the second volume goes to 1 and pan's
            // position from 1 to 2, so the second pan lands at 3. The entry being extended lies
            // before `place` and is set separately.
            for (auto& [k, where] : last_of)
                if (where >= place) ++where;
            at->second = place;
        }
        events = std::move(out);
    }

    // Before mixing, a track holds events of one channel, so its first channel message speaks for
    // all of it. A track without any gives false and leaves `channel` alone.
    static bool channel_of_first(const track_events& t, int& channel) {
        for (const auto& e : t) {
            const std::uint8_t status = e.what.data.front();
            if (status >= 0x80 && status < 0xF0) {
                channel = status & 0x0F;
                return true;
            }
        }
        return false;
    }

    // Two tracks of other channels (both with notes, or both without) in
    // one, at the place of the first; false when there are none.
    bool mix_two(std::vector<track_events>& song, const std::vector<bool>& noted) {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        // Starts at 1 to keep the conductor out of the pairs. `noted` must have the same order as
        // `song`.
        for (std::size_t a = 1; a < song.size(); ++a) {
            for (std::size_t b = a + 1; b < song.size(); ++b) {
                int ca = 0;
                int cb = 0;
                if (noted[a] == noted[b] && channel_of_first(song[a], ca) && channel_of_first(song[b], cb) && ca != cb)
                    pairs.push_back({a, b});
            }
        }
        if (pairs.empty()) return false;
        const auto [a, b] = pick(pairs);
        // Merged into a new track before song[a] is overwritten, as both sources are still read
        // here.
        track_events mixed = merged({song[a], song[b]}, false);
        // A tempo change outside the first track, which -Sc moves there.
        if (chance(40)) {
            mixed.push_back({measure, tempo(500000)});
            // The stable sort places the tempo after the events that already stand at tick 1920.
            sort_by_time(mixed);
        }
        song[a] = std::move(mixed);
        // b is greater than a, so erasing it doesn't move the mixed track. From here on `noted` no
        // longer lines up with `song`; make doesn't read it again.
        song.erase(song.begin() + static_cast<std::ptrdiff_t>(b));
        trait("a track of two channels");
        return true;
    }

    // The single source of randomness; the C++ standard defines its sequence for a given seed.
    std::mt19937 engine_;
    int measures_ = 2;
    std::uint32_t end_ = 0;
    bool repedal_ = false;
    bool packets_ = false;
    bool conductor_reset_ = false;
    bool track_resets_ = false;
    std::set<int> reset_measures_;
    std::string traits_;
};

}  // namespace

// A fresh maker for each call, so the same seed gives the same bytes and traits whatever was made
// before.
sound_song make_sound_song(std::uint32_t seed) {
    sound_song song = song_maker(seed).make();
    song.seed = seed;
    return song;
}

}  // namespace kt
