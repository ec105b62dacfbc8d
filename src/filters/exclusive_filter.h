// System exclusives: F0 exclusives and F7 packets; -Fe keeps only Roland GS
// exclusives, judged whole when they come in packets.
#pragma once

#include "filters/run_context.h"

#include "smf/event_list.h"

namespace filters {


// The data are the bytes after F0 and its length, a closing F7 included.
void filter_exclusive(run_context& ctx, smf::data_view data);

void filter_f7_packet(run_context& ctx, smf::data_view data);

// Pass 1: an exclusive still waiting for its closing F7 is settled as it
// stands, since another event (or the track's end) came first.
void settle_exclusive(run_context& ctx);
inline void settle_open_exclusive(run_context& ctx) {
    if (ctx.state.exclusive.is_open()) {
        settle_exclusive(ctx);
    }
}

// An F0 event whose data, joined with the F7 packets that directly continue
// it up to the closing F7, are exactly the GS Reset.
bool is_gs_reset(const smf::event_list& events, const smf::event_node& event);

}  // namespace filters
