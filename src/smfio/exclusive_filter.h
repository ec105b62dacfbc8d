// System exclusives: F0 exclusives and F7 packets.
#pragma once

#include <cstdint>
#include <memory>

namespace smfio {

// The data are the bytes after F0 and its length, a closing F7 included.
void filter_exclusive(std::uint32_t length, std::unique_ptr<std::uint8_t[]> data);

void filter_f7_packet(std::uint32_t length, std::unique_ptr<std::uint8_t[]> data);

}  // namespace smfio
