// Meta events (FF): in pass 1 the text events of -Ft, and every tempo change
// and time signature checked and entered into the song's maps (merged and
// repeats removed under -Fr).
#pragma once

#include <cstdint>

#include "smfio/event_list.h"

namespace smfio {

// Appends the event; the data block passes to the list.
void filter_meta_event(std::uint8_t type, data_block data);

}  // namespace smfio
