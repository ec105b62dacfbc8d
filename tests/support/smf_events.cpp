/*
 * Walks a MIDI file once from front to back and gives its events with absolute times. read_smf
 * checks the header, then reads delta times and events for each declared track until the chunk's
 * length is used up, with cursor doing all access to the bytes. Chunk ends and the end of the file
 * must be met exactly, so a returned song accounts for the whole input.
 */
#include "support/smf_events.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kt {

namespace {

// Holds a reference, so the bytes must outlive it. The other readers go through byte(), the one
// place that guards the end.
class cursor {
public:
    explicit cursor(const bytes& data) : data_(data) {}
    std::uint8_t byte() {
        if (at_ >= data_.size()) throw std::runtime_error("SMF ends early");
        return data_[at_++];
    }
    std::uint32_t number(int width) {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | byte();
        return v;
    }
    std::uint32_t varlen(bytes* copy = nullptr) {
        std::uint32_t v = 0;
        std::uint8_t b = 0;
        do {
            b = byte();
            if (copy != nullptr) copy->push_back(b);
            // 81 48 (hex) gives 1, then 1 * 128 + 72 = 200.
            v = (v << 7) | (b & 0x7Fu);
        } while ((b & 0x80) != 0);
        return v;
    }
    void tag(const char* expected) {
        for (const char* c = expected; *c != '\0'; ++c)
            if (byte() != static_cast<std::uint8_t>(*c)) throw std::runtime_error(std::string("no ") + expected);
    }
    std::size_t at() const { return at_; }
    bool done() const { return at_ == data_.size(); }

private:
    const bytes& data_;
    std::size_t at_ = 0;
};

// Cn and Dn carry one data byte, the other channel messages two.
int data_bytes(std::uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }

}  // namespace

smf_song read_smf(const bytes& file) {
    cursor in(file);
    smf_song song;
    in.tag("MThd");
    if (in.number(4) != 6) throw std::runtime_error("header length is not 6");
    song.format = static_cast<int>(in.number(2));
    const std::uint32_t tracks = in.number(2);
    song.division = static_cast<int>(in.number(2));
    for (std::uint32_t t = 0; t < tracks; ++t) {
        in.tag("MTrk");
        const std::uint32_t length = in.number(4);
        const std::size_t end = in.at() + length;
        std::vector<smf_event> events;
        std::uint32_t time = 0;
        std::uint8_t running = 0;
        while (in.at() < end) {
            smf_event e;
            time += in.varlen();
            e.time = time;
            std::uint8_t first = in.byte();
            // A data byte here reuses the last channel status: after 90 24 64, the bytes 26 64
            // become the event 90 26 64.
            if (first < 0x80) {
                if (running == 0) throw std::runtime_error("running status without a status");
                e.data = {running, first};
                if (data_bytes(running) == 2) e.data.push_back(in.byte());
            } else if (first < 0xF0) {
                running = first;
                e.data = {first};
                for (int i = 0; i < data_bytes(first); ++i) e.data.push_back(in.byte());
            } else {
                // An exclusive or meta event ends running status, so the next event must bring its
                // own.
                running = 0;
                e.data = {first};
                if (first == 0xFF) e.data.push_back(in.byte());
                else if (first != 0xF0 && first != 0xF7) throw std::runtime_error("unexpected status byte");
                // The length bytes stay in the event as well; payload in normal_form.cpp skips
                // them.
                const std::uint32_t n = in.varlen(&e.data);
                for (std::uint32_t i = 0; i < n; ++i) e.data.push_back(in.byte());
            }
            events.push_back(std::move(e));
        }
        // The loop tests only where an event starts, so the last one can run beyond the end.
        if (in.at() != end) throw std::runtime_error("an event runs past its chunk");
        song.tracks.push_back(std::move(events));
    }
    if (!in.done()) throw std::runtime_error("bytes after the last track");
    return song;
}

}  // namespace kt
