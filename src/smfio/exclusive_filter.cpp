#include "smfio/exclusive_filter.h"

#include "smfio/event_list.h"

namespace smfio {

namespace {

void append_exclusive(std::uint8_t status, std::uint32_t length, std::unique_ptr<std::uint8_t[]> data) {
    event_node* event = append_event();
    event->status = status;
    event->data2 = static_cast<std::uint16_t>(length);
    event->data = std::move(data);
}

}  // namespace

void filter_exclusive(std::uint32_t length, std::unique_ptr<std::uint8_t[]> data) {
    append_exclusive(0xF0, length, std::move(data));
}

void filter_f7_packet(std::uint32_t length, std::unique_ptr<std::uint8_t[]> data) {
    append_exclusive(0xF7, length, std::move(data));
}

}  // namespace smfio
