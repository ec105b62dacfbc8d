// The files of a collection's songs, by plain POSIX calls that any thread
// may make: a whole file read into memory, and a file written to a
// temporary of its own folder and renamed into place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// "" on success, else the reason ("can not open: No such file or
// directory").  Only a regular file is read.
std::string read_whole_file(const std::string& name, std::vector<std::uint8_t>& bytes, struct stat& facts);

enum class write_outcome { written, exists, failed };

struct file_write {
    mode_t mode = 0644;
    // The group to give it, where the system lets us.
    std::optional<gid_t> group;
    // Else an existing file is left alone and reported as existing.
    bool replace = false;
};

// Makes the folders the name needs, writes the bytes to a new temporary
// beside it (created exclusively, owner-only), gives it `how.mode`, puts it
// on stable storage and renames it into place.  The temporary never
// outlives the call.  `reason` tells why it failed.
write_outcome write_file_safely(const std::string& name, std::span<const std::uint8_t> bytes,
                                const file_write& how, std::string& reason);

// Whether a name in a folder is that of a temporary this program makes
// beside an output (".NAME.kelvo-PID-N.tmp"), and the PID of the run that
// made it.
bool is_temporary_name(std::string_view name, long& pid);

// The mode a new file gets: 0666 less the umask.  Ask once, on the main
// thread, before any other starts (the umask can only be read by setting it).
mode_t new_file_mode();

}  // namespace kelvo
