// Reads one track chunk event by event and hands each event to the filter of
// its kind.
#pragma once

#include "smfio/event_list.h"

namespace smfio {

// A length and that many data bytes; more than 65535 are cut with a warning.
data_block read_data_block();

// Consumes chunks from the file being read until a track chunk has been read
// whole; chunks of other types are skipped with a warning.
void read_track();

}  // namespace smfio
