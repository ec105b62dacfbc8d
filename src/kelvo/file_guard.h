// The input, the output, the backup file and the log must be four different
// files: a command line that would make two of them one is refused before any
// file is created, emptied, renamed or removed.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"

namespace kelvo {

struct planned_names {
    std::string input;
    std::string output;
    std::optional<std::string> backup;
    std::optional<std::string> log;
    // Standard input as the input, standard output as the output: the open
    // file stands in for the name (which is only what the messages show).
    std::optional<platform::file_id> input_stream;
    std::optional<platform::file_id> output_stream;
};

// Ends the run with an "error: " message when two of the names lead to one
// file, when a file already stands under the backup name, or when a backup is
// asked of an input that is not a regular file.
void check_planned_names(const planned_names& names);

}  // namespace kelvo
