// A model of the MIDI line between a player and a module, for the tests of
// --reset-room and --pace: the tracks merged as a player merges them (by
// tick, then by track, then in the track's order), each tick turned into
// real time through the song's tempo changes, and every message sent at
// 3,125 bytes a second (31,250 baud, ten bits a byte).
#pragma once

#include <cstdint>
#include <vector>

#include "support/smf_events.h"

namespace kt {

inline constexpr std::int64_t line_usec_per_byte = 320;

struct line_message {
    std::size_t track = 0;  // from 0, as in smf_song::tracks
    std::uint32_t tick = 0;
    bytes sent;  // as on the line: a status byte, an exclusive's F0 and data
    std::int64_t due = 0;      // when the song asks for it, in microseconds
    std::int64_t start = 0;    // when its first byte goes out
    std::int64_t arrival = 0;  // when its last byte has reached the module
    // The bytes still in the line, ahead of it, when it is due.
    std::int64_t bytes_waiting = 0;

    std::int64_t late() const { return start - due; }
    bool is_gs_reset() const;
    bool is_note_on() const { return (sent[0] & 0xF0) == 0x90 && sent.size() == 3 && sent[2] != 0; }
};

// Every message of the song in the order sent; meta events send nothing
// (a tempo change still changes the clock from where it stands), and the F7
// packets that go on with an exclusive of their track are its bytes.
std::vector<line_message> send_on_line(const smf_song& song);

// The messages sent before the first note.
std::vector<line_message> lead_in(const std::vector<line_message>& sent);

}  // namespace kt
