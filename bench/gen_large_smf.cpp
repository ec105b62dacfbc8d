// kelvo_gen_large_smf [--drums] FILE BYTES [TRACKS]
//
// Writes a large format-1 Standard MIDI File of about BYTES bytes for timing
// kelvo.  The file is clean (kelvo copies it without a warning), valid for
// every filter (one channel per track, tempo and time signatures only in the
// first track, every note-on released later by its own key), and the same
// for the same arguments.
//
// A song (the default): a conductor track, a set-up track of exclusives
// without notes (when TRACKS is 3 or more), and parts, each on one channel
// (channel 10 every 16th part); TRACKS defaults to 64.  Besides the notes the
// parts carry what the clean-up filters act on, in the proportions of a
// sequenced GS song: controllers and pitch bends re-sent at one tick and
// later with the same value, pan 63, hold pedal values 0x40 and 0x7F,
// channel pressure, RPN and NRPN selects with their data entries, GS and
// other exclusives, a few exclusives continued in F7 packets, text, lyric and
// marker events at all times, and a name at tick 0 in every track.  Measure
// 2 holds no note and no exclusive, so that it can be cut.
//
// --drums: a conductor track and TRACKS-1 long drum tracks on channel 10
// (TRACKS defaults to 2), dense with what the drum processing has to sort
// out: rolls that strike a key again before its release, zero-length notes,
// ticks that carry dozens of events, long notes whose release lies bars
// away, and now and then a key held to the end of the song.  Their releases
// are note-offs (8n) rather than note-ons of velocity 0.
//
// Layout (big-endian): "MThd" 00 00 00 06 00 01 <u16 tracks> 01 E0 (480
// ticks per quarter); each track "MTrk" <u32 length> <events> 00 FF 2F 00.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "smf_bytes.h"

namespace {

using namespace kelvo_tools;

constexpr int division = 480;
constexpr int step = division / 4;  // sixteenth notes: a one-byte delta time
constexpr int steps_per_bar = 16;   // 4/4
constexpr int bar = step * steps_per_bar;
constexpr int music_start = 2 * bar;  // measure 1 sets up, measure 2 is empty
constexpr int drum_channel = 9;

// xorshift64*: small, fast, and the same sequence on every platform (the
// standard distributions are not).
class random_source {
public:
    explicit random_source(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint32_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
    }
    int below(int limit) { return static_cast<int>(next() % static_cast<std::uint32_t>(limit)); }
    bool chance(int per_thousand) { return below(1000) < per_thousand; }

private:
    std::uint64_t state_;
};

// Events may be added out of order (a release is known long before it is
// due); they wait in a queue until `advance` moves past their time, and leave
// it in time order, those added first first at the same tick.  Channel
// messages are written with running status; meta and exclusive events
// cancel it, as most sequencers treat them.
class track_data {
public:
    void channel(int tick, int status, int data1, int data2) {
        const bool one_data_byte = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0;
        if (one_data_byte) {
            add(tick, {u8(status), u8(data1)});
        } else {
            add(tick, {u8(status), u8(data1), u8(data2)});
        }
    }
    void meta(int tick, int type, const byte_vector& data) { add(tick, meta_event(type, data)); }
    void text(int tick, int type, const std::string& words) {
        meta(tick, type, byte_vector(words.begin(), words.end()));
    }
    void exclusive(int tick, const byte_vector& data) { add(tick, exclusive_event(data)); }
    void f7_packet(int tick, const byte_vector& data) {
        byte_vector body{0xF7};
        put_varlen(body, static_cast<std::uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        add(tick, std::move(body));
    }

    // Writes out every queued event up to and including `tick`.
    void advance(int tick) {
        while (!queue_.empty() && queue_.top().tick <= tick) {
            const event& e = queue_.top();
            put_event(bytes_, running_status_, static_cast<std::uint32_t>(e.tick - last_tick_), e.body);
            last_tick_ = e.tick;
            queue_.pop();
        }
    }

    // The chunk, closed by an end-of-track event at the last event.
    byte_vector chunk() {
        advance(std::numeric_limits<int>::max());
        bytes_.push_back(0x00);
        bytes_.push_back(0xFF);
        bytes_.push_back(0x2F);
        bytes_.push_back(0x00);
        byte_vector out;
        put_chunk_head(out, "MTrk", static_cast<std::uint32_t>(bytes_.size()));
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        return out;
    }
    std::size_t size() const { return bytes_.size(); }
    int last_tick() const { return last_tick_; }
    // The time of the latest event added so far, written out or not.
    int latest_tick() const { return latest_tick_; }

private:
    struct event {
        int tick;
        std::uint64_t order;
        byte_vector body;  // status byte first
        bool operator>(const event& other) const {
            return tick != other.tick ? tick > other.tick : order > other.order;
        }
    };
    void add(int tick, byte_vector body) {
        latest_tick_ = std::max(latest_tick_, tick);
        queue_.push(event{tick, next_order_++, std::move(body)});
    }

    std::priority_queue<event, std::vector<event>, std::greater<event>> queue_;
    std::uint64_t next_order_ = 0;
    byte_vector bytes_;
    int last_tick_ = 0;
    int latest_tick_ = 0;
    int running_status_ = 0;
};

// Notes of one channel, each released by its own key.  A key is struck again
// before its release only where the caller asks for it (a roll); any other
// strike on a key still sounding is left out, so that the releases pair up
// as intended.
class player {
public:
    player(track_data& t, int channel, bool note_off_status)
        : t_(t), channel_(channel), note_off_status_(note_off_status) {}

