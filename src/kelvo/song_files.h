// The files of a collection's songs, by plain POSIX calls that any thread
// may make: an input judged by its first bytes and then read whole into
// memory, and files written to new files of their own folders, put on
// stable storage many at a time and only then given their names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// An input file open for reading.
class song_input {
public:
    song_input() = default;
    song_input(const song_input&) = delete;
    song_input& operator=(const song_input&) = delete;
    ~song_input();

    // "" on success, else the reason ("can not open: No such file or
    // directory").  Only a regular file is taken.
    std::string open(const std::string& name);
    const struct stat& facts() const { return facts_; }

    // Reads the first bytes of a file larger than `whole_below`: false when
    // they show that it holds no song (neither a header, nor a RIFF or
    // MacBinary wrapper), and then `first` holds enough of them for the
    // core to refuse it as it would refuse the whole file.  A smaller file
    // is not asked: reading it whole costs as little.
    std::string judge(std::uint64_t whole_below, bool& song, std::vector<std::uint8_t>& first);

    // The whole file into `bytes`: "" or the reason.
    std::string read_all(std::vector<std::uint8_t>& bytes);

private:
    int fd_ = -1;
    struct stat facts_ {};
    std::vector<std::uint8_t> first_;
};

// Whether the first bytes of a file may begin a song: false only when the
// header reader would refuse them whatever follows; true when there are
// too few to tell.
bool may_begin_song(std::span<const std::uint8_t> first);
// How many first bytes may_begin_song needs to decide.
inline constexpr std::size_t song_judged_by = 132;

enum class write_outcome { written, exists, failed };

struct file_write {
    mode_t mode = 0644;
    // The group to give it, where the system lets us.
    std::optional<gid_t> group;
    // Else an existing file is left alone and reported as existing.
    bool replace = false;
    // Nothing stood under the name when the run looked.
    bool known_absent = false;
};

// The folders the outputs go to, made once each and shared by the threads,
// and the file systems they lie on.
class output_folders {
public:
    output_folders() = default;
    output_folders(const output_folders&) = delete;
    output_folders& operator=(const output_folders&) = delete;
    ~output_folders();

    // mkdir -p; the folder's device, or nothing with errno set.
    std::optional<dev_t> make(const std::string& folder);

    // Puts everything written so far to the file systems of the folders
    // made on stable storage, one flush each; false when a flush failed or
    // the system has none (then each file is put there on its own).
    bool flush();

private:
    std::mutex lock_;
    std::map<std::string, dev_t> made_;
    // A folder open on each file system, for its flush.
    std::map<dev_t, int> systems_;
};

// A file written whole and given its mode, neither on stable storage nor
// named yet.  One never named is closed, and a named temporary removed.
class staged_file {
public:
    staged_file() = default;
    staged_file(staged_file&& other) noexcept;
    staged_file& operator=(staged_file&& other) noexcept;
    ~staged_file();

    bool empty() const { return fd_ < 0; }

    // Writes the bytes to a new file beside `name` (an unnamed one where
    // the system offers it, else a hidden temporary created exclusively,
    // owner-only) and gives it `how.mode`.  `reason` tells why it failed.
    bool write(const std::string& name, std::span<const std::uint8_t> bytes, const file_write& how,
               output_folders& folders, std::string& reason);

    // Puts it on stable storage on its own: false with the reason.
    bool sync_alone(std::string& reason);

    // Gives the file on stable storage its name: over what stands there
    // when replacing, else only where nothing does.
    write_outcome put_in_place(std::string& reason);

private:
    void drop();

    int fd_ = -1;
    dev_t device_ = 0;
    // Empty for an unnamed file.
    std::string temp_;
    std::string name_;
    file_write how_;
};

// Whether a name in a folder is that of a temporary this program makes
// beside an output (".NAME.kelvo-PID-N.tmp"), and the PID of the run that
// made it.
bool is_temporary_name(std::string_view name, long& pid);

// The mode a new file gets: 0666 less the umask.  Ask once, on the main
// thread, before any other starts (the umask can only be read by setting it).
mode_t new_file_mode();

}  // namespace kelvo
