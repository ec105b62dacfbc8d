#include "kelvo/file_guard.h"

#include <sys/stat.h>

#include "kelvo/hints.h"
#include "kelvo/messages.h"

namespace kelvo {

namespace {

// One of the files of a run: a name, or an open standard stream.
struct planned_file {
    const std::string& name;
    const std::optional<platform::file_id>& stream;
    const char* role;
};

bool same(const planned_file& a, const planned_file& b) {
    if (a.stream && b.stream) {
        return platform::same_file(*a.stream, *b.stream);
    }
    if (a.stream) {
        return platform::same_file(b.name, *a.stream);
    }
    if (b.stream) {
        return platform::same_file(a.name, *b.stream);
    }
    return platform::same_file(a.name, b.name);
}

void refuse_same(const planned_file& a, const planned_file& b) {
    if (same(a, b)) {
        // The name of the file, where one of the two is a stream.
        const std::string& shown = b.stream && !a.stream ? a.name : b.name;
        fatal_exit(1, "error: the %s and the %s would be one file: '%s'\n", a.role, b.role, shown.c_str());
    }
}

}  // namespace

void check_planned_names(const planned_names& names) {
    static const std::optional<platform::file_id> named;
    const planned_file input{names.input, names.input_stream, "input"};
    const planned_file output{names.output, names.output_stream, "output"};
    if (names.backup) {
        // The name itself must be a regular file: a link would be renamed,
        // not the song it leads to.
        struct stat st {};
        if (lstat(names.input.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            fatal_exit(2, "error: not a regular file, so it can not be replaced: '%s'\n", names.input.c_str());
        }
        refuse_same(input, {*names.backup, named, "backup file"});
        // After a run that was killed, the backup may be the only copy of
        // the song.
        if (platform::name_taken(*names.backup)) {
            fatal_exit_noted(2, "error: backup file already exists: '" + *names.backup + "'\n",
                             {{}, backup_hint(*names.backup, names.input)});
        }
    } else {
        refuse_same(input, output);
    }
    if (names.log) {
        const planned_file log{*names.log, named, "log"};
        refuse_same(input, log);
        refuse_same(output, log);
        if (names.backup) {
            refuse_same({*names.backup, named, "backup file"}, log);
        }
    }
}

}  // namespace kelvo
