/*
 * Turns absolute times into the gaps between events.
 */
#include "support/timed.h"

namespace kt {

std::vector<item> at(const std::vector<timed_item>& events) {
    std::vector<item> items;
    std::uint32_t now = 0;
    for (const auto& e : events) {
        // Unsigned, so times must not decrease: 0, 10, 10 give 0, 10, 0.
        items.push_back(delta(e.time - now));
        items.push_back(e.what);
        now = e.time;
    }
    items.push_back(delta(0));
    items.push_back(eot());
    return items;
}

}  // namespace kt