    // `gate` 0 makes a zero-length note: the release at the strike's tick.
    void strike(int tick, int key, int velocity, int gate, bool overlap = false) {
        if (!overlap && release_[key] > tick) return;
        t_.channel(tick, 0x90 | channel_, key, velocity);
        release(tick + gate, key);
        release_[key] = std::max(release_[key], tick + gate);
    }

    // A note held until `release_held`; the key is not struck meanwhile.
    void hold(int tick, int key, int velocity) {
        if (release_[key] > tick) return;
        t_.channel(tick, 0x90 | channel_, key, velocity);
        release_[key] = std::numeric_limits<int>::max();
        held_.push_back(key);
    }
    void release_held(int tick) {
        for (const int key : held_) release(tick, key);
        held_.clear();
    }

private:
    void release(int tick, int key) {
        if (note_off_status_) {
            t_.channel(tick, 0x80 | channel_, key, 0x40);
        } else {
            t_.channel(tick, 0x90 | channel_, key, 0);
        }
    }

    track_data& t_;
    int channel_;
    bool note_off_status_;
    int release_[128] = {};
    std::vector<int> held_;
};

// GS numbers its part blocks 1..9 for channels 1..9, 0 for the rhythm
// channel 10, and A..F for channels 11..16.
int gs_part_block(int channel) {
    if (channel == drum_channel) return 0;
    return channel < drum_channel ? channel + 1 : channel;
}

const byte_vector gs_reset{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

// A Yamaha XG part parameter: not a GS exclusive.
byte_vector xg_part_parameter(int channel, int address, int value) {
    return {0x43, 0x10, 0x4C, 0x08, u8(channel), u8(address), u8(value), 0xF7};
}

void tempo(track_data& t, int tick, int usec) { t.meta(tick, 0x51, {u8(usec >> 16), u8(usec >> 8), u8(usec)}); }

void four_four(track_data& t, int tick) { t.meta(tick, 0x58, {0x04, 0x02, 0x18, 0x08}); }

// Tempo and time signatures, as a sequencer saves them: a drift every 4
// bars, now and then the same tempo again or two tempos at one tick, and
// the time signature repeated at every 32nd bar; a marker per section.
track_data conductor(int end_tick) {
    track_data t;
    t.text(0, 0x03, "large benchmark song");
    t.text(0, 0x02, "(c) kelvo benchmark");
    t.text(0, 0x01, "generated for timing");
    tempo(t, 0, 500000);  // 120 BPM
    four_four(t, 0);
    t.meta(0, 0x59, {0x00, 0x00});  // C major
    t.text(bar, 0x01, "count-in");
    for (int tick = music_start, index = 0; tick < end_tick; tick += 4 * bar, ++index) {
        const int usec = 500000 + ((index % 8) - 4) * 5000;
        tempo(t, tick, usec);
        if (index % 5 == 2) tempo(t, tick, usec + 2500);    // redrawn at once
        if (index % 3 == 1) tempo(t, tick + bar, usec);     // the same again
        if (index % 8 == 0) four_four(t, tick);
        if (index % 4 == 0) t.text(tick, 0x06, "Section " + std::to_string(index / 4 + 1));
        if (index % 16 == 3) t.text(tick + step, 0x01, "comment " + std::to_string(index));
    }
    return t;
}

// System set-up in exclusives and nothing else, all in measure 1: GS and
// universal messages, other makers' messages, and one of them continued in
// an F7 packet.
track_data set_up_track() {
    track_data t;
    t.text(0, 0x03, "System set-up");
    t.text(0, 0x01, "GS reset and system effects");
    t.exclusive(0, gs_reset);
    t.exclusive(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});                   // GM system on
    t.exclusive(60, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});  // XG system on
    t.exclusive(120, gs_data_set(0x40, 0x00, 0x04, 127));             // master volume
    t.exclusive(130, gs_data_set(0x40, 0x01, 0x30, 4));               // reverb macro
    t.exclusive(140, gs_data_set(0x40, 0x01, 0x38, 2));               // chorus macro
    t.exclusive(150, {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7});     // universal master volume
    t.exclusive(160, {0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x01, 0x02, 0x6D, 0xF7});  // another Roland model
    t.exclusive(200, {0x43, 0x10, 0x4C, 0x02, 0x01, 0x00});           // XG reverb type, continued:
    t.f7_packet(200, {0x01, 0x10, 0xF7});
    for (int channel = 0; channel < 16; ++channel) {
        t.exclusive(240 + channel * 10, gs_data_set(0x40, 0x10 | gs_part_block(channel), 0x15,
                                                    channel == drum_channel ? 1 : 0));  // rhythm mode
    }
    return t;
}

// Measure 1 of a part: name, part exclusives, bank and program, the mixer
// controllers (some sent twice), and the pitch-bend range through RPN.
// Gives back the part's volume.
int set_up_part(track_data& t, random_source& random, int track_number, int channel) {
    const int control = 0xB0 | channel;
    const bool drums = channel == drum_channel;
    t.text(0, 0x03, (drums ? "Drums " : "Part ") + std::to_string(track_number));
    if (random.chance(300)) t.text(0, 0x04, "GS sound module");
    if (random.chance(200)) t.text(0, 0x01, "part notes");
    t.exclusive(0, gs_data_set(0x40, 0x10 | gs_part_block(channel), 0x19, 100));  // part level
    if (random.chance(250)) t.exclusive(0, xg_part_parameter(channel, 0x0B, 100));
    t.channel(5, control, 0, 0);  // bank select MSB, LSB
    t.channel(5, control, 32, 0);
    t.channel(6, 0xC0 | channel, drums ? 0 : random.below(96), 0);

    const int volume = 90 + random.below(20);
    const int pan = random.chance(300) ? 63 : 24 + random.below(80);
    t.channel(10, control, 7, 100);
    t.channel(10, control, 7, volume);  // the template's value, then the part's
    t.channel(10, control, 10, pan);
    t.channel(10, control, 91, 40);
    t.channel(10, control, 93, 10);
    t.channel(10, control, 11, 127);
    t.channel(10, control, 64, 0);
    if (drums) {
        // Drum instrument pan and level through NRPN (MSB 1C, 1A; LSB the key).
        for (const int key : {42, 46, 49, 51}) {
            t.channel(20, control, 99, 0x1C);
            t.channel(20, control, 98, key);
            t.channel(20, control, 6, 40 + random.below(48));
        }
        t.channel(20, control, 99, 0x1A);
        t.channel(20, control, 98, 38);
        t.channel(20, control, 6, 110);
    } else {
        t.channel(20, control, 101, 0);  // pitch-bend range: 2 semitones
        t.channel(20, control, 100, 0);
        t.channel(20, control, 100, 0);
        t.channel(20, control, 6, 2);
        t.channel(20, control, 38, 0);
        t.channel(20, control, 101, 127);  // RPN null
        t.channel(20, control, 100, 127);
    }
    // Sequencers chase the mixer at the start of measure 2: the same values
    // again, and nothing else there.
    t.channel(bar, control, 7, volume);
    t.channel(bar, control, 10, pan);
    return volume;
}

// The controller gestures of a part, each a few events in a row; the values
// come as a drawn curve does, with flat stretches that repeat a value.
void expression_swell(track_data& t, int channel, int tick) {
    static constexpr int curve[] = {0, 0, 1, 2, 3, 3, 4, 5};
    for (int i = 0; i < 8; ++i) t.channel(tick + i * 12, 0xB0 | channel, 11, 80 + curve[i] * 8);
    t.channel(tick + 7 * 12, 0xB0 | channel, 11, 120);
}

void bend_up_and_back(track_data& t, random_source& random, int channel, int tick) {
    for (int i = 0; i <= 8; ++i) {
        const int value = 0x2000 + (i < 4 ? i : 8 - i) * 0x300;
        t.channel(tick + i * 6, 0xE0 | channel, value & 0x7F, value >> 7);
        if (i == 4 && random.chance(300)) t.channel(tick + i * 6, 0xE0 | channel, 0x00, 0x50);
    }
    t.channel(tick + 80, 0xE0 | channel, 0x00, 0x40);  // the centre once more
}

void pressure_burst(track_data& t, int channel, int tick) {
    static constexpr int values[] = {0x40, 0x48, 0x48, 0x50, 0x48, 0x40, 0x40, 0x00};
    for (int i = 0; i < 8; ++i) t.channel(tick + i * 15, 0xD0 | channel, values[i], 0);
}

void modulation_ramp(track_data& t, int channel, int tick) {
    static constexpr int values[] = {0, 16, 32, 32, 48, 48, 32, 0};
    for (int i = 0; i < 8; ++i) t.channel(tick + i * 20, 0xB0 | channel, 1, values[i]);
}

void pan_sweep(track_data& t, int channel, int tick) {
    static constexpr int values[] = {56, 60, 63, 63, 64, 68, 72, 68, 64, 63};
    for (int i = 0; i < 10; ++i) t.channel(tick + i * 24, 0xB0 | channel, 10, values[i]);
}

// A vibrato-rate NRPN (select sent twice) or a new pitch-bend range.
void parameter_change(track_data& t, random_source& random, int channel, int tick) {
    const int control = 0xB0 | channel;
    if (random.chance(500)) {
        t.channel(tick, control, 99, 0x01);
        t.channel(tick, control, 99, 0x01);
        t.channel(tick, control, 98, 0x08);
        t.channel(tick, control, 6, 54 + random.below(20));
    } else {
        t.channel(tick, control, 101, 0);
        t.channel(tick, control, 100, 0);
        t.channel(tick, control, 6, 2 + random.below(11));
        t.channel(tick, control, 38, 0);
        t.channel(tick, control, 101, 127);
        t.channel(tick, control, 100, 127);
    }
}

// Exclusives and text that turn up in the middle of a part.
void incidental_events(track_data& t, random_source& random, int channel, int tick, int bar_number) {
    if (random.chance(3)) t.text(tick, 0x01, "cue " + std::to_string(bar_number));
    if (random.chance(1)) t.text(tick, 0x06, "mark " + std::to_string(bar_number));
    if (random.chance(2)) {
        t.exclusive(tick, gs_data_set(0x40, 0x10 | gs_part_block(channel), 0x1A,
                                      random.below(128)));  // velocity depth
    }
    if (random.chance(1)) t.exclusive(tick, xg_part_parameter(channel, 0x0C, random.below(128)));
    if (random.chance(1)) {  // an XG message in two packets
        t.exclusive(tick, {0x43, 0x10, 0x4C, 0x08, u8(channel)});
        t.f7_packet(tick + 1, {0x13, u8(random.below(128)), 0xF7});
    }
}

const char* const syllables[] = {"la ", "da ", "oh ", "love ", "the ", "night ", "you ", "and ", "me\r"};

// One part, filled bar by bar until it holds `budget` bytes of events.
// Lyrics go to the first part only, the song's voice.
track_data part(int track_number, int channel, bool sings, std::size_t budget) {
    random_source random(static_cast<std::uint64_t>(track_number));
    track_data t;
    player notes(t, channel, false);
    const int control = 0xB0 | channel;
    const bool drums = channel == drum_channel;
    const int volume = set_up_part(t, random, track_number, channel);

    const int low = 36 + 12 * random.below(4);  // the part's register
    int key = low + 12;
    int bar_number = 3;
    for (int bar_start = music_start; t.size() < budget; bar_start += bar, ++bar_number) {
        t.advance(bar_start - 1);
        if (!drums && random.chance(150)) {  // pedal through the bar, let go twice
            t.channel(bar_start, control, 64, random.chance(500) ? 0x7F : 0x40);
            t.channel(bar_start + bar - 5, control, 64, 0);
            if (random.chance(300)) t.channel(bar_start + bar - 5, control, 64, 0);
        } else if (!drums && random.chance(50)) {
            t.channel(bar_start, control, 64, 0);  // a pedal-up that was not needed
        }
        if (random.chance(50)) t.channel(bar_start, control, 7, volume);  // the mixer chased again
        if (!drums && random.chance(10)) pan_sweep(t, channel, bar_start);

        for (int s = 0; s < steps_per_bar; ++s) {
            const int tick = bar_start + s * step;
            // Events at `tick` stay queued, so a release due now still comes
            // before a new note-on of the same key.
            t.advance(tick - 1);

            if (random.chance(40)) {
                expression_swell(t, channel, tick);
            } else if (!drums && random.chance(20)) {
                bend_up_and_back(t, random, channel, tick);
            } else if (!drums && random.chance(15)) {
                pressure_burst(t, channel, tick);
            } else if (!drums && random.chance(15)) {
                modulation_ramp(t, channel, tick);
            } else if (!drums && random.chance(3)) {
                parameter_change(t, random, channel, tick);
            }
            incidental_events(t, random, channel, tick, bar_number);

            if (drums) {
                // Hi-hat on the eighths, kick on 1 and 3, snare on 2 and 4,
                // a crash now and then, ghost notes, a rare roll, and the odd
                // zero-length strike from a pad.
                if (s % 2 == 0) notes.strike(tick, 42, 70 + random.below(30), random.chance(50) ? 0 : 30);
                if (s == 0 || s == 8 || random.chance(60)) notes.strike(tick, 36, 100 + random.below(27), 30);
                if (s == 4 || s == 12) {
                    notes.strike(tick, 38, 100 + random.below(27), 30);
                } else if (random.chance(50)) {
                    notes.strike(tick, 38, 30 + random.below(20), 30);
                }
                if (s == 0 && random.chance(100)) notes.strike(tick, 49, 110, bar / 2);
                if (s == 14 && random.chance(20)) {
                    for (int i = 0; i < 4; ++i) notes.strike(tick + i * 15, 40, 90, 40, true);
                }
                continue;
            }
            if (random.chance(300)) continue;  // a rest

            // A chord of one to three notes; each release waits in the queue.
            const int voices = 1 + random.below(3);
            const int length = step * (1 + random.below(4)) - 10;
            if (sings && random.chance(600)) t.text(tick, 0x05, syllables[random.below(9)]);
            for (int v = 0; v < voices; ++v) notes.strike(tick, key + v * 4, 64 + random.below(60), length);
            key = low + (key - low + random.below(7) + 9) % 24;  // wander by up to a fourth
        }
    }
    return t;
}

// A long drum part for timing the drum processing.
track_data drum_part(int track_number, std::size_t budget) {
    random_source random(static_cast<std::uint64_t>(track_number) + 1000);
    track_data t;
    player notes(t, drum_channel, true);
    const int control = 0xB0 | drum_channel;
    set_up_part(t, random, track_number, drum_channel);

    constexpr int kick = 36, snare = 38, closed_hat = 42, pedal_hat = 44, open_hat = 46;
    constexpr int crash = 49, ride = 51, tambourine = 54, crash2 = 57, long_whistle = 72, shaker = 70;
    constexpr int toms[] = {41, 43, 45, 47, 48, 50};
    int stuck_keys[64];  // below and above the kit's 27..87
    for (int i = 0; i < 64; ++i) stuck_keys[i] = i < 27 ? i : 88 + (i - 27);
    int bar_number = 3;
    for (int bar_start = music_start; t.size() < budget; bar_start += bar, ++bar_number) {
        t.advance(bar_start - 1);
        const bool fill = bar_number % 8 == 2;
        const bool ride_bar = bar_number % 16 >= 8;
        const bool percussion = random.chance(300);

        // Every 4 bars a downbeat of many instruments at one tick, the mixer
        // re-sent with it; every 64 bars the whole kit at once.
        if (bar_number % 4 == 3) {
            notes.strike(bar_start, crash2, 120, 2 * bar + random.below(2 * bar));  // rings for bars
            const int count = bar_number % 64 == 3 ? 61 : 8 + random.below(33);
            for (int i = 0; i < count; ++i) {
                notes.strike(bar_start, 27 + (i * 37) % 61, 60 + random.below(60), random.chance(300) ? 0 : 30);
            }
            t.channel(bar_start, control, 7, 100);
            t.channel(bar_start, control, 10, 64);
        }
        if (bar_number % 16 == 5) notes.strike(bar_start, long_whistle, 90, 8 * bar);
        // Every 512 bars a key outside the kit held to the end of the song
        // (a stuck pad): a release a whole song away, which a search from
        // each note-on pays for in full.
        if (bar_number % 512 == 7) notes.hold(bar_start, stuck_keys[(bar_number / 512) % 64], 1);

        for (int s = 0; s < steps_per_bar; ++s) {
            const int tick = bar_start + s * step;
            t.advance(tick - 1);
            if (fill && s >= 8) {
                notes.strike(tick, toms[(s - 8) * 6 / 8], 100 + random.below(27), 50);
                if (s == 15) notes.strike(tick, crash, 120, bar);
                continue;
            }
            if (ride_bar) {
                if (s % 2 == 0) notes.strike(tick, ride, 80 + random.below(30), 2 * step - 1);
                if (s % 4 == 2) notes.strike(tick, pedal_hat, 60, 20);
            } else {
                notes.strike(tick, closed_hat, 60 + random.below(50), random.chance(150) ? 0 : 20);
                if (s % 4 == 3 && random.chance(300)) notes.strike(tick, open_hat, 80, 90 + random.below(60));
            }
            if (s == 0 || s == 8 || random.chance(100)) notes.strike(tick, kick, 100 + random.below(27), 40);
            if (s == 4 || s == 12) {
                notes.strike(tick, snare, 100 + random.below(27), 40);
            } else if (random.chance(80)) {
                notes.strike(tick, snare, 25 + random.below(20), 20);
            }
            if (percussion && s % 2 == 1) {
                notes.strike(tick, s % 4 == 1 ? shaker : tambourine, 70, 0);
            }
            if (random.chance(5)) {  // a snare roll: each stroke before the last one's release
                for (int i = 0; i < 6; ++i) notes.strike(tick + i * 20, snare, 60 + i * 10, 30, true);
            }
            if (random.chance(2)) t.channel(tick, control, 7, 100);  // the mixer re-sent
        }
    }
    notes.release_held(t.latest_tick());
    return t;
}

bool parse_count(const char* text, unsigned long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
    const bool drum_song = argc > 1 && std::strcmp(argv[1], "--drums") == 0;
    const int first = drum_song ? 2 : 1;  // index of FILE
    const int given = argc - first;
    unsigned long long bytes = 0;
    unsigned long long tracks = drum_song ? 2 : 64;
    if (given < 2 || given > 3 || !parse_count(argv[first + 1], bytes) ||
        (given == 3 && !parse_count(argv[first + 2], tracks)) || tracks < 2 || tracks > 65535 ||
        bytes > (1ULL << 31)) {
        std::fprintf(stderr,
                     "usage: kelvo_gen_large_smf [--drums] FILE BYTES [TRACKS]\n"
                     "Writes a format-1 MIDI file of about BYTES bytes (at most 2 GiB) with TRACKS\n"
                     "tracks (2 to 65535): a conductor track, a set-up track and one part per channel\n"
                     "(default 64 tracks), or with --drums long drum tracks (default 2 tracks).\n");
        return 2;
    }
    const char* name = argv[first];
    std::FILE* out = std::fopen(name, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "kelvo_gen_large_smf: can not create '%s': %s\n", name, std::strerror(errno));
        return 1;
    }

