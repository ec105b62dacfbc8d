// Meta events (FF): in pass 1 the text events of -Ft, and every tempo change
// and time signature checked and entered into the song's maps (merged and
// repeats removed under -Fr).
#pragma once

#include <cstdint>

#include "smf/event_list.h"

namespace filters {

struct run_context;

// Appends the event; the data block passes to the list.
void filter_meta_event(run_context& ctx, std::uint8_t type, smf::data_view data);

}  // namespace filters
