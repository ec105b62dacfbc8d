// Channel messages (status 0x80..0xEF): one channel per track, note-offs as
// note-ons of velocity 0, and in pass 1 the redundant parameters of -Fr and
// the pan revision of -Rp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "smf/event_list.h"
#include "smf/track_reader.h"

namespace filters {

struct run_context;

// Appends the message to the track's list; data2 is 0 for a message with one
// data byte.
void filter_channel_message(run_context& ctx, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

// Pass 1: a run of messages in their order, each at its time, as
// filter_channel_message takes them one by one.
void filter_channel_messages(run_context& ctx, const smf::packed_message* messages, std::size_t count);
// The same for the list's last `count` events, a run the reader put there
// with its note-offs folded (smf::event_handler::channel_records()).
void filter_channel_records(run_context& ctx, std::size_t count, const smf::run_summary& summary);

// Forgets what -Fr compares with: after a reset of the module the next value
// of each parameter is never redundant.
void forget_redundancy(run_context& ctx);

}  // namespace filters
