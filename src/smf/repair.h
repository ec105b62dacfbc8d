// The reading of --repair: a damaged song, held whole, made into one that
// every strict reader takes, each defect mended as a tolerant player would
// hear it and told as a warning of its own.  It runs only on a song the
// strict reader refused or found a defect in, before any filter sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "smf/diagnostics.h"
#include "smf/repairs.h"

namespace smf {

struct repaired_song {
    // The mended song; empty when nothing needed a repair, and the song
    // stands as it was read.
    std::vector<std::uint8_t> bytes;
    repair_counts counts;
};

// Every repair is told through diag.warning(defect::repaired, line), its
// line naming the kind, the track, the tick and the byte offset in `song`,
// and counted.  A defect no repair mends fails as the strict reader fails
// on it (run_failure, its `where` in `song`'s own offsets).
repaired_song repair_song(std::span<const std::uint8_t> song, diagnostics& diag);

// Whether a failure of the strict reading may be one that repair_song
// mends: the run is then made again from the mended song.
bool may_be_repaired(defect kind);

// How many of a file's first bytes the mending looks through for "MThd"
// behind bytes of no wrapping, and whether `start` (that many, or all of a
// shorter file) holds it: a file without is no song, and is not read on.
inline constexpr std::size_t header_search_bytes = 65536 + 4;
bool holds_a_header(std::span<const std::uint8_t> start);

}  // namespace smf
