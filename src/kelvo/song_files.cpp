#include "kelvo/song_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace kelvo {

namespace {

std::string because(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string folder_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::atomic<std::uint32_t> temp_serial{0};

// ".NAME.kelvo-<pid>-<serial>.tmp" beside the output: hidden, and with an
// extension that no walk of a collection takes for a song.
std::string temporary_name(const std::string& name) {
    return platform::hidden_name_beside(name, static_cast<unsigned>(temp_serial.fetch_add(1)));
}

int create_temporary(const std::string& name, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporary_name(name);
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Names the unnamed file open on `fd` with a fresh temporary name.
bool link_temporary(int fd, const std::string& name, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporary_name(name);
        if (platform::link_unnamed(fd, temp)) {
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    temp.clear();
    return false;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    return platform::write_whole(fd, bytes.data(), bytes.size());
}

// As many bytes as the file gives up to the buffer's end; -1 on an error.
ssize_t read_up_to(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, into + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool has_tag(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
    return at + tag.size() <= bytes.size() && std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                         [](char t, std::uint8_t b) { return static_cast<std::uint8_t>(t) == b; });
}

}  // namespace

bool may_begin_song(std::span<const std::uint8_t> first) {
    // Too short to tell: the core reads it, and says how it ends early.
    if (first.size() < song_judged_by) {
        return true;
    }
    // As the header reader goes: "MThd"; "RIFF" and then "RMID" (whose
    // chunks it walks, which is left to it); any other start a MacBinary
    // header of file type "Midi" and "MThd" after its 128 bytes.
    if (first[0] == 'M') {
        return has_tag(first, 0, "MThd");
    }
    if (has_tag(first, 0, "RIFF")) {
        return has_tag(first, 8, "RMID");
    }
    return has_tag(first, 65, "Midi") && has_tag(first, 128, "MThd");
}

song_input::~song_input() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string song_input::open(const std::string& name) {
    do {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        return because("can not open");
    }
    if (::fstat(fd_, &facts_) != 0) {
        return because("can not read");
    }
    if (!S_ISREG(facts_.st_mode)) {
        return "not a regular file";
    }
    return {};
}

std::string song_input::judge(std::uint64_t whole_below, bool& song, std::vector<std::uint8_t>& first) {
    song = true;
    if (static_cast<std::uint64_t>(facts_.st_size) < whole_below) {
        return {};
    }
    first_.resize(song_judged_by);
    const ssize_t n = read_up_to(fd_, first_.data(), first_.size());
    if (n < 0) {
        return because("can not read");
    }
    first_.resize(static_cast<std::size_t>(n));
    song = may_begin_song(first_);
    if (!song) {
        first = first_;
    }
    return {};
}

std::string song_input::read_all(std::vector<std::uint8_t>& bytes) {
    // A byte more than the file holds: a read of a regular file that comes
    // short once the file's size is in has met its end, and no read is
    // needed to learn that it did (a read of 2 GiB or more comes short
    // before).
    const std::size_t expected = static_cast<std::size_t>(facts_.st_size);
    const std::size_t size = expected + 1;
    bytes.resize(std::max(size, first_.size()));
    std::copy(first_.begin(), first_.end(), bytes.begin());
    std::size_t done = first_.size();
    first_ = {};
    for (;;) {
        if (done == bytes.size()) {
            // It has grown since.
            bytes.resize(bytes.size() + 65536);
        }
        const std::size_t wanted = bytes.size() - done;
        const ssize_t n = ::read(fd_, bytes.data() + done, wanted);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return because("can not read");
        }
        done += static_cast<std::size_t>(n);
        if (n == 0 || (static_cast<std::size_t>(n) < wanted && done >= expected)) {
            break;
        }
    }
    bytes.resize(done);
    return {};
}

std::optional<dev_t> output_folders::make(const std::string& folder) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (const auto known = made_.find(folder); known != made_.end()) {
            return known->second;
        }
    }
    struct stat facts {};
    std::optional<dev_t> device;
    if (::stat(folder.c_str(), &facts) == 0) {
        if (!S_ISDIR(facts.st_mode)) {
            errno = ENOTDIR;
            return std::nullopt;
        }
        device = facts.st_dev;
    } else {
        const std::string parent = folder_of(folder);
        if (parent == folder) {
            return std::nullopt;
        }
        // A new folder lies on its parent's file system.
        device = make(parent);
        // One that another thread made meanwhile is fine.
        if (!device || (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)) {
            return std::nullopt;
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    made_.emplace(folder, *device);
    if (systems_.count(*device) == 0) {
        // Without it the file system's flush fails, and each file is made
        // safe on its own.
        systems_.emplace(*device, ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return device;
}

output_folders::~output_folders() {
    for (const auto& [device, fd] : systems_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool output_folders::flush() {
    std::vector<int> systems;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [device, fd] : systems_) {
            systems.push_back(fd);
        }
    }
    bool flushed = true;
    for (const int fd : systems) {
#ifdef __linux__
        flushed = fd >= 0 && ::syncfs(fd) == 0 && flushed;
#else
        (void)fd;
        flushed = false;
#endif
    }
    return flushed;
}

staged_file::staged_file(staged_file&& other) noexcept { *this = std::move(other); }

staged_file& staged_file::operator=(staged_file&& other) noexcept {
    if (this != &other) {
        drop();
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        temp_ = std::move(other.temp_);
        name_ = std::move(other.name_);
        how_ = other.how_;
    }
    return *this;
}

staged_file::~staged_file() { drop(); }

void staged_file::drop() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool staged_file::write(const std::string& name, std::span<const std::uint8_t> bytes, const file_write& how,
                        output_folders& folders, std::string& reason) {
    drop();
    name_ = name;
    how_ = how;
    const std::string folder = folder_of(name);
    const std::optional<dev_t> device = folders.make(folder);
    if (!device) {
        reason = because("can not make the folder");
        return false;
    }
    device_ = *device;
    fd_ = platform::open_unnamed(folder);
    if (fd_ < 0) {
        fd_ = create_temporary(name, temp_);
        if (fd_ < 0) {
            reason = because("can not create a temporary file");
            temp_.clear();
            return false;
        }
    }
    // The reason of the first step that fails, taken at once, before
    // another call changes errno.
    if (!write_all(fd_, bytes)) {
        reason = because("can not write");
        drop();
        return false;
    }
    if (how.group) {
        // Only where the system allows: the song is written all the same.
        [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), *how.group);
    }
    if (::fchmod(fd_, how.mode) != 0) {
        reason = because("can not set the mode");
        drop();
        return false;
    }
    return true;
}

namespace {

// The unnamed file's bytes into a named temporary on stable storage, for a
// system that can not link the unnamed one (no /proc).
int copy_to_named(int from, const std::string& name, mode_t mode, std::string& temp, std::string& reason) {
    const int to = create_temporary(name, temp);
    if (to < 0) {
        temp.clear();
        reason = because("can not create a temporary file");
        return -1;
    }
    std::uint8_t block[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, block, sizeof block, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (n > 0 && !write_all(to, std::span<const std::uint8_t>(block, static_cast<std::size_t>(n))))) {
            reason = because(n < 0 ? "can not read" : "can not write");
            ::close(to);
            return -1;
        }
        if (n == 0) {
            break;
        }
        at += n;
    }
    if (::fchmod(to, mode) != 0 || ::fsync(to) != 0) {
        reason = because("can not write");
        ::close(to);
        return -1;
    }
    return to;
}

}  // namespace

bool staged_file::sync_alone(std::string& reason) {
    if (::fsync(fd_) != 0) {
        reason = because("can not write");
        return false;
    }
    return true;
}

write_outcome staged_file::put_in_place(std::string& reason) {
    if (temp_.empty()) {
        // A link never replaces: what stands under the name stays.
        if (!how_.replace || how_.known_absent) {
            if (platform::link_unnamed(fd_, name_)) {
                drop();
                return write_outcome::written;
            }
            if (errno == EEXIST && !how_.replace) {
                drop();
                return write_outcome::exists;
            }
        }
        if (how_.replace && link_temporary(fd_, name_, temp_)) {
            // Renamed over the name below.
        } else {
            // No /proc, or a file system that links no unnamed file.
            const int named = copy_to_named(fd_, name_, how_.mode, temp_, reason);
            if (named < 0) {
                drop();
                return write_outcome::failed;
            }
            ::close(fd_);
            fd_ = named;
        }
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        reason = because("can not write");
        drop();
        return write_outcome::failed;
    }
    if (how_.replace) {
        if (::rename(temp_.c_str(), name_.c_str()) == 0) {
            temp_.clear();
            return write_outcome::written;
        }
    } else if (platform::rename_no_replace(temp_, name_)) {
        temp_.clear();
        return write_outcome::written;
    } else if (const int error = errno; error == EEXIST || platform::name_taken(name_)) {
        drop();
        return write_outcome::exists;
    } else {
        errno = error;
    }
    reason = because("can not rename");
    drop();
    return write_outcome::failed;
}

bool is_temporary_name(std::string_view name, long& pid) {
    constexpr std::string_view tail = ".tmp";
    constexpr std::string_view mark = ".kelvo-";
    if (!name.starts_with('.') || !name.ends_with(tail)) {
        return false;
    }
    const std::size_t at = name.rfind(mark);
    if (at == std::string_view::npos || at < 2) {
        return false;
    }
    const std::string_view numbers = name.substr(at + mark.size(), name.size() - tail.size() - at - mark.size());
    const std::size_t dash = numbers.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == numbers.size() || dash > 9) {
        return false;
    }
    long value = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const char c = numbers[i];
        if (i == dash) {
            continue;
        }
        if (c < '0' || c > '9') {
            return false;
        }
        if (i < dash) {
            value = value * 10 + (c - '0');
        }
    }
    pid = value;
    return true;
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace kelvo
