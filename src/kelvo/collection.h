// Many songs in one run: the inputs named (files, folders walked for
// songs), each cleaned on a thread of a small pool through the core's
// memory entry point, written beside nothing but its own output; then a
// summary, and a report of one JSON line per song.
#pragma once

namespace kelvo {

// Runs the engine once the words are read (options.collection): the exit
// status.  A usage error ends it by fatal_exit before anything is written.
int run_collection();

}  // namespace kelvo
