// What a GS sound module hears of a song, as a list of notes: for each note
// its channel, key and velocity, the ticks at which it starts and stops
// sounding, and the state of its channel at both moments.  Two songs sound
// alike when their lists are equal; times stay in ticks, so this compares
// songs of one tempo map.
//
// The module receives the events of all tracks merged: by tick, then by
// track, then in the order of the track.  What it keeps of a channel:
// - the program, with the bank select MSB and LSB it was taken with (a bank
//   select waits for the next program change);
// - every controller value below 120, the switches 64..67 as off (0) or on
//   (127) since the module reads them at 40H; data entry (6, 38),
//   increment/decrement (96, 97) and the four selects (98..101) are not
//   values of their own but set parameters, below;
// - the value of every RPN and NRPN parameter that a data entry set under
//   the selection of its time (the RPN and NRPN numbers are kept apart; the
//   last select received decides which one data entry reaches; 7FH/7FH
//   selects nothing);
// - pitch bend and channel pressure.  Polyphonic key pressure is not kept.
//
// A note sounds from its note-on until its key is released (a note-off, or
// a note-on of velocity 0) and no pedal holds it: the hold pedal (64) holds
// every released note while it is on; sostenuto (66), when it goes on, takes
// the notes whose keys are down at that moment and holds them until it goes
// off.  A pedal acts when it changes between off and on; a repeated "on"
// takes nothing.  A note-on of a key that still sounds on its channel (held
// down or by a pedal) ends the earlier note there and then, so a key sounds
// once at most and a note-off always ends its latest note.
//
// - A GS Reset (F0 41 10 42 12 40 00 7F 00 41 F7, whole, or as an F0 part
//   without its F7 continued by F7 packets that follow it directly in its
//   track, up to one ending with F7; it acts when complete) ends every
//   sounding note and puts every channel back to the module's defaults.
// - Reset all controllers (121) sets bend, pressure and modulation to 0
//   (bend to its centre), expression to 127, the four switches off (so the
//   notes the pedals held end) and the selection to none.
// - All sound off (120) ends the channel's notes at once; all notes off and
//   the mode messages (123..127) release every key, so only the pedals
//   still hold notes.  The mono mode of 126 is not modelled.
// - Every other exclusive, in one piece or in packets, an F7 packet of its
//   own, and every meta event do nothing.
//
// The channel's state at a note's stop is the state when the event that
// stops it arrives, before that event does anything else.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/smf_events.h"

namespace kt {

struct channel_state {
    std::uint8_t program = 0;
    std::uint8_t bank_msb = 0;
    std::uint8_t bank_lsb = 0;
    std::array<std::uint8_t, 120> controllers{};
    std::uint16_t bend = 8192;
    std::uint8_t pressure = 0;
    // By parameter number: kind (0 RPN, 1 NRPN) << 14 | MSB << 7 | LSB; the
    // data entry MSB and LSB, not_set where none came.
    std::map<std::uint16_t, std::array<std::uint8_t, 2>> parameters;

    static constexpr std::uint8_t not_set = 0xFF;
    // What the module holds after a GS Reset (and when it is switched on).
    static channel_state module_default();

    auto operator<=>(const channel_state&) const = default;
};

// The stop tick of a note that nothing ended before the song did.
inline constexpr std::uint32_t still_sounding = 0xFFFFFFFF;

// In this order so that a sorted list runs by the notes' start.
struct note_record {
    std::uint32_t start = 0;
    std::uint8_t channel = 0;  // 0..15
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    std::uint32_t stop = 0;
    channel_state at_start;
    channel_state at_stop;

    auto operator<=>(const note_record&) const = default;
};

// Every note of the song, sorted (by start, channel, key, ...).
std::vector<note_record> heard_notes(const smf_song& song);

// Empty when the lists are equal; else the first note in which they differ,
// in words.
std::string first_difference(const std::vector<note_record>& input, const std::vector<note_record>& output);

// "channel 1, key 60, velocity 100, ticks 0..480".
std::string describe(const note_record& note);

}  // namespace kt
