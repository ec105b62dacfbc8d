#include "kelvo/collection_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "kelvo/file_names.h"
#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/song_files.h"
#include "platform/path_rules.h"

namespace kelvo {

namespace {

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string base_name(const std::string& name) {
    std::string trimmed = name;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The log of an output, named as a single run names it; with -L<dir> in
// that folder, below it at the song's relative path.
std::string log_name(const std::string& output, const std::string& relative) {
    if (!options.log_directory) {
        return derived_name(output, ".LOG");
    }
    const std::size_t slash = relative.rfind('/');
    const std::string folder =
        slash == std::string::npos ? *options.log_directory : joined(*options.log_directory, relative.substr(0, slash));
    return platform::derived_name(output, &folder, ".LOG", platform::host_rules());
}

void add_song(plan& p, const std::string& input, const std::string& relative, const struct stat* facts) {
    song s;
    s.input = input;
    if (facts != nullptr) {
        s.device = facts->st_dev;
        s.inode = facts->st_ino;
    }
    s.in_place = options.in_place;
    s.replace = options.in_place || options.overwrite;
    s.output = options.in_place ? input : joined(*options.out_dir, relative);
    if (options.log) {
        s.log = log_name(s.output, relative);
    }
    p.songs.push_back(std::move(s));
}

void add_failure(plan& p, const std::string& input, std::string reason) {
    song s;
    s.input = input;
    s.early_failure = std::move(reason);
    p.songs.push_back(std::move(s));
}

// Recursively, in name order.  A link to a folder is not followed (it may
// lead back up); a link to a song is read through under --out-dir, and
// skipped under --in-place, where the result would replace the link.
void walk(plan& p, const std::string& folder, const std::string& relative) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        add_failure(p, folder, std::string("can not read the folder: ") + std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = joined(folder, name);
        const std::string below = relative.empty() ? name : relative + "/" + name;
        struct stat facts {};
        if (::lstat(path.c_str(), &facts) != 0) {
            add_failure(p, path, std::string("can not open: ") + std::strerror(errno));
            continue;
        }
        if (S_ISDIR(facts.st_mode)) {
            if (p.out_dir != std::make_pair(facts.st_dev, facts.st_ino)) {
                walk(p, path, below);
            }
            continue;
        }
        // A temporary of a run, this one's or one killed outright (which
        // remove_leftovers takes away): neither a song nor a file skipped.
        if (long pid = 0; is_temporary_name(name, pid)) {
            continue;
        }
        bool regular = S_ISREG(facts.st_mode);
        if (S_ISLNK(facts.st_mode) && !options.in_place) {
            struct stat target {};
            regular = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
        }
        if (regular && is_song_name(name)) {
            add_song(p, path, below, &facts);
        } else {
            ++p.skipped;
        }
    }
}

std::string key_of(const std::string& name) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(name, error);
    return (error ? std::filesystem::path(name) : full).lexically_normal().string();
}

struct identity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const identity&) const = default;
};

std::optional<identity> identity_of(const std::string& name) {
    struct stat facts {};
    if (::stat(name.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    return identity{facts.st_dev, facts.st_ino};
}

}  // namespace

plan plan_collection() {
    plan p;
    struct stat out {};
    if (options.out_dir && ::stat(options.out_dir->c_str(), &out) == 0) {
        p.out_dir = std::make_pair(out.st_dev, out.st_ino);
    }
    for (const std::string& name : options.names) {
        struct stat facts {};
        const bool found = ::stat(name.c_str(), &facts) == 0;
        if (found && S_ISDIR(facts.st_mode)) {
            walk(p, name, "");
            continue;
        }
        struct stat own {};
        if (options.in_place && ::lstat(name.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
            add_failure(p, name, "a link: not replaced");
            continue;
        }
        // A song named is taken whatever its name; a missing one fails
        // when it is read.
        add_song(p, name, base_name(name), found ? &facts : nullptr);
    }
    return p;
}

// Without --out-dir or --in-place: one song, as a single run names it.
plan plan_single_song() {
    if (options.names.size() > 2) {
        fatal_exit(1, "error: too many argument: '%s'\n", options.names[2].c_str());
    }
    plan p;
    song s;
    s.input = input_name(options.names[0]);
    s.in_place = options.names.size() == 1;
    // As a single run replaces it.
    s.replace = true;
    s.output = s.in_place ? s.input : output_name(options.names[1]);
    if (options.log) {
        s.log = derived_name(s.output, ".LOG");
    }
    p.songs.push_back(std::move(s));
    return p;
}

void refuse_clashes(const plan& p) {
    std::map<std::string, std::string> inputs;
    std::map<identity, std::string> input_files;
    for (const song& s : p.songs) {
        inputs.emplace(key_of(s.input), s.input);
        if (const auto id = identity_of(s.input)) {
            input_files.emplace(*id, s.input);
        }
    }
    std::map<std::string, std::string> written;
    const auto claim = [&](const std::string& name, const std::string& what, const std::string& own_input) {
        const std::string key = key_of(name);
        const auto [at, fresh] = written.emplace(key, what);
        if (!fresh) {
            fatal_exit(1, "error: '%s' would be written twice: as %s and as %s\n", name.c_str(), at->second.c_str(),
                       what.c_str());
        }
        auto input = inputs.find(key);
        std::optional<std::string> clash;
        if (input != inputs.end()) {
            clash = input->second;
        } else if (const auto id = identity_of(name)) {
            if (const auto file = input_files.find(*id); file != input_files.end()) {
                clash = file->second;
            }
        }
        if (clash && !(*clash == own_input && key_of(own_input) == key_of(name))) {
            fatal_exit(1, "error: '%s' would be written as %s, but it is the input '%s'\n", name.c_str(), what.c_str(),
                       clash->c_str());
        }
    };
    for (const song& s : p.songs) {
        if (!s.early_failure.empty()) {
            continue;
        }
        claim(s.output, "the output of '" + s.input + "'", s.in_place ? s.input : std::string());
        if (!s.log.empty()) {
            claim(s.log, "the log of '" + s.input + "'", std::string());
        }
    }
    if (options.report && *options.report != standard_stream_word) {
        claim(*options.report, "the report", std::string());
    }
}

// A run killed between naming its finished song with a temporary name and
// the rename leaves the whole song there; one killed while it wrote a
// named temporary (where no unnamed file is offered), part of it.  The
// leftover is removed, not renamed into place: it may be partial, and
// under --in-place the song under the name is still the original, which
// the run cleans again, whereas a rename would make it cleaned without any
// list knowing it.  A process that runs under that number keeps its files.
void remove_leftovers(const plan& p) {
    std::set<std::string> folders;
    for (const song& s : p.songs) {
        if (s.early_failure.empty()) {
            const std::size_t slash = s.output.rfind('/');
            folders.insert(slash == std::string::npos ? "." : s.output.substr(0, slash + 1));
        }
    }
    const uid_t me = ::geteuid();
    const long self = static_cast<long>(::getpid());
    for (const std::string& folder : folders) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            continue;
        }
        const int fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            long pid = 0;
            if (!is_temporary_name(entry->d_name, pid) || pid == self || pid <= 0 || pid > 0x3FFFFFFF) {
                continue;
            }
            struct stat facts {};
            if (::fstatat(fd, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode) ||
                facts.st_uid != me) {
                continue;
            }
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
                continue;
            }
            ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
    }
}

bool is_song_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    std::string extension(name.substr(dot + 1));
    for (char& ch : extension) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return extension == "mid" || extension == "midi" || extension == "rmi" || extension == "kar";
}

}  // namespace kelvo
