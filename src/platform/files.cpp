/*
 * Puts the POSIX file calls behind small functions: telling whether names, descriptors and streams
 * mean one file, making new files, naming them without replacing, and moving bytes past the stdio
 * buffer. Files are compared by device and inode, so two spellings or links of one file agree. A
 * new file is unnamed where the system offers that and gets its name through /proc; otherwise it
 * stands under a temporary name from the start. note_standard_descriptors has to run before the
 * run opens its first file, since the two functions for standard streams go by what it recorded.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// "a/b" gives "a", "/x" gives "/" and a bare "x" gives ".", so the result can always be opened or
// looked up as a folder name.
std::string parent_of(const std::string& name) {
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::string leaf_of(const std::string& name) {
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// A negative descriptor, which identity_of passes for a null stream, or a failed fstat returns the
// id as it was constructed.
file_id identity_of_descriptor(int descriptor) {
    file_id id;
    struct stat st {};
    if (descriptor >= 0 && fstat(descriptor, &st) == 0) {
        id.valid = true;
        id.regular = S_ISREG(st.st_mode);
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

file_id identity_of_name(const std::string& name) {
    file_id id;
    struct stat st {};
    // stat follows links, so a link has the identity of the file it leads to.
    if (stat(name.c_str(), &st) == 0) {
        id.valid = true;
        id.regular = S_ISREG(st.st_mode);
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

bool same_object(const file_id& a, const file_id& b) {
    // Both must be valid, or two failed lookups could pass for one object. Devices and FIFOs
    // compare too, unlike in same_file.
    return a.valid && b.valid && a.device == b.device && a.inode == b.inode;
}

file_id identity_of(std::FILE* stream) { return identity_of_descriptor(stream != nullptr ? fileno(stream) : -1); }

bool same_file(const std::string& a, const std::string& b) {
    // Equal spellings need no lookup and count as one file even where nothing stands yet.
    if (a == b) {
        return true;
    }
    struct stat sa {};
    struct stat sb {};
    const bool a_exists = stat(a.c_str(), &sa) == 0;
    const bool b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    if (a_exists != b_exists) {
        return false;
    }
    // Neither exists yet: one file when both names put the same leaf into the
    // same directory.
    if (leaf_of(a) != leaf_of(b)) {
        return false;
    }
    // For "out/x.mid" and "./out/x.mid", neither there yet, the leaves agree and both parents lead
    // to one folder, so they are the same file.
    struct stat da {};
    struct stat db {};
    if (stat(parent_of(a).c_str(), &da) == 0 && stat(parent_of(b).c_str(), &db) == 0) {
        return da.st_dev == db.st_dev && da.st_ino == db.st_ino;
    }
    // With a parent that can not be looked up only the spelling is left to compare: "new" and
    // "./new" then count as different.
    return parent_of(a) == parent_of(b);
}

bool same_file(const std::string& name, const file_id& open) {
    struct stat st {};
    // Only a regular file counts, so a device that is open and also named is not reported as the
    // same file.
    return open.valid && open.regular && stat(name.c_str(), &st) == 0 && st.st_dev == open.device &&
           st.st_ino == open.inode;
}

bool same_file(const file_id& a, const file_id& b) {
    return a.valid && b.valid && a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

bool is_directory(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Also true for a link to a regular file, because lstat sees the link itself. A plain file, a
// folder or a name with nothing under it gives false.
bool names_special_file(const std::string& name) {
    struct stat own {};
    struct stat target {};
    // A dangling link is no file to use: writing through it would create
    // its target somewhere else.
    return lstat(name.c_str(), &own) == 0 && !S_ISREG(own.st_mode) && stat(name.c_str(), &target) == 0 &&
           !S_ISDIR(target.st_mode);
}

bool names_regular_file(const std::string& name) {
    struct stat st {};
    // lstat, so a link does not count even when it leads to a regular file.
    return lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool name_taken(const std::string& name) {
    struct stat st {};
    // A dangling link takes its name too, which stat would miss.
    return lstat(name.c_str(), &st) == 0;
}

void remove_if_same(const std::string& name, const file_id& id) {
    if (!id.valid || !id.regular) {
        return;
    }
    struct stat st {};
    // The name must still stand for the very file noted in the id; another file found there is
    // left alone.
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == id.device &&
        st.st_ino == id.inode) {
        unlink(name.c_str());
    }
}

bool rename_no_replace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel without
    // the call. Any other error, EEXIST among them, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
#endif
    // The file system cannot refuse to replace; check first instead.
    if (name_taken(to)) {
        // The same errno as renameat2 gives, so a caller that tests for EEXIST need not know which
        // way was taken.
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

// An unnamed file in the directory: it goes with the last descriptor, so a
// run killed outright leaves nothing behind.  -1 where the system or the
// file system offers none.
int open_unnamed(const std::string& prefix) {
#ifdef O_TMPFILE
    const std::string directory = prefix.empty() ? "." : prefix;
    int fd = -1;
    do {
        // O_EXCL must stay out: together with O_TMPFILE it would forbid linking the file to a name
        // later.
        fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
#else
    (void)prefix;
    return -1;
#endif
}

bool link_unnamed(int fd, const std::string& name) {
    // linkat with AT_EMPTY_PATH needs a privilege; the descriptor's entry
    // under /proc does not.
    char entry[40];
    std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
    // The entry under /proc is a symbolic link, and the flag makes linkat name the file behind it.
    // linkat does not replace: a name in use fails with EEXIST.
    return linkat(AT_FDCWD, entry, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::FILE* create_temp_file(const std::string& prefix, std::string& name, bool& unnamed) {
    static constexpr char stem[] = "@KLVTMP@XXXXXX.MID";
    unnamed = false;
    const int unnamed_fd = open_unnamed(prefix);
    if (unnamed_fd >= 0) {
        std::FILE* stream = fdopen(unnamed_fd, "w+b");
        if (stream == nullptr) {
            close(unnamed_fd);
            return nullptr;
        }
        unnamed = true;
        // The prefix is joined as it is, so a folder has to come with its slash. No folder entry
        // stands under this name, hence nothing to unlink.
        name = prefix + unnamed_temp_name;
        return stream;
    }
    // Any failure of the unnamed kind (not offered here, a directory that
    // cannot take one, none at all) is tried again the named way, whose own
    // failure is the one reported, with the name it tried.
    std::vector<char> pattern(prefix.begin(), prefix.end());
    // sizeof counts the closing zero as well, which mkstemps needs to find the end of the pattern.
    pattern.insert(pattern.end(), stem, stem + sizeof stem);
    // 4 is the length of ".MID", which stays behind the six X that mkstemps fills in.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) {
        const int error = errno;
        name.assign(pattern.data());
        errno = error;
        return nullptr;
    }
    name.assign(pattern.data());
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        unlink(name.c_str());
        errno = error;
    }
    return stream;
}

std::FILE* create_exclusive(const std::string& name) {
    // O_EXCL fails on any name in use, a dangling link included, so the unlink below can only meet
    // a file made here.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(name.c_str());
    }
    return stream;
}

std::string hidden_name_beside(const std::string& name, unsigned serial) {
    const auto slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    // Asked once: kelvo never forks, and a collection makes names by the
    // thousand.
    static const long pid = static_cast<long>(::getpid());
    char tail[48];
    const int tail_length = std::snprintf(tail, sizeof tail, ".kelvo-%ld-%u.tmp", pid, serial);
    // Within the longest name a folder takes, for a leaf that is near it.
    const std::size_t room = NAME_MAX - 1 - static_cast<std::size_t>(tail_length);
    return folder + "." + leaf_of(name).substr(0, room) + tail;
}

// A descriptor with an empty temp is an unnamed file that still has to be linked; otherwise temp
// holds the hidden name to rename or remove.
int create_beside(const std::string& name, std::string& temp) {
    temp.clear();
    const int unnamed = open_unnamed(parent_of(name));
    if (unnamed >= 0) {
        // It is named through its entry under /proc; without one it could
        // never get its name.
        char entry[40];
        std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", unnamed);
        struct stat st {};
        if (stat(entry, &st) == 0) {
            return unnamed;
        }
        close(unnamed);
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // The attempt is the serial, so a name left by an earlier process with the same pid is
        // passed over for the next one. After 100 names in use it gives up with errno at EEXIST.
        temp = hidden_name_beside(name, attempt);
        int fd = -1;
        do {
            fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) {
                temp.clear();
            }
            return fd;
        }
    }
    temp.clear();
    return -1;
}

std::size_t read_first_bytes(const std::string& name, unsigned char* into, std::size_t count) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat then turns away
    // whatever is not a regular file. A result of 0 does not tell a missing file from an empty
    // one.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    std::size_t done = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (done < count) {
            const ssize_t n = read(fd, into + done, count - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return done;
}

bool may_write(const std::string& name) {
    int fd = -1;
    do {
        // Neither O_CREAT nor O_TRUNC: asking makes no file and leaves the content alone. After a
        // refusal errno holds the open's reason.
        fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

namespace {

bool standard_open[2] = {true, true};

}  // namespace

void note_standard_descriptors() {
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        const bool open = fcntl(descriptor, F_GETFD) != -1;
        if (descriptor < 2) {
            // Recorded before /dev/null fills the gap, since afterwards the descriptor would look
            // open.
            standard_open[descriptor] = open;
        }
        // Else the first file the run opens would take the number, and the
        // messages or the console would be written into it.
        if (!open) {
            const int fd = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
            // open takes the lowest free number, and going up from 0 that is the closed descriptor
            // itself, which then stays open on purpose.
            if (fd >= 0 && fd != descriptor) {
                close(fd);
            }
        }
    }
}

file_id identity_of_standard(int descriptor) {
    // A descriptor that was closed at the start has no identity, though /dev/null may stand on its
    // number by now.
    if (descriptor < 0 || descriptor > 1 || !standard_open[descriptor]) {
        return {};
    }
    return identity_of_descriptor(descriptor);
}

std::FILE* open_standard_stream(int descriptor) {
    if (descriptor < 0 || descriptor > 1 || !standard_open[descriptor]) {
        errno = EBADF;
        return nullptr;
    }
    // A duplicate from 3 up, so that closing the stream leaves descriptor 0 or 1 open and its
    // number out of reach of later files.
    const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, descriptor == 0 ? "rb" : "wb");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

long write_through(std::FILE* stream, const void* data, std::size_t size) {
    // Goes past the stream's buffer: what stdio still holds must be flushed first or the order
    // breaks. It may write less than asked, and gives -1 on an error.
    return static_cast<long>(write(fileno(stream), data, size));
}

long read_through(std::FILE* stream, void* data, std::size_t size) {
    return static_cast<long>(read(fileno(stream), data, size));
}

bool seek_through(std::FILE* stream, std::uint64_t position) {
    // Moves only the descriptor; stdio is not told, so this goes with read_through and
    // write_through.
    return lseek(fileno(stream), static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool truncate_to(std::FILE* stream, std::uint64_t size) {
    int result = 0;
    do {
        result = ftruncate(fileno(stream), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool is_terminal_descriptor(int descriptor) { return isatty(descriptor) == 1; }

bool is_terminal(std::FILE* stream) { return stream != nullptr && is_terminal_descriptor(fileno(stream)); }

bool sync_to_storage(std::FILE* stream) {
    // The flush comes first, because fsync reaches only what the kernel already has.
    return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

bool write_whole(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // A write may take only a part: after 4096 of 10000 bytes the next one starts at 4096 and
        // asks for 5904.
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A write of 0 bytes sets no errno, and an old value would give the caller a false
                // reason.
                errno = 0;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_new_file_synced(const std::string& name, const std::string& text) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = write_whole(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    // Kept at once, as close and unlink may change it; it means something only when ok is false.
    int error = errno;
    // A close that fails counts as a failed write, but an earlier error keeps its place as the
    // reason.
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(name.c_str());
        // The caller sees the error that ended the write, not one from the unlink.
        errno = error;
    }
    return ok;
}

void reserve_descriptors(std::size_t count) {
    int ends[2];
    // The pipe only supplies a descriptor to duplicate. For a count of 1024 the duplicate gets
    // number 1023 or higher; if any step fails, the run goes on without the reserve.
    if (count < 2 || ::pipe(ends) != 0) {
        return;
    }
    // The table only grows: a number this high, once taken and given
    // back, leaves it that large.
    const int high = ::fcntl(ends[0], F_DUPFD_CLOEXEC, static_cast<int>(std::min<std::size_t>(count - 1, INT_MAX)));
    if (high >= 0) {
        ::close(high);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace platform
