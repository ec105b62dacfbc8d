/*
 * Keeps a record on disk of a run that cleans songs in place, so that a later run can tell which
 * songs a killed one left. open() writes three files under one stem: .cmd with the command and
 * each song's device and inode, .txt with the names, .done for the numbers that record_done()
 * appends; remove() deletes them. finish_killed_runs() looks for journals whose process is gone
 * and hands each to finish_one(), which compares the journal with the songs on disk and returns a
 * text for the user, with the command that cleans the rest.
 */
#include "kelvo/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "kelvo/name_lists.h"
#include "platform/files.h"

namespace kelvo {

namespace {

constexpr const char* first_line = "kelvo-journal 1";

// O_EXCL makes a name that exists fail with EEXIST, which open() takes as the sign to try the next
// number.
int create_owner_only(const std::string& name, int flags) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | flags, 0600);
}


// The slash is kept, so a stem in the root folder gives "/" and not an empty name.
std::string folder_of(const std::string& stem) {
    const std::size_t slash = stem.rfind('/');
    return slash == std::string::npos ? "." : stem.substr(0, slash + 1);
}

void remove_files(const std::string& stem) {
    // The .cmd first: without it what is left is no journal.
    for (const char* ending : {".cmd", ".done", ".txt"}) {
        ::unlink((stem + ending).c_str());
    }
}

// For names that hold a line feed, which would break the line-by-line files: "a", line feed, "b"
// becomes "610a62". The cast to unsigned keeps bytes from 0x80 up from giving a negative index.
std::string hex_of(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

bool bytes_of(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char* end = nullptr;
        const unsigned long byte = std::strtoul(pair, &end, 16);
        // Both characters must be used up: "4g" stops after one and fails.
        if (end != pair + 2) {
            return false;
        }
        bytes += static_cast<char>(byte);
    }
    return true;
}

// Whole lines (a last one without its line feed is dropped); false when
// the file can not be read, or is no regular file of this user.
bool read_lines(const std::string& name, std::vector<std::string>& lines) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat facts {};
    // Asked of the open descriptor, so the facts are those of the very file that is read. The size
    // is checked before it decides how much memory the text takes.
    bool ok = ::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == ::geteuid() &&
              static_cast<std::size_t>(facts.st_size) <= 2 * largest_name_list;
    std::string text;
    if (ok) {
        text.resize(static_cast<std::size_t>(facts.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // A file that ended early leaves only the bytes that were read.
        text.resize(done);
    }
    ::close(fd);
    lines.clear();
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); ok && end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return ok;
}

// "kelvo-journal-PID.cmd" or "kelvo-journal-PID-N.cmd": the PID.
bool is_journal_name(const std::string& name, long& pid) {
    static constexpr std::string_view head = "kelvo-journal-";
    static constexpr std::string_view tail = ".cmd";
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) {
        return false;
    }
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    char* end = nullptr;
    pid = std::strtol(middle.c_str(), &end, 10);
    // The upper bound also turns away the LONG_MAX that strtol gives on overflow, and keeps the
    // number within a 32-bit pid_t.
    if (end == middle.c_str() || pid <= 0 || pid > 0x3FFFFFFF) {
        return false;
    }
    if (*end == '-') {
        const char* number = end + 1;
        std::strtoul(number, &end, 10);
        if (end == number) {
            return false;
        }
    }
    // The first character must be a digit because strtol would also take a space or a sign.
    // "123-4" passes: strtol stops at the "-" with 123, and the 4 is used up after it.
    return *end == 0 && (middle[0] >= '0' && middle[0] <= '9');
}

