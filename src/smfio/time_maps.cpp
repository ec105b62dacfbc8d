#include "smfio/time_maps.h"

namespace smfio {

// A copy pass needs no song-wide state yet.
void start_pass() {}

}  // namespace smfio
