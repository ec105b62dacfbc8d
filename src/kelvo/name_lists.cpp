/*
 * Turns lists of file names into run options and back, and quotes words for a shell. Reading goes
 * from open_list, which yields a descriptor, through read_list, which takes the whole list into
 * memory, to read_name_list, which splits it into options.names. Failures on that path leave
 * through fatal_exit, which throws. Writing joins the names and tries one folder, then another;
 * there a failure comes back as an empty name and a reason, so the caller can go on.
 */
#include "kelvo/name_lists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelvo/file_names.h"
#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelvo {

namespace {

// A blocked open or read of a FIFO returns at an interrupt, which then
// takes effect; any other signal only repeats the call.
void interrupt_if_pending() {
    if (platform::interrupts.pending != 0) {
        platform::poll_keyboard();
    }
}

int open_list(const std::string& name, const char* shown) {
    if (name == standard_stream_word) {
        return 0;
    }
    // Judged by its name first: a device is never opened.
    struct stat facts {};
    // A failing stat is let through on purpose: the open below then fails too, or succeeds, and
    // its errno gives the message.
    if (::stat(name.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode) && !S_ISFIFO(facts.st_mode)) {
        fatal_exit(2, "error: the list '%s' is not a regular file or a pipe.\n", shown);
    }
    for (;;) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            return fd;
        }
        // Saved before any other call can change errno.
        const int error = errno;
        if (error != EINTR) {
            fatal_exit(2, "error: can not open the list '%s': %s\n", shown, std::strerror(error));
        }
        interrupt_if_pending();
    }
}

std::string read_list(const std::string& name, const char* shown) {
    const int fd = open_list(name, shown);
    // fatal_exit throws, so this destructor closes the list on the error paths as well as on
    // return. Descriptor 0 is left open, since it was not opened here.
    struct descriptor {
        int fd;
        ~descriptor() {
            if (fd > 0) {
                ::close(fd);
            }
        }
    } held{fd};
    struct stat facts {};
    // Checks the descriptor itself: the name may have come to mean another file since the stat,
    // and standard input has not been checked at all until here.
    if (::fstat(fd, &facts) != 0 || (!S_ISREG(facts.st_mode) && !S_ISFIFO(facts.st_mode))) {
        fatal_exit(2, "error: the list '%s' is not a regular file or a pipe.\n", shown);
    }
    std::string text;
    std::size_t done = 0;
    for (;;) {
        // Keeps room for at least 65536 bytes before each read. After a first read of 1000 bytes,
        // 64536 are left, so the text grows to 66536. `done` counts the bytes that are real; the
        // rest is filler until the final resize.
        if (text.size() - done < 65536) {
            text.resize(done + 65536);
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            interrupt_if_pending();
            continue;
        }
        if (n < 0) {
            const int error = errno;
            fatal_exit(2, "error: can not read the list '%s': %s\n", shown, std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        // Checked after every read, so a pipe that never ends is stopped too. A list of exactly
        // the limit passes.
        if (done > largest_name_list) {
            fatal_exit(2, "error: the list '%s' is larger than %zu MiB.\n", shown, largest_name_list >> 20);
        }
    }
    text.resize(done);
    return text;
}

bool is_safe_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_./=,:+%@-", static_cast<char>(c)) != nullptr;
}

// Whether the bytes are UTF-8 without a control character (C0, DEL, C1).
bool is_plain_text(std::string_view word) {
    std::size_t i = 0;
    while (i < word.size()) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the sequence's length. Stray continuation bytes (0x80 to 0xBF),
        // 0xC0, 0xC1 and those above 0xF4 give 0 and fail, as does a sequence cut off by the end
        // of the word.
        const std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > word.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(word[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        // U+0080 to U+009F, the C1 controls.
        if (c == 0xC2 && static_cast<unsigned char>(word[i + 1]) < 0xA0) {
            return false;
        }
        i += length;
    }
    return true;
}

// The list written whole under a new name in the folder; "" when it could
// not be.
std::string write_list_in(const std::string& folder, const std::string& text, std::string& reason) {
    // An empty folder gives a bare name, so the current folder; "a" and "a/" both give "a/".
    const std::string prefix = folder.empty() ? std::string() : folder.back() == '/' ? folder : folder + "/";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char base[64];
        if (attempt == 0) {
            std::snprintf(base, sizeof base, "kelvo-unfinished-%ld.txt", static_cast<long>(::getpid()));
        } else {
            std::snprintf(base, sizeof base, "kelvo-unfinished-%ld-%u.txt", static_cast<long>(::getpid()), attempt);
        }
        const std::string name = prefix + base;
        if (platform::write_new_file_synced(name, text)) {
            return name;
        }
        // Only a taken name is worth another try, with the suffix -1, then -2, up to -99. Any
        // other error would meet the next name as well.
        if (errno == EEXIST) {
            continue;
        }
        reason = "'" + name + "': " + std::strerror(errno);
        return {};
    }
    reason = "no free name";
    return {};
}

}  // namespace

void read_name_list(std::string_view list) {
    const std::string name(list);
    const std::string shown = name == standard_stream_word ? "standard input" : name;
    const std::string text = read_list(name, shown.c_str());
    int line = 1;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view item(text.data() + start, end - start);
        if (item.find('\0') != std::string_view::npos) {
            fatal_exit(2, "error: %s(%d): a NUL byte, which no file name holds.\n", shown.c_str(), line);
        }
        if (!item.empty()) {
            options.names.emplace_back(item);
            ++options.names_from_lists;
        }
        // For a last line without a line feed, `end` is the text's size, so this steps past it and
        // ends the loop.
        start = end + 1;
        // Empty lines count too, so that the number in the message matches the file.
        ++line;
    }
}

std::string shell_quoted(std::string_view word) {
    // An empty word must not be written bare, or the shell would see no argument; it comes out as
    // ''.
    bool safe = !word.empty();
    for (const char c : word) {
        safe = safe && is_safe_byte(static_cast<unsigned char>(c));
    }
    if (safe) {
        return std::string(word);
    }
    if (is_plain_text(word)) {
        std::string quoted = "'";
        for (const char c : word) {
            // A single quote can not stand inside single quotes: close them, add an escaped one,
            // open them again. So it's becomes 'it'\''s'.
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    std::string quoted = "$'";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' || byte == '\'') {
            quoted += '\\';
            // One bad byte puts the whole word in this form, so its valid UTF-8 letters are
            // escaped as well. A line feed becomes \x0a.
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string write_name_list(const std::vector<std::string>& names, const std::string& fallback_folder,
                            std::string& reason) {
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '\n';
    }
    std::string written = write_list_in("", text, reason);
    // "." would only repeat the first attempt. A second failure overwrites the first one's reason,
    // and a success here leaves that reason set, so callers must go by the returned name.
    if (written.empty() && !fallback_folder.empty() && fallback_folder != ".") {
        written = write_list_in(fallback_folder, text, reason);
    }
    return written;
}

}  // namespace kelvo
