// The strict run of one song, as the song was read: the split, pass 1 and
// pass 2.  run_song (song_run.h) makes it, once, or again from the mended
// song under --repair.
#pragma once

#include "filters/song_run.h"
#include "smf/byte_io.h"

namespace filters {

// Reads the song from `input` and writes the cleaned song to `output`; an
// unrepairable defect ends it by smf::run_failure.  With `watch_notes`,
// gives whether a track of the input ended with a note still sounding;
// else false.
bool run_passes(run_context& ctx, smf::byte_source& input, smf::byte_sink& output, scratch_space& scratch,
                bool watch_notes);

// A copy of an input that reads once, read back from its start (the census
// and the mending read a song twice).  The store is stage_store::spool.
smf::byte_source& spool(run_context& ctx, smf::byte_source& input, scratch_space& scratch);

}  // namespace filters
