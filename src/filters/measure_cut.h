// -Ec: the cut of an empty second measure, in every track, in pass 2.
#pragma once

namespace filters {

struct run_context;

// The events of the second measure go to the last tick of the first, its
// tempo changes and time signatures to the new bar line, and everything
// after it comes one measure length earlier.
void cut_second_measure(run_context& ctx);

}  // namespace filters
