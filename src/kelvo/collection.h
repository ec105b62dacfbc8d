// Many songs in one run: the inputs named (files, folders walked for
// songs), each cleaned on a thread of a small pool through the core's
// memory entry point, written beside nothing but its own output; then a
// summary, and a report of one JSON line per song.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filters/change_counts.h"

namespace kelvo {

// Runs the engine once the words are read (options.collection): the exit
// status.  A usage error ends it by fatal_exit before anything is written.
int run_collection();

// "1,204".
std::string with_commas(std::uint64_t value);

// A JSON string, quotes and all; a byte that is no part of UTF-8 becomes
// U+FFFD, since a file name need not be text.
std::string json_string(std::string_view text);

// "-Fr would remove 1,204 events; -Et would drop 2 tracks", in the order of
// the option table; "nothing would change" when nothing would.
std::string would_change(const filters::change_counts& changes);

// Whether a name in a folder is taken for a song: .mid .midi .rmi .kar, in
// any case.
bool is_song_name(std::string_view name);

}  // namespace kelvo
