// Songs of the benchmark's generator (bench/gen_large_smf), for runs long
// enough to be caught at many points.
#pragma once

#include <cstddef>

#include "support/smf_builder.h"

namespace kt {

// About `size` bytes in `tracks` tracks (2 to 65535); made once for each size
// and count, in a sandbox of its own.
bytes generated_song(std::size_t size, int tracks);

// A song of one track (notes and controllers on channel 1) whose run with
// -Gb in backup mode takes about `seconds`: its one track is the GS Reset's,
// so pass 2 reads and writes all of it, as long as pass 1 does.
bytes one_track_song_of_run_time(double seconds);

// A generated song in 16 tracks whose run with -Gb in backup mode takes about
// `seconds` in this build, whatever a sanitizer costs (at least 128 KiB, at
// most 16 MiB); made once for each duration.
bytes song_of_run_time(double seconds);

}  // namespace kt
