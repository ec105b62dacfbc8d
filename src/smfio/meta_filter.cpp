/*
 * Appends a meta event to the track, stamped with the current time, and takes over its data block.
 */
#include "smfio/meta_filter.h"

#include "smfio/event_list.h"

namespace smfio {

void filter_meta_event(std::uint8_t type, std::uint32_t length, std::unique_ptr<std::uint8_t[]> data) {
    event_node* event = append_event();
    event->status = 0xFF;
    event->data1 = type;
    event->data2 = static_cast<std::uint16_t>(length);
    event->data = std::move(data);
}

}  // namespace smfio
