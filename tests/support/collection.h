// What the tests of a collection (--out-dir, --in-place) share: small songs
// that a filter changes, that the core refuses or warns about, and the
// single run whose output and log a collection's song must equal.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/smf_builder.h"

namespace kt {

// Two tracks, the second with a lyric that -Ft drops.
bytes lyric_song();
// Format 0: refused without -Sc.
bytes format0_song();
// Bytes after the last track: a warning, then cleaned.
bytes warned_song();

// The output and the log of a single run of `options` on the song, in a
// sandbox of its own ("out.mid", and "out.LOG" with -L among them).
struct single_result {
    int status = -1;
    bytes song;
    std::string log;
};
single_result single_run(const std::vector<std::string>& options, const bytes& song);

// The banner line that begins every console.
std::string banner_line();

// Files of the box whose names contain `part`.
std::vector<std::string> names_with(const std::map<std::string, bytes>& files, const std::string& part);

// GNU parallel as found where the build was configured; empty when missing.
std::string parallel_program();

}  // namespace kt
