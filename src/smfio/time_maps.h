// Song-wide facts gathered in pass 1 and used in pass 2.
#pragma once

namespace smfio {

// Prepares the song-wide state at the beginning of each pass.
void start_pass();

}  // namespace smfio
