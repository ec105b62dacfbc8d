// Puts every piece of the module's state back to program start.
#pragma once

namespace smfio {

void reset_state();

}  // namespace smfio
