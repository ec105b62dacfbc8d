#include "kelvo/file_guard.h"

#include <sys/stat.h>

#include "kelvo/messages.h"
#include "platform/files.h"

namespace kelvo {

namespace {

void refuse_same(const std::string& a, const char* a_role, const std::string& b, const char* b_role) {
    if (platform::same_file(a, b)) {
        fatal_exit(1, "error: the %s and the %s would be one file: '%s'\n", a_role, b_role, b.c_str());
    }
}

}  // namespace

void check_planned_names(const planned_names& names) {
    if (names.backup) {
        // The name itself must be a regular file: a link would be renamed,
        // not the song it leads to.
        struct stat st {};
        if (lstat(names.input.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            fatal_exit(2, "error: not a regular file, so it can not be replaced: '%s'\n", names.input.c_str());
        }
        refuse_same(names.input, "input", *names.backup, "backup file");
        // After a run that was killed, the backup may be the only copy of
        // the song.
        if (platform::name_taken(*names.backup)) {
            fatal_exit(2, "error: backup file already exists: '%s'\n", names.backup->c_str());
        }
    } else {
        refuse_same(names.input, "input", names.output, "output");
    }
    if (names.log) {
        refuse_same(names.input, "input", *names.log, "log");
        refuse_same(names.output, "output", *names.log, "log");
        if (names.backup) {
            refuse_same(*names.backup, "backup file", *names.log, "log");
        }
    }
}

}  // namespace kelvo