    bool ok = true;
    int error = 0;
    auto write = [&](const byte_vector& data) {
        if (ok && std::fwrite(data.data(), 1, data.size(), out) != data.size()) {
            ok = false;
            error = errno;
        }
    };

    const int track_count = static_cast<int>(tracks);
    byte_vector header;
    header.reserve(14);
    put_header(header, 1, track_count, division);
    write(header);

    // Each part gets an equal share of what is left, so the parts after the
    // first make up for the conductor and the set-up track.  The conductor
    // spans the first part, so that part is made before the conductor is
    // written.
    auto share = [&](int parts_left) {
        const long position = std::ftell(out);
        const unsigned long long used = position > 0 ? static_cast<unsigned long long>(position) : 0;
        const unsigned long long left = bytes > used ? bytes - used : 0;
        const unsigned long long each = left / static_cast<unsigned long long>(parts_left);
        constexpr unsigned long long chunk_overhead = 12;  // type, length, end of track
        return static_cast<std::size_t>(each > chunk_overhead ? each - chunk_overhead : 0);
    };
    const bool has_set_up = !drum_song && track_count >= 3;
    const int first_part = has_set_up ? 3 : 2;
    auto make_part = [&](int track_number, std::size_t budget) {
        if (drum_song) return drum_part(track_number, budget);
        const int channel = (track_number - first_part) % 16;
        return part(track_number, channel, track_number == first_part, budget);
    };
    track_data lead = make_part(first_part, share(track_count - first_part + 1));
    const byte_vector lead_chunk = lead.chunk();
    write(conductor(lead.last_tick()).chunk());
    if (has_set_up) write(set_up_track().chunk());
    write(lead_chunk);
    for (int track_number = first_part + 1; track_number <= track_count; ++track_number) {
        write(make_part(track_number, share(track_count - track_number + 1)).chunk());
    }

    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "kelvo_gen_large_smf: can not write '%s': %s\n", name, std::strerror(error));
        return 1;
    }
    return 0;
}
