// Lists of song names, one a line: read for --files-from, and written when
// an --in-place collection is interrupted, with the command that cleans the
// songs it lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// The most a list may hold: a few million names.
inline constexpr std::size_t largest_name_list = std::size_t{64} << 20;

// Appends each name of the list (`-`: standard input) to options.names.
// Every byte of a line but its line feed is the name's; an empty line names
// nothing.  A list that is no regular file or pipe, is larger than
// largest_name_list or holds a NUL byte ends the run (status 2); an
// interrupt while it is opened or read takes effect.
void read_name_list(std::string_view list);

// The word as a POSIX shell reads it back: bare when it holds only safe
// characters, else in single quotes, or as $'...' with every control byte
// and every byte outside UTF-8 escaped, so that it cannot break a line or
// drive a terminal.
std::string shell_quoted(std::string_view word);

// Writes the names (none holding a line feed) to a new list created
// exclusively, owner-only, as "kelvo-unfinished-PID.txt" in the current
// folder, else in `fallback_folder`, and puts it on stable storage.  Its
// name, or "" (with `reason`) when it could be written whole nowhere.
std::string write_name_list(const std::vector<std::string>& names, const std::string& fallback_folder,
                            std::string& reason);

}  // namespace kelvo
