// kelvo_gen_large_smf FILE BYTES [TRACKS]
//
// Writes a large format-1 Standard MIDI File of about BYTES bytes for timing
// kelvo: a conductor track and TRACKS-1 parts (TRACKS defaults to 64), each
// part on one channel.  The parts hold what sequenced music is mostly made
// of: note-ons and their releases (note-ons of velocity 0, so that running
// status carries through), with some control changes, pitch-bend sweeps,
// text events and GS exclusives among them.  The file is clean (kelvo reads
// it without a warning) and the same for the same arguments.
//
// Layout (big-endian): "MThd" 00 00 00 06 00 01 <u16 tracks> 01 E0 (480
// ticks per quarter); each track "MTrk" <u32 length> <events> 00 FF 2F 00.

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
#include <algorithm>
#include <vector>

#include "smf_bytes.h"

namespace {

using namespace kelvo_tools;

constexpr int division = 480;
constexpr int step = division / 4;  // sixteenth notes: a one-byte delta time
constexpr int steps_per_bar = 16;   // 4/4
constexpr int bar = step * steps_per_bar;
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
        byte_vector out;
        put_chunk_head(out, "MTrk", static_cast<std::uint32_t>(bytes_.size() + 4));
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
        return out;
    }
    std::size_t size() const { return bytes_.size(); }
    int last_tick() const { return last_tick_; }

private:
    struct event {
        int tick;
        std::uint64_t order;
        byte_vector body;  // status byte first
        bool operator>(const event& other) const {
            return tick != other.tick ? tick > other.tick : order > other.order;
        }
    };
    void add(int tick, byte_vector body) { queue_.push(event{tick, next_order_++, std::move(body)}); }

    std::priority_queue<event, std::vector<event>, std::greater<event>> queue_;
    std::uint64_t next_order_ = 0;
    byte_vector bytes_;
    int last_tick_ = 0;
    int running_status_ = 0;
};

// GS numbers its part blocks 1..9 for channels 1..9, 0 for the rhythm
// channel 10, and A..F for channels 11..16.
int gs_part_block(int channel) {
    if (channel == drum_channel) return 0;
    return channel < drum_channel ? channel + 1 : channel;
}

track_data conductor(int end_tick) {
    track_data t;
    t.text(0, 0x03, "large benchmark song");
    t.meta(0, 0x51, {0x07, 0xA1, 0x20});        // 120 BPM
    t.meta(0, 0x58, {0x04, 0x02, 0x18, 0x08});  // 4/4
    t.meta(0, 0x59, {0x00, 0x00});              // C major
    // A rehearsal mark every 16 bars and a small tempo drift every 4.
    for (int tick = 4 * bar, index = 1; tick < end_tick; tick += 4 * bar, ++index) {
        if (index % 4 == 0) t.text(tick, 0x06, "Section " + std::to_string(index / 4));
        const int usec = 500000 + ((index % 8) - 4) * 5000;
        t.meta(tick, 0x51, {u8(usec >> 16), u8(usec >> 8), u8(usec)});
    }
    return t;
}

