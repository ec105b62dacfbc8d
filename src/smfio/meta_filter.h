// Meta events (FF).
#pragma once

#include <cstdint>
#include <memory>

namespace smfio {

// Appends the event; the data block of `length` bytes passes to the list.
void filter_meta_event(std::uint8_t type, std::uint32_t length, std::unique_ptr<std::uint8_t[]> data);

}  // namespace smfio
