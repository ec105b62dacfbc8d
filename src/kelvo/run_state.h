// Run-wide values of the driver.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace kelvo {

// The pass of -Sc that splits the input by channel, before pass 1; the
// filters only append in it, as in pass 2.
inline constexpr std::int16_t split_pass = 0;

struct run_state {
    // 1 or 2; split_pass before pass 1.
    std::int16_t pass_number = 0;
    // Counted from 1 in each pass; the header's track count is unsigned.
    std::int32_t current_track = 0;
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
