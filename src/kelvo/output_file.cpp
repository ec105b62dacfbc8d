#include "kelvo/output_file.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "kelvo/hints.h"
#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/song_files.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "smf/header.h"

namespace kelvo {

std::optional<output_in_making> plan_output(const std::string& name) {
    output_in_making plan;
    plan.target = name;
    struct stat own {};
    if (::lstat(name.c_str(), &own) != 0) {
        plan.mode = new_file_mode();
        return plan;
    }
    struct stat target {};
    if (!S_ISREG(own.st_mode)) {
        // A link to a regular file: the file it leads to is replaced, and
        // the link stays.
        if (!S_ISLNK(own.st_mode) || ::stat(name.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
            return std::nullopt;
        }
        char* resolved = ::realpath(name.c_str(), nullptr);
        if (resolved == nullptr) {
            return std::nullopt;
        }
        plan.target = resolved;
        std::free(resolved);
    } else {
        target = own;
    }
    plan.replace = true;
    plan.mode = target.st_mode & 07777;
    plan.group = target.st_gid;
    return plan;
}

void refuse_a_song_unasked(const std::string& shown, const std::string& target) {
    if (options.overwrite) {
        return;
    }
    std::uint8_t start[smf::song_start_size];
    const std::size_t length = platform::read_first_bytes(target, start, sizeof start);
    if (smf::begins_a_song({start, length})) {
        fatal_exit_noted(1, "error: the output already holds a song: '" + shown + "'\n",
                         {{}, std::string(existing_song_hint)});
    }
}

void check_output_file(fileio::file_record& output, const output_in_making& plan) {
    if (!plan.replace) {
        // Refused as its open would have been, not once the song is made.
        const std::size_t slash = plan.target.rfind('/');
        const std::size_t leaf = slash == std::string::npos ? plan.target.size() : plan.target.size() - slash - 1;
        if (leaf > NAME_MAX) {
            fileio::file_error(output, fileio::io_open, ENAMETOOLONG);
        }
        return;
    }
    if (!platform::may_write(plan.target)) {
        fileio::file_error(output, fileio::io_open, errno);
    }
    refuse_a_song_unasked(*output.name, plan.target);
}

void open_output_beside(fileio::file_record& output, const output_in_making& plan) {
    run.output = plan;
    run.output.active = true;
    fileio::file_open_beside(output, plan.target, run.output.temp, run.output.temp_id);
}

namespace {

// The unnamed file gets a hidden name of its own, which the rename then
// moves over the file it replaces.
void link_to_hidden_name(fileio::file_record& output) {
    auto& o = run.output;
    const int fd = ::fileno(output.stream);
    for (unsigned serial = 0; serial < 100; ++serial) {
        const std::string name = platform::hidden_name_beside(o.target, serial);
        if (platform::link_unnamed(fd, name)) {
            o.temp = name;
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    fileio::file_error(output, fileio::io_write, errno);
}

}  // namespace

void put_output_in_place(fileio::file_record& output) {
    auto& o = run.output;
    fileio::file_flush(output);
    const int fd = ::fileno(output.stream);
    // The group first: a change of group may clear the set-ID bits, which
    // the mode then puts back.  A group the user is not in is refused, and
    // the file keeps the user's.
    if (o.group && ::fchown(fd, static_cast<uid_t>(-1), *o.group) != 0) {
        errno = 0;
    }
    if (::fchmod(fd, o.mode) != 0) {
        fileio::file_error(output, fileio::io_write, errno);
    }
    fileio::file_sync(output);
    // A late interrupt would remove a finished output: from here the run
    // goes to its end.
    platform::ignore_interrupts_for_good();
    const bool unnamed = o.temp.empty();
    if (unnamed) {
        // A new name is given by a link, which never replaces.
        if (!o.replace && platform::link_unnamed(fd, o.target)) {
            o.active = false;
            fileio::file_close_quietly(output);
            return;
        }
        // A name taken while the song was made (another run's output, say)
        // is no more replaced unasked than one taken before.
        if (!o.replace && errno == EEXIST) {
            refuse_a_song_unasked(*output.name, o.target);
        }
        link_to_hidden_name(output);
    } else {
        fileio::file_close(output);
        if (!o.replace) {
            if (platform::rename_no_replace(o.temp, o.target)) {
                o.active = false;
                return;
            }
            if (errno == EEXIST) {
                refuse_a_song_unasked(*output.name, o.target);
            }
        }
    }
    if (::rename(o.temp.c_str(), o.target.c_str()) != 0) {
        fileio::file_error(output, fileio::io_write, errno);
    }
    o.active = false;
    fileio::file_close_quietly(output);
}

void remove_unfinished_output() {
    auto& o = run.output;
    if (o.active && !o.temp.empty()) {
        o.active = false;
        platform::remove_if_same(o.temp, o.temp_id);
    }
}

}  // namespace kelvo
