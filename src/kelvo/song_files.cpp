#include "kelvo/song_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace kelvo {

namespace {

std::string because(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Descriptor closed on every path out.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string folder_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : name.substr(0, slash);
}

// mkdir -p; a folder another thread made meanwhile is fine.
bool make_folders(const std::string& folder) {
    struct stat facts {};
    if (::stat(folder.c_str(), &facts) == 0) {
        if (!S_ISDIR(facts.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    const std::string parent = folder_of(folder);
    if (parent != folder && !make_folders(parent)) {
        return false;
    }
    return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

std::atomic<std::uint32_t> temp_serial{0};

// ".NAME.kelvo-<pid>-<serial>.tmp" beside the output: hidden, and with an
// extension that no walk of a collection takes for a song.
std::string temporary_name(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    char tail[48];
    std::snprintf(tail, sizeof tail, ".kelvo-%ld-%u.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned>(temp_serial.fetch_add(1)));
    return folder + "." + base + tail;
}

int create_temporary(const std::string& name, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporary_name(name);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string read_whole_file(const std::string& name, std::vector<std::uint8_t>& bytes, struct stat& facts) {
    descriptor in;
    do {
        in.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (in.fd < 0 && errno == EINTR);
    if (in.fd < 0) {
        return because("can not open");
    }
    if (::fstat(in.fd, &facts) != 0) {
        return because("can not read");
    }
    if (!S_ISREG(facts.st_mode)) {
        return "not a regular file";
    }
    bytes.resize(static_cast<std::size_t>(facts.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // It may have grown since.
            bytes.resize(bytes.size() + 65536);
        }
        const ssize_t n = ::read(in.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return because("can not read");
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return {};
}

namespace {

// The bytes, the group, the mode, on stable storage; the reason of the first
// step that failed, taken at once, before another call changes errno.
bool settle(int fd, std::span<const std::uint8_t> bytes, const file_write& how, std::string& reason) {
    if (!write_all(fd, bytes)) {
        reason = because("can not write");
        return false;
    }
    if (how.group) {
        // Only where the system allows: the song is written all the same.
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), *how.group);
    }
    if (::fchmod(fd, how.mode) != 0) {
        reason = because("can not set the mode");
        return false;
    }
    if (::fsync(fd) != 0) {
        reason = because("can not write");
        return false;
    }
    return true;
}

// Puts the finished temporary under the name: over what stands there when
// replacing, else only where nothing does.
write_outcome put_in_place(const std::string& temp, const std::string& name, const file_write& how,
                           std::string& reason) {
    if (how.replace) {
        if (::rename(temp.c_str(), name.c_str()) == 0) {
            return write_outcome::written;
        }
    } else if (platform::rename_no_replace(temp, name)) {
        return write_outcome::written;
    } else if (const int error = errno; error == EEXIST || platform::name_taken(name)) {
        ::unlink(temp.c_str());
        return write_outcome::exists;
    } else {
        errno = error;
    }
    reason = because("can not rename");
    ::unlink(temp.c_str());
    return write_outcome::failed;
}

enum class unnamed_try { done, not_offered };

// The song written to an unnamed file in the output's folder, named only
// once it is whole, so that a run killed outright leaves nothing of it.
unnamed_try write_unnamed(const std::string& name, std::span<const std::uint8_t> bytes, const file_write& how,
                          std::string& reason, write_outcome& outcome) {
    descriptor out;
    out.fd = platform::open_unnamed(folder_of(name));
    if (out.fd < 0) {
        return unnamed_try::not_offered;
    }
    if (!settle(out.fd, bytes, how, reason)) {
        outcome = write_outcome::failed;
        return unnamed_try::done;
    }
    if (!how.replace) {
        // A link never replaces: what stands under the name stays.
        if (platform::link_unnamed(out.fd, name)) {
            outcome = write_outcome::written;
            return unnamed_try::done;
        }
        if (errno == EEXIST) {
            outcome = write_outcome::exists;
            return unnamed_try::done;
        }
        // No /proc, or a file system that links no unnamed file.
        return unnamed_try::not_offered;
    }
    std::string temp;
    if (!link_temporary(out.fd, name, temp)) {
        return unnamed_try::not_offered;
    }
    outcome = put_in_place(temp, name, how, reason);
    return unnamed_try::done;
}

}  // namespace

write_outcome write_file_safely(const std::string& name, std::span<const std::uint8_t> bytes,
                                const file_write& how, std::string& reason) {
    if (!how.replace && platform::name_taken(name)) {
        return write_outcome::exists;
    }
    if (!make_folders(folder_of(name))) {
        reason = because("can not make the folder");
        return write_outcome::failed;
    }
    write_outcome outcome = write_outcome::failed;
    if (write_unnamed(name, bytes, how, reason, outcome) == unnamed_try::done) {
        return outcome;
    }
    std::string temp;
    descriptor out;
    out.fd = create_temporary(name, temp);
    if (out.fd < 0) {
        reason = because("can not create a temporary file");
        return write_outcome::failed;
    }
    bool ok = settle(out.fd, bytes, how, reason);
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 && ok) {
        reason = because("can not write");
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return write_outcome::failed;
    }
    return put_in_place(temp, name, how, reason);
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
