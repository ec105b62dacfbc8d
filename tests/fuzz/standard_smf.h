// A reader of Standard MIDI Files that takes only what every other reader
// takes, written apart from kelvo's own so that it shares none of its faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kf {

// Empty when the bytes are a standard format-1 file: one header chunk of
// length 6 with ticks per quarter note, exactly the track chunks it counts
// (at least one) and nothing after them; delta times and lengths of at most
// four bytes in their shortest form, no event beyond 0FFFFFFF ticks; running
// status only after a channel message; data bytes below 80H; no system
// common or real-time message; each track closed by FF 2F 00 and holding no
// other end-of-track.  Otherwise what is wrong, and where.
std::string standard_smf_fault(const std::vector<std::uint8_t>& file);

}  // namespace kf
