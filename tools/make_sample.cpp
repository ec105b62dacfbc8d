// kelvo_make_sample FILE
//
// Writes a short format-1 Standard MIDI File for trying kelvo out by hand:
// six bars of 4/4 at 120 BPM, a conductor track and four parts (melody,
// bass, drums, and a strings part that never plays), each part on a channel
// of its own.  It carries the clutter a sequencer often leaves behind and
// that kelvo's options clean up: an empty second bar, a part without notes,
// an XG exclusive, lyrics and an instrument name, controllers sent twice,
// a pan of 63, and drum notes held for an eighth.  The file is built with
// plain standard C++ so that it does not lean on the code it is meant to
// exercise.
//
// File layout (all numbers big-endian):
//   "MThd" 00 00 00 06  00 01 (format 1)  00 04 (tracks)  01 E0 (480 ticks)
//   then per track: "MTrk" <u32 length> <events>, the last event 00 FF 2F 00
// Each event: <delta time as a variable-length quantity> <body>.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "smf_bytes.h"

namespace {

using namespace kelvo_tools;

constexpr int division = 480;  // ticks per quarter note
constexpr int quarter = division;
constexpr int eighth = division / 2;
constexpr int bar = 4 * quarter;  // 4/4

// MIDI channels, counted from 0 as they appear in the status byte.
constexpr int melody_channel = 0;
constexpr int bass_channel = 1;
constexpr int strings_channel = 2;
constexpr int drum_channel = 9;  // "channel 10", the GS rhythm part

// A track collects its events with absolute times in any order and encodes
// them sorted by time.  Channel messages use running status: a status byte
// equal to the previous channel message's is left out.  Meta and exclusive
// events cancel running status, as most sequencers treat them.
class track {
public:
    // Channel message: status byte and one or two data bytes.
    void channel(int tick, int status, int data1) { add(tick, false, {u8(status), u8(data1)}); }
    void channel(int tick, int status, int data1, int data2) {
        add(tick, false, {u8(status), u8(data1), u8(data2)});
    }

    void meta(int tick, int type, const byte_vector& data) { add(tick, false, meta_event(type, data)); }
    void text(int tick, int type, const std::string& words) {
        meta(tick, type, byte_vector(words.begin(), words.end()));
    }

    void exclusive(int tick, const byte_vector& data) { add(tick, false, exclusive_event(data)); }

    // A note as a note-on and a release.  With a note-off status (8n) the
    // release changes the status; with a note-on of velocity 0 it runs on.
    void note(int tick, int channel_number, int key, int velocity, int length,
              bool release_with_note_off) {
        add(tick, false, {u8(0x90 | channel_number), u8(key), u8(velocity)});
        if (release_with_note_off) {
            add(tick + length, true, {u8(0x80 | channel_number), u8(key), 0x40});
        } else {
            add(tick + length, true, {u8(0x90 | channel_number), u8(key), 0x00});
        }
    }

