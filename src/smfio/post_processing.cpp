#include "smfio/post_processing.h"

namespace smfio {

// A copy pass leaves the track as it was read.
void finish_track() {}

}  // namespace smfio