// What became of one journal's run; "" when it had begun no song.
std::string finish_one(const std::string& stem, long pid, const std::string& fallback_folder) {
    const std::string shown = shell_quoted(stem + ".cmd");
    std::string text = "error: " + shown + " is the journal of a run (process " + std::to_string(pid) +
                       ") killed outright while it cleaned songs in place: this run starts none, or some would be "
                       "cleaned twice.\n";
    std::vector<std::string> header;
    if (!read_lines(stem + ".cmd", header) || header.empty() || header.back() != "end") {
        // Killed before its journal was whole: it had begun no song.
        remove_files(stem);
        return {};
    }
    std::vector<std::string> listed;
    std::vector<std::string> done_lines;
    const bool readable = header.size() >= 3 && header[0] == first_line && read_lines(stem + ".txt", listed);
    read_lines(stem + ".done", done_lines);
    // Three lines are not songs: the first line, the command and "end". A header of five lines
    // thus has two songs, at header[2] and header[3].
    const std::size_t count = readable ? header.size() - 3 : 0;
    std::vector<bool> done(count, false);
    for (const std::string& line : done_lines) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(line.c_str(), &end, 10);
        // Numbers in .done count from 1, so "3" marks done[2]; a line that is no number in range
        // is passed over.
        if (*end == 0 && number >= 1 && number <= count) {
            done[number - 1] = true;
        }
    }
    // A song not recorded as cleaned may have been under way: the rename is
    // one step, and a song renamed over is a new file, so a song that still
    // has the inode it had is the original.
    std::vector<std::string> left;
    // Names with a line feed can not stand in a list of one name per line, so they go on the
    // command line instead.
    std::vector<std::string> left_unlisted;
    std::size_t next_listed = 0;
    bool whole = readable;
    for (std::size_t i = 0; whole && i < count; ++i) {
        const std::string& line = header[i + 2];
        unsigned long long device = 0;
        unsigned long long inode = 0;
        int used = 0;
        // %n is not counted in the result, so two numbers give 2. In "2049 77 610a62" it sets used
        // to 7, the space before the hex name, which then starts at 8; without a hex name that
        // place is the string's closing zero.
        if (std::sscanf(line.c_str(), "%llu %llu%n", &device, &inode, &used) != 2) {
            whole = false;
            break;
        }
        std::string name;
        if (line[static_cast<std::size_t>(used)] == ' ') {
            whole = bytes_of(line.substr(static_cast<std::size_t>(used) + 1), name);
        } else if (next_listed < listed.size()) {
            // Taken for songs already done as well, before they are skipped below: otherwise each
            // later song would get the wrong name.
            name = listed[next_listed++];
        } else {
            whole = false;
        }
        if (!whole || done[i]) {
            continue;
        }
        struct stat facts {};
        // Recorded as 2049 77 and now found as 2049 80, a song counts as cleaned. An inode of 0 or
        // a name that lstat can not find proves nothing, so that song stays among those left.
        const bool replaced = inode != 0 && ::lstat(name.c_str(), &facts) == 0 &&
                              (static_cast<unsigned long long>(facts.st_dev) != device ||
                               static_cast<unsigned long long>(facts.st_ino) != inode);
        if (!replaced) {
            (name.find('\n') == std::string::npos ? left : left_unlisted).push_back(name);
        }
    }
    // Names left over mean that .txt and .cmd do not match. The journal's files stay, as they are
    // all there is to check by hand.
    if (!whole || next_listed != listed.size()) {
        return text + "error: the journal can not be read whole: which of its songs were cleaned is to be checked "
                      "by hand before " + shown + " and its " + shell_quoted(stem + ".txt") + " are removed.\n";
    }
    if (left.empty() && left_unlisted.empty()) {
        remove_files(stem);
        return text + "It had cleaned every song: nothing is left to do, and its journal is removed.\n";
    }
    std::string command = header[1];
    if (!left.empty()) {
        std::string reason;
        const std::string list = write_name_list(left, fallback_folder, reason);
        // The journal stays here too, since it still holds the only account of the songs left.
        if (list.empty()) {
            return text + "error: the songs it did not clean could not be listed: " + reason + "\n";
        }
        text += "The songs it did not clean are listed in " + shell_quoted(list) + ".\n";
        command += " " + shell_quoted("--files-from=" + list);
    }
    if (!left_unlisted.empty()) {
        // The names go last, behind the "--", so the --files-from word has to be added before
        // this.
        command += " --";
        for (const std::string& name : left_unlisted) {
            command += " " + shell_quoted(name);
        }
    }
    // Only now, when the list is written and the command is built, is the journal no longer
    // needed.
    remove_files(stem);
    return text + "To clean them, run here:\n    " + command + "\n";
}

}  // namespace

// Closes the descriptor but leaves the files: only remove() deletes them.
journal::~journal() {
    if (done_fd_ >= 0) {
        ::close(done_fd_);
    }
}

