// -Et: which tracks after the first are empty (level 1: without notes;
// level 2: without notes and exclusives), so that the writer leaves them out.
#pragma once

namespace filters {

struct run_context;

// Pass 1, once the track is read.
bool empty_under_et(const run_context& ctx);

}  // namespace filters
