/*
 * Stores a channel message, its three bytes unchanged, in the node that append_event() returns.
 */
#include "smfio/channel_filter.h"

#include "smfio/event_list.h"

namespace smfio {

void filter_channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    event_node* event = append_event();
    event->status = status;
    event->data1 = data1;
    event->data2 = data2;
}

}  // namespace smfio