    // The chunk: "MTrk", its length, the events, and an end-of-track event
    // at `end_tick` (or at the last event, if that is later).
    byte_vector chunk(int end_tick) const {
        std::vector<event> sorted = events_;
        // Releases first at a shared tick, so that a key struck again at the
        // moment it is let go sounds again.
        std::stable_sort(sorted.begin(), sorted.end(), [](const event& a, const event& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            return a.release && !b.release;
        });

        byte_vector data;
        int previous_tick = 0;
        int running_status = 0;
        for (const event& e : sorted) {
            put_event(data, running_status, static_cast<std::uint32_t>(e.tick - previous_tick), e.body);
            previous_tick = e.tick;
        }
        put_varlen(data, static_cast<std::uint32_t>(std::max(end_tick - previous_tick, 0)));
        data.insert(data.end(), {0xFF, 0x2F, 0x00});

        byte_vector out;
        put_chunk_head(out, "MTrk", static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    struct event {
        int tick;
        bool release;
        byte_vector body;  // status byte first
    };
    void add(int tick, bool release, const byte_vector& body) {
        events_.push_back(event{tick, release, body});
    }
    std::vector<event> events_;
};

// Bank select, program, volume, pan, reverb: the set-up a GS file carries in
// its first bar before the music starts.
void set_up_part(track& t, int channel_number, int program, int volume, int pan) {
    const int cc = 0xB0 | channel_number;
    t.channel(quarter, cc, 0, 0);   // bank select MSB: capital tone
    t.channel(quarter, cc, 32, 0);  // bank select LSB, under running status
    t.channel(quarter + 10, 0xC0 | channel_number, program);
    t.channel(quarter * 2, cc, 7, volume);
    t.channel(quarter * 2, cc, 10, pan);
    t.channel(quarter * 2, cc, 91, 40);  // reverb send
}

// Bar 1 is the set-up bar and bar 2 stays empty, as a sequencer's count-in
// often leaves it; four bars of music follow.
constexpr int song_start = 2 * bar;
constexpr int song_end = 6 * bar;

track conductor() {
    track t;
    t.text(0, 0x03, "kelvo sample");                // sequence name
    t.text(0, 0x02, "(c) nobody, free to use");     // copyright notice
    t.meta(0, 0x51, {0x07, 0xA1, 0x20});            // 500000 us per quarter: 120 BPM
    t.meta(0, 0x58, {0x04, 0x02, 0x18, 0x08});      // 4/4, 24 clocks, 8 32nds
    t.meta(0, 0x59, {0x00, 0x00});                  // key signature: C major
    t.text(song_start, 0x06, "A");                  // marker at the first bar of music
    return t;
}

track melody() {
    track t;
    t.text(0, 0x03, "Melody");
    t.text(0, 0x04, "Flute");  // instrument name: no module reads it
    t.exclusive(0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});  // XG system on: not for a GS module
    t.exclusive(eighth, gs_data_set(0x40, 0x01, 0x30, 0x04));  // reverb macro: hall 2
    set_up_part(t, melody_channel, 73, 100, 63);  // flute, pan 63: the centre as many sequencers write it
    t.channel(quarter * 2, 0xB0 | melody_channel, 7, 100);  // the volume again, at the same tick
    t.channel(song_start, 0xB0 | melody_channel, 7, 100);   // and once more where the music starts

    // (key, length in eighths); key 0 is a rest.
    const struct { int key; int eighths; } tune[] = {
        {72, 2}, {74, 1}, {76, 1}, {77, 2}, {76, 2},
        {74, 2}, {72, 1}, {74, 1}, {76, 4},
        {79, 2}, {77, 1}, {76, 1}, {74, 2}, {72, 2},
        {71, 2}, {74, 2}, {72, 3}, {0, 1},
    };
    int tick = song_start;
    int index = 0;
    for (const auto& n : tune) {
        const int length = n.eighths * eighth;
        if (n.key != 0) {
            const int velocity = (index % 4 == 0) ? 96 : 80;
            if (index < 4) {
                t.text(tick, 0x05, "la");  // a lyric per note of the first phrase
            }
            // Slightly detached: the release falls 30 ticks before the next note.
            t.note(tick, melody_channel, n.key, velocity, length - 30, false);
        }
        tick += length;
        ++index;
    }
    // Swell into bar 4 with expression (running status through the ramp),
    // holding the last value one step longer than needed.
    for (int step = 0; step < 8; ++step) {
        t.channel(3 * bar + step * 60, 0xB0 | melody_channel, 11, 90 + std::min(step, 6) * 4);
    }
    return t;
}

track bass() {
    track t;
    t.text(0, 0x03, "Bass");
    set_up_part(t, bass_channel, 33, 110, 56);  // fingered bass, a little left

    // Root and fifth in half notes: C, G, A minor, F... then G, C.
    const int roots[] = {36, 43, 45, 41, 43, 48, 41, 36};
    int tick = song_start;
    for (int root : roots) {
        // Released with note-off (8n), so the status alternates here.
        t.note(tick, bass_channel, root, 100, 2 * quarter - 20, true);
        tick += 2 * quarter;
    }
    return t;
}

// A part set up and then never played.
track strings() {
    track t;
    t.text(0, 0x03, "Strings");
    set_up_part(t, strings_channel, 48, 90, 72);
    return t;
}

track drums() {
    track t;
    t.text(0, 0x03, "Drums");
    set_up_part(t, drum_channel, 0, 100, 64);  // standard kit

    constexpr int kick = 36;
    constexpr int snare = 38;
    constexpr int closed_hat = 42;
    constexpr int crash = 49;
    const int note_on = 0x90 | drum_channel;
    const int note_off = 0x80 | drum_channel;
    auto hit = [&](int tick, int key, int velocity) {
        t.channel(tick, note_on, key, velocity);
        t.channel(tick + 60, note_off, key, 0x40);
    };

    hit(song_start, crash, 110);
    for (int bar_start = song_start; bar_start < song_end; bar_start += bar) {
        for (int step = 0; step < 8; ++step) {  // eighth notes
            const int tick = bar_start + step * eighth;
            hit(tick, closed_hat, step % 2 == 0 ? 90 : 70);
            if (step == 0 || step == 4) hit(tick, kick, 110);
            if (step == 2 || step == 6) hit(tick, snare, 100);
        }
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n"
                             "Writes a small format-1 MIDI file (conductor, melody, bass, strings, drums).\n",
                     argc > 0 ? argv[0] : "kelvo_make_sample");
        return 2;
    }
    const char* name = argv[1];

    const track tracks[] = {conductor(), melody(), bass(), strings(), drums()};
    byte_vector file;
    put_header(file, 1, static_cast<int>(std::size(tracks)), division);
    for (const track& t : tracks) {
        const byte_vector chunk = t.chunk(song_end);
        file.insert(file.end(), chunk.begin(), chunk.end());
    }

    std::FILE* out = std::fopen(name, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "kelvo_make_sample: can not create '%s': %s\n", name, std::strerror(errno));
        return 1;
    }
    // A full disk may show only when the buffer is flushed by fclose.
    bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    int error = ok ? 0 : errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "kelvo_make_sample: can not write '%s': %s\n", name, std::strerror(error));
        return 1;
    }
    return 0;
}
