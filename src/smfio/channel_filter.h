// Channel messages (status 0x80..0xEF).
#pragma once

#include <cstdint>

namespace smfio {

// Appends the message to the track's list; data2 is 0 for a message with one
// data byte.
void filter_channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

}  // namespace smfio
