// kelvo_merge_format0 [--one-channel] IN OUT
//
// Writes the format-1 Standard MIDI File IN as a format-0 file OUT: every
// track's events in one track, in time order, the events of one tick in the
// order of their tracks and, within a track, in their own order; one
// end-of-track at the last event.  For timing kelvo -Sc on a song that it
// must split back.  With --one-channel every channel message goes to
// channel 1 and the header says format 1: a song kelvo takes without -Sc,
// for timing one pass over a song that is one track held whole in memory.
// Reads the whole file; checks only what it needs to walk the events.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "smf_bytes.h"

namespace {

using namespace kelvo_tools;

struct event {
    std::uint32_t time;
    std::uint32_t begin;  // the body (status byte first) in `bodies`
    std::uint32_t length;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "kelvo_merge_format0: %s\n", what);
    std::exit(1);
}

class reader {
public:
    explicit reader(const byte_vector& data) : data_(data) {}
    std::uint8_t byte() {
        if (at_ >= data_.size()) fail("unexpected end of file");
        return data_[at_++];
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    std::uint16_t u16() {
        const std::uint32_t high = byte();
        return static_cast<std::uint16_t>((high << 8) | byte());
    }
    std::uint32_t varlen() {
        std::uint32_t v = 0;
        std::uint8_t b = 0;
        do {
            b = byte();
            v = (v << 7) | (b & 0x7Fu);
        } while ((b & 0x80) != 0);
        return v;
    }
    std::size_t at() const { return at_; }

private:
    const byte_vector& data_;
    std::size_t at_ = 0;
};

int data_bytes(int status) { return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2; }

}  // namespace

int main(int argc, char** argv) {
    const bool one_channel = argc == 4 && std::strcmp(argv[1], "--one-channel") == 0;
    if (argc != (one_channel ? 4 : 3)) {
        std::fprintf(stderr, "usage: kelvo_merge_format0 [--one-channel] IN OUT\n");
        return 2;
    }
    const char* in_name = argv[one_channel ? 2 : 1];
    const char* out_name = argv[one_channel ? 3 : 2];
    std::FILE* in = std::fopen(in_name, "rb");
    if (in == nullptr) fail("can not open the input");
    byte_vector data;
    std::uint8_t block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) data.insert(data.end(), block, block + n);
    std::fclose(in);

    reader r(data);
    for (const char c : std::string("MThd")) {
        if (r.byte() != static_cast<std::uint8_t>(c)) fail("not a standard MIDI file");
    }
    if (r.u32() != 6) fail("unexpected header length");
    r.u16();
    const int tracks = r.u16();
    const int division = r.u16();

    byte_vector bodies;
    std::vector<event> events;
    for (int t = 0; t < tracks; ++t) {
        for (const char c : std::string("MTrk")) {
            if (r.byte() != static_cast<std::uint8_t>(c)) fail("unexpected chunk");
        }
        const std::uint32_t chunk_length = r.u32();
        const std::size_t end = r.at() + chunk_length;
        std::uint32_t time = 0;
        int running = 0;
        while (r.at() < end) {
            time += r.varlen();
            const auto begin = static_cast<std::uint32_t>(bodies.size());
            std::uint8_t b = r.byte();
            if (b < 0x80) {
                if (running == 0) fail("running status without a status");
                bodies.push_back(u8(running));
                bodies.push_back(b);
                if (data_bytes(running) == 2) bodies.push_back(r.byte());
            } else if (b < 0xF0) {
                running = b;
                bodies.push_back(b);
                for (int i = 0; i < data_bytes(b); ++i) bodies.push_back(r.byte());
            } else {
                running = 0;
                bodies.push_back(b);
                bool end_of_track = false;
                if (b == 0xFF) {
                    const std::uint8_t type = r.byte();
                    bodies.push_back(type);
                    end_of_track = type == 0x2F;
                } else if (b != 0xF0 && b != 0xF7) {
                    fail("unexpected status byte");
                }
                const std::uint32_t length = r.varlen();
                put_varlen(bodies, length);
                for (std::uint32_t i = 0; i < length; ++i) bodies.push_back(r.byte());
                if (end_of_track) {
                    bodies.resize(begin);
                    continue;
                }
            }
            events.push_back({time, begin, static_cast<std::uint32_t>(bodies.size()) - begin});
        }
    }
    // Stable: the events of one tick stay in the order of their tracks.
    std::stable_sort(events.begin(), events.end(), [](const event& a, const event& b) { return a.time < b.time; });

    byte_vector body;
    std::uint32_t previous = 0;
    int running = 0;
    for (const event& e : events) {
        byte_vector one(bodies.begin() + e.begin, bodies.begin() + e.begin + e.length);
        if (one_channel && one[0] < 0xF0) one[0] = u8(one[0] & 0xF0);
        put_event(body, running, e.time - previous, one);
        previous = e.time;
    }
    for (const int b : {0x00, 0xFF, 0x2F, 0x00}) body.push_back(u8(b));

    byte_vector out;
    put_header(out, one_channel ? 1 : 0, 1, division);
    put_chunk_head(out, "MTrk", static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    std::FILE* file = std::fopen(out_name, "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "kelvo_merge_format0: can not write '%s': %s\n", out_name, std::strerror(errno));
        return 1;
    }
    return 0;
}
