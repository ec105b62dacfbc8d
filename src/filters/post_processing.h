// Pass-1 work on a whole track between reading and writing it: the measure
// positions after the first track, -Et and the drum notes of -Rg.
#pragma once

namespace filters {

struct run_context;

void finish_track(run_context& ctx);

}  // namespace filters
