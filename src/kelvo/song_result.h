// What became of a song the core cleaned, as a collection's report and
// summary tell it: one place for the command line and the WebAssembly
// module (web/), so that their report lines never drift apart.
#pragma once

#include "filters/settings.h"
#include "filters/song_run.h"
#include "kelvo/collection_plan.h"

namespace kelvo {

// Takes the counts, the warnings, and for a refusal its message (with where
// it stands) and its hint under `opt`, from the core's result.  The bytes
// and the outcome are the caller's: they depend on what it wrote.
void take_result(song& s, const filters::clean_result& result, const filters::settings& opt);

}  // namespace kelvo
