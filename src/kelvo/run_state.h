// Run-wide values of the driver.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace kelvo {

struct run_state {
    // No output was named: the input was renamed to its backup name and the
    // result takes the input's own name.  Set only once that rename is done.
    bool backup_mode = false;
    // The backup file as opened, so that only that very file is removed.
    platform::file_id backup_id;
    // "-" named standard input as the input, standard output as the output.
    bool standard_input = false;
    bool standard_output = false;
    // Standard output carries the song, or will: every message goes to
    // standard error.  Known from the command line before the first word
    // is handled, unless a response file comes before the output's name.
    bool messages_to_stderr = false;
};

extern run_state run;

}  // namespace kelvo
