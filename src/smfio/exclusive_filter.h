// System exclusives: F0 exclusives and F7 packets; -Fe keeps only Roland GS
// exclusives.
#pragma once

#include "smfio/event_list.h"

namespace smfio {

// The data are the bytes after F0 and its length, a closing F7 included.
void filter_exclusive(data_block data);

void filter_f7_packet(data_block data);

// An F0 event whose data are exactly the GS Reset.
bool is_gs_reset(const event_node& event);

}  // namespace smfio
