// Tracks written with absolute times, for tables where the tick of each
// event matters more than the gaps between them.
#pragma once

#include <cstdint>
#include <vector>

#include "support/smf_builder.h"

namespace kt {

struct timed_item {
    std::uint32_t time;  // absolute, never less than the one before
    item what;
};

// The events with their delta times, closed by an end-of-track at the time
// of the last one: the form the writer gives a track.
std::vector<item> at(const std::vector<timed_item>& events);

}  // namespace kt
