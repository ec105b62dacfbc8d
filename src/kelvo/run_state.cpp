#include "kelvo/run_state.h"

namespace kelvo {

run_state run;

}  // namespace kelvo