// Tries the current folder, then the fallback, and returns false with the reason when neither
// takes the journal. With two songs, the second one's name holding a line feed, the .cmd reads:
// first line, command, "2049 77", "2049 78 610a62", "end".
bool journal::open(const std::vector<journal_song>& songs, const std::string& command,
                   const std::string& fallback_folder, std::string& reason) {
    std::string names;
    std::string header = std::string(first_line) + "\n" + command + "\n";
    for (const journal_song& s : songs) {
        char ids[48];
        std::snprintf(ids, sizeof ids, "%llu %llu", static_cast<unsigned long long>(s.device),
                      static_cast<unsigned long long>(s.inode));
        header += ids;
        // The .txt keeps the order of the songs, and a line of the .cmd without a hex name stands
        // for the next name in it; finish_one() pairs them that way.
        if (s.name.find('\n') == std::string::npos) {
            names += s.name + "\n";
        } else {
            header += " " + hex_of(s.name);
        }
        header += "\n";
    }
    header += "end\n";
    std::vector<std::string> folders{""};
    // The empty prefix already means the current folder, so "." and "./" would only try it twice.
    if (!fallback_folder.empty() && fallback_folder != "." && fallback_folder != "./") {
        folders.push_back(fallback_folder.back() == '/' ? fallback_folder : fallback_folder + "/");
    }
    for (const std::string& folder : folders) {
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            char base[64];
            // Process 812 tries kelvo-journal-812 first, then kelvo-journal-812-1 up to
            // kelvo-journal-812-99.
            if (attempt == 0) {
                std::snprintf(base, sizeof base, "kelvo-journal-%ld", static_cast<long>(::getpid()));
            } else {
                std::snprintf(base, sizeof base, "kelvo-journal-%ld-%u", static_cast<long>(::getpid()), attempt);
            }
            const std::string stem = folder + base;
            // The .cmd, made first, holds the name; written last, it makes
            // the journal.
            const int marker = create_owner_only(stem + ".cmd", 0);
            if (marker < 0 && errno == EEXIST) {
                continue;
            }
            if (marker < 0) {
                reason = "'" + stem + ".cmd': " + std::strerror(errno);
                // Any error but a taken name would meet the next number too, so this folder is
                // given up.
                break;
            }
            const char* failed = nullptr;
            // The .txt and .done must stand before the .cmd gets its "end": finish_one() takes a
            // .cmd without that line for a run that had begun no song and deletes its files.
            const bool listed = platform::write_new_file_synced(stem + ".txt", names);
            if (!listed) {
                failed = ".txt";
            } else if ((done_fd_ = create_owner_only(stem + ".done", O_APPEND)) < 0) {
                failed = ".done";
            } else if (!platform::write_whole(marker, header.data(), header.size()) || ::fsync(marker) != 0) {
                failed = ".cmd";
            }
            // Saved here because the close below, and the unlinks after it, may change errno.
            int error = errno;
            if (::close(marker) != 0 && failed == nullptr) {
                error = errno;
                failed = ".cmd";
            }
            if (failed == nullptr) {
                // The names too must last.
                const int dir = ::open(folder_of(stem).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                // Syncing the folder is tried but not required; a failure does not undo the
                // journal.
                if (dir >= 0) {
                    ::fsync(dir);
                    ::close(dir);
                }
                stem_ = stem;
                return true;
            }
            // Only what this run made goes.
            ::unlink((stem + ".cmd").c_str());
            // When .txt was the name already taken, the file there belongs to something else and
            // must stay.
            if (listed) {
                ::unlink((stem + ".txt").c_str());
            }
            if (done_fd_ >= 0) {
                ::close(done_fd_);
                // Reset so that neither the next attempt nor the destructor closes this descriptor
                // again.
                done_fd_ = -1;
                ::unlink((stem + ".done").c_str());
            }
            // The .txt or .done name was taken although the .cmd was free: the next number may do.
            if (error == EEXIST) {
                continue;
            }
            reason = "'" + stem + failed + "': " + std::strerror(error);
            break;
        }
    }
    // Still empty only when every number in each folder was taken.
    if (reason.empty()) {
        reason = "no free name";
    }
    return false;
}

void journal::record_done(std::size_t index) const {
    if (done_fd_ < 0) {
        return;
    }
    char line[24];
    // The index counts from 0 and the line from 1, so song 0 is written as "1". Twenty digits, the
    // line feed and the closing zero fit in the 24 bytes.
    const int length = std::snprintf(line, sizeof line, "%zu\n", index + 1);
    // A record lost only leaves the song to its inode.
    [[maybe_unused]] const ssize_t n = ::write(done_fd_, line, static_cast<std::size_t>(length));
}

// Does nothing on a journal that was never opened, or on a second call, as both fields are
// cleared.
void journal::remove() {
    if (done_fd_ >= 0) {
        ::close(done_fd_);
        done_fd_ = -1;
    }
    if (!stem_.empty()) {
        remove_files(stem_);
        stem_.clear();
    }
}

std::string finish_killed_runs(const std::string& fallback_folder) {
    std::vector<std::string> folders{"."};
    if (!fallback_folder.empty()) {
        folders.push_back(fallback_folder);
    }
    const uid_t me = ::geteuid();
    const long self = static_cast<long>(::getpid());
    // The fallback may be the current folder under another name; device and inode keep a journal
    // from being reported twice.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::string text;
    for (const std::string& folder : folders) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            continue;
        }
        const int fd = ::dirfd(dir);
        // Gathered first and handled after closedir, because finish_one() deletes and creates
        // files, and readdir does not promise what it shows of a folder that changes meanwhile.
        std::vector<std::pair<std::string, long>> found;
        while (const dirent* entry = ::readdir(dir)) {
            long pid = 0;
            if (!is_journal_name(entry->d_name, pid) || pid == self) {
                continue;
            }
            struct stat facts {};
            if (::fstatat(fd, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode) ||
                facts.st_uid != me || !seen.emplace(facts.st_dev, facts.st_ino).second) {
                continue;
            }
            // A process that runs under that number keeps its journal.
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
                // A kill refused with EPERM also means that the process exists; only ESRCH says it
                // is gone.
                continue;
            }
            std::string name = entry->d_name;
            // Cuts off ".cmd" to leave the stem that the three files share.
            name.resize(name.size() - 4);
            found.emplace_back(folder == "." ? name : (folder.back() == '/' ? folder : folder + "/") + name, pid);
        }
        ::closedir(dir);
        for (const auto& [stem, pid] : found) {
            text += finish_one(stem, pid, fallback_folder);
        }
    }
    return text;
}

}  // namespace kelvo
