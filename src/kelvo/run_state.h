// Run-wide values of the driver.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"

namespace kelvo {

// A named output on its way to its name (output_file.h).
struct output_in_making {
    bool active = false;
    // The name it takes: the output's, or the file a link there leads to.
    std::string target;
    // Its own hidden name while it has one; empty while it is unnamed.
    std::string temp;
    platform::file_id temp_id;
    // A file stands under the target, and is replaced.
    bool replace = false;
    // What it gets once whole.
    mode_t mode = 0;
    std::optional<gid_t> group;
};

struct run_state {
    // No output was named: the result replaces the input under its own name.
    bool backup_mode = false;
    output_in_making output;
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