// One part, filled bar by bar until it holds `budget` bytes of events.
track_data part(int track_number, int channel, std::size_t budget) {
    random_source random(static_cast<std::uint64_t>(track_number));
    track_data t;
    const int note_on = 0x90 | channel;
    const int control = 0xB0 | channel;
    const int bend = 0xE0 | channel;
    const bool drums = channel == drum_channel;

    t.text(0, 0x03, "Part " + std::to_string(track_number));
    t.exclusive(0, gs_data_set(0x40, 0x10 | gs_part_block(channel), 0x19, 100));  // part level
    t.channel(0, control, 0, 0);  // bank select MSB, LSB
    t.channel(0, control, 32, 0);
    t.channel(1, 0xC0 | channel, drums ? 0 : random.below(96), 0);
    t.channel(2, control, 7, 90 + random.below(20));
    t.channel(2, control, 10, 24 + random.below(80));
    t.channel(2, control, 91, 40);
    t.channel(2, control, 93, 10);

    const int low = 36 + 12 * random.below(4);  // the part's register
    int key = low + 12;
    for (int bar_start = bar; t.size() < budget; bar_start += bar) {
        t.advance(bar_start - 1);
        if (!drums && random.chance(150)) {  // pedal down through the bar
            t.channel(bar_start, control, 64, 127);
            t.channel(bar_start + bar - 5, control, 64, 0);
        }
        for (int s = 0; s < steps_per_bar; ++s) {
            const int tick = bar_start + s * step;
            // Events at `tick` stay queued, so a release due now still comes
            // before a new note-on of the same key.
            t.advance(tick - 1);

            if (random.chance(40)) {  // expression swell, under running status
                for (int i = 0; i < 6; ++i) t.channel(tick + i * 10, control, 11, 70 + i * 8);
            } else if (random.chance(20) && !drums) {  // a bend up and back
                for (int i = 0; i <= 8; ++i) {
                    const int value = 0x2000 + (i < 4 ? i : 8 - i) * 0x300;
                    t.channel(tick + i * 6, bend, value & 0x7F, value >> 7);
                }
            }
            if (random.chance(3)) t.text(tick, 0x01, "cue " + std::to_string(tick / bar));
            if (random.chance(2)) {
                t.exclusive(tick, gs_data_set(0x40, 0x10 | gs_part_block(channel), 0x1A,
                                              random.below(128)));  // velocity depth
            }

            if (drums) {
                // Hi-hat on the eighths, kick on 1 and 3, snare on 2 and 4,
                // a crash now and then, a few ghost notes.
                auto hit = [&](int drum, int velocity) {
                    t.channel(tick, note_on, drum, velocity);
                    t.channel(tick + 30, note_on, drum, 0);
                };
                if (s % 2 == 0) hit(42, 70 + random.below(30));
                if (s == 0 || s == 8 || random.chance(60)) hit(36, 100 + random.below(27));
                if (s == 4 || s == 12) hit(38, 100 + random.below(27));
                else if (random.chance(50)) hit(38, 30 + random.below(20));
                if (s == 0 && random.chance(100)) hit(49, 110);
                continue;
            }
            if (random.chance(300)) continue;  // a rest

            // A chord of one to three notes; each release waits in the queue.
            const int voices = 1 + random.below(3);
            const int length = step * (1 + random.below(4)) - 10;
            for (int v = 0; v < voices; ++v) {
                t.channel(tick, note_on, key + v * 4, 64 + random.below(60));
                t.channel(tick + length, note_on, key + v * 4, 0);
            }
            key = low + (key - low + random.below(7) + 9) % 24;  // wander by up to a fourth
        }
    }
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
    unsigned long long bytes = 0;
    unsigned long long tracks = 64;
    if (argc < 3 || argc > 4 || !parse_count(argv[2], bytes) || (argc == 4 && !parse_count(argv[3], tracks)) ||
        tracks < 2 || tracks > 999 || bytes > (1ULL << 31)) {
        std::fprintf(stderr,
                     "usage: kelvo_gen_large_smf FILE BYTES [TRACKS]\n"
                     "Writes a format-1 MIDI file of about BYTES bytes (at most 2 GiB) with TRACKS\n"
                     "tracks (2 to 999, default 64): a conductor track and one part per channel.\n");
        return 2;
    }
    const char* name = argv[1];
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

    const int parts = static_cast<int>(tracks) - 1;
    byte_vector header;
    put_header(header, 1, static_cast<int>(tracks), division);
    write(header);

    // Each part gets an equal share of what is left, so the parts after the
    // first make up for the conductor.  The conductor spans the first part,
    // so that part is made before the conductor is written.
    auto share = [&](int parts_left) {
        const long position = std::ftell(out);
        const unsigned long long used = position > 0 ? static_cast<unsigned long long>(position) : 0;
        const unsigned long long left = bytes > used ? bytes - used : 0;
        const unsigned long long each = left / static_cast<unsigned long long>(parts_left);
        constexpr unsigned long long chunk_overhead = 12;  // type, length, end of track
        return static_cast<std::size_t>(each > chunk_overhead ? each - chunk_overhead : 0);
    };
    track_data first = part(2, 0, share(parts));
    const byte_vector first_chunk = first.chunk();
    write(conductor(first.last_tick()).chunk());
    write(first_chunk);
    for (int track_number = 3; track_number <= static_cast<int>(tracks); ++track_number) {
        const int channel = (track_number - 2) % 16;
        write(part(track_number, channel, share(static_cast<int>(tracks) - track_number + 1)).chunk());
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
