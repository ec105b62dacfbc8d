// How file names are taken apart and put together on a host.
//
// On POSIX only "/" separates directories, there are no drive letters and no
// length limits, and only "-" begins an option word.  The Windows rules keep
// drive letters, "\" and "/" as separators (stored as "\"), names cut to eight
// characters and extensions to three, and "/" as a second option prefix.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct path_rules {
    bool windows = false;
};

inline constexpr path_rules posix_rules{false};
inline constexpr path_rules windows_rules{true};

path_rules host_rules();

struct path_parts {
    std::string drive;
    std::string directory;  // up to and including the last separator
    std::string name;       // up to the last "." after the directory
    std::string extension;  // from that "." on, the dot included
};

path_parts split_path(std::string_view path, path_rules rules);

bool is_option_word(std::string_view word, path_rules rules);

// ".MID" appended when the name has no extension; a trailing dot counts as one.
std::string add_default_extension(std::string_view name, path_rules rules);

// The output's file name with another extension, in `directory` when one is
// given (a separator is added unless it ends in one), else beside the output.
std::string derived_name(std::string_view output_name, const std::string* directory,
                         std::string_view extension, path_rules rules);

// The directory part to put before the temporary file's name: the value
// given with a separator behind it, or "" (the current directory) for none.
std::string temp_directory_prefix(std::string_view directory, path_rules rules);

}  // namespace platform
