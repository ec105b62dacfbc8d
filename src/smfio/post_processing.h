// Pass-1 work on a whole track between reading and writing it.
#pragma once

namespace smfio {

void finish_track();

}  // namespace smfio
