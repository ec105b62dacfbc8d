// What a run of the core is asked to do: the option levels and choices.
#pragma once

#include <cstdint>

namespace filters {

// The room --reset-room gives after a GS Reset, in milliseconds: without a
// value, and the least and most it takes.
inline constexpr int reset_room_default = 50;
inline constexpr int reset_room_least = 10;
inline constexpr int reset_room_most = 1000;

// 0 is off; otherwise the level (1 or 2 for Et, Ge and Fr, 1 for the rest).
// Sc splits the song into one channel per track before the filters see it.
struct settings {
    std::int16_t Ec = 0;
    std::int16_t Et = 0;
    std::int16_t Gb = 0;
    std::int16_t Ge = 0;
    std::int16_t Rg = 0;
    std::int16_t Rp = 0;
    std::int16_t Fe = 0;
    std::int16_t Ft = 0;
    std::int16_t Fr = 0;
    std::int16_t Sc = 0;
    // Each track ends where its end-of-track stood, when that was later
    // than its last event.
    bool keep_length = false;
    // A song the strict reading refuses, or finds a defect in, is mended
    // first (smf/repair.h), and every filter sees the mended song.
    bool repair = false;
    // --reset-room: the milliseconds a module gets after the song's first
    // GS Reset before the next message (0: off).  --pace: the messages
    // before the first note are spread as the line and the module take them.
    std::int16_t reset_room = 0;
    bool pace = false;

    // -Ec, -Gb, -Ge, --reset-room and --pace need the whole song before
    // they act.
    bool two_passes() const { return Ec != 0 || Gb != 0 || Ge != 0 || times_lead_in(); }
    bool times_lead_in() const { return reset_room != 0 || pace; }
    // What -Fr at level 1 and -Et decide on a track depends on the tracks
    // after it.
    bool census_needed() const { return Fr == 1 || Et != 0; }
};

}  // namespace filters
