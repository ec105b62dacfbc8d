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
#include <unordered_map>

#include "kelvo/file_names.h"
#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/output_file.h"
#include "kelvo/song_files.h"
#include "platform/path_rules.h"

namespace kelvo {

namespace {

// Avoids a doubled slash: "out/" and "a.mid" give "out/a.mid". An empty folder leaves the name
// relative.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Trailing slashes go first, or the part after the last slash would be empty: "x/a.mid/" gives
// "a.mid".
std::string base_name(const std::string& name) {
    std::string trimmed = name;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The log of an output, named as a single run names it; with -L<dir> in
// that folder, below it at the song's relative path.  `whole`: after the
// output's whole name, extension and all, for songs whose logs would
// otherwise share one name (x.mid and x.kar).
std::string log_name(const std::string& output, const std::string& relative, bool whole) {
    const platform::path_rules rules = platform::host_rules();
    std::string folder;
    if (!options.log_directory) {
        const platform::path_parts parts = platform::split_path(output, rules);
        folder = parts.drive + parts.directory;
    } else {
        const std::size_t slash = relative.rfind('/');
        folder = slash == std::string::npos ? *options.log_directory
                                            : joined(*options.log_directory, relative.substr(0, slash));
    }
    if (whole) {
        const platform::path_parts parts = platform::split_path(output, rules);
        return joined(folder, parts.name + parts.extension + ".LOG");
    }
    if (!options.log_directory) {
        return derived_name(output, ".LOG");
    }
    return platform::derived_name(output, &folder, ".LOG", rules);
}

void add_song(plan& p, const std::string& input, const std::string& relative, const struct stat* facts) {
    song s;
    s.input = input;
    s.in_place = options.in_place;
    s.replace = options.in_place || options.overwrite;
    s.output = options.in_place ? input : joined(*options.out_dir, relative);
    if (options.log) {
        s.log = log_name(s.output, relative, false);
        s.relative = relative;
    }
    if (facts != nullptr) {
        s.input_file = file_identity{facts->st_dev, facts->st_ino};
    }
    p.songs.push_back(std::move(s));
}

// The song has no output name; refuse_clashes passes over it and the run reports the reason as its
// failure.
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
    struct entry_facts {
        std::string name;
        struct stat facts;
        int error;
    };
    std::vector<entry_facts> entries;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries.push_back({std::move(name), {}, 0});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const entry_facts& a, const entry_facts& b) { return a.name < b.name; });
    // Each looked at from the folder open rather than along its whole path,
    // and the folder closed before any below it is opened.
    const int at = ::dirfd(dir);
    for (entry_facts& e : entries) {
        if (::fstatat(at, e.name.c_str(), &e.facts, AT_SYMLINK_NOFOLLOW) != 0) {
            e.error = errno;
        }
    }
    ::closedir(dir);
    for (entry_facts& e : entries) {
        const std::string& name = e.name;
        const std::string path = joined(folder, name);
        const std::string below = relative.empty() ? name : relative + "/" + name;
        struct stat& facts = e.facts;
        if (e.error != 0) {
            add_failure(p, path, std::string("can not open: ") + std::strerror(e.error));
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
            // The song is the file the link leads to.
            regular = ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
        }
        if (regular && is_song_name(name)) {
            add_song(p, path, below, &facts);
        } else {
            ++p.skipped;
        }
    }
}

// The name made absolute against the current folder, asked once a run
// rather than once a name.
class name_keys {
public:
    name_keys() {
        std::error_code error;
        folder_ = std::filesystem::current_path(error);
        known_ = !error;
        plain_folder_ = known_ && folder_.lexically_normal() == folder_ && plain(folder_.string());
    }
    std::string key_of(const std::string& name) const {
        // The common name, already in normal form, is joined as it stands:
        // the same key at a fraction of the cost of taking it apart.
        if (plain(name)) {
            if (name.front() == '/') {
                return name;
            }
            if (plain_folder_) {
                return folder_.native() + '/' + name;
            }
        }
        const std::filesystem::path path(name);
        if (!known_ || path.is_absolute()) {
            return path.lexically_normal().string();
        }
        return (folder_ / path).lexically_normal().string();
    }

private:
    // No empty, "." or ".." part and no slash at the end, so that the
    // normal form is the name itself; "/" alone is left to the long way.
    static bool plain(std::string_view name) {
        if (name.empty() || name.back() == '/') {
            return false;
        }
        std::size_t from = name.front() == '/' ? 1 : 0;
        while (from <= name.size()) {
            const std::size_t slash = std::min(name.find('/', from), name.size());
            const std::string_view part = name.substr(from, slash - from);
            if (part.empty() || part == "." || part == "..") {
                return false;
            }
            from = slash + 1;
        }
        return true;
    }
    std::filesystem::path folder_;
    bool known_ = false;
    bool plain_folder_ = false;
};

using identity = file_identity;

struct identity_hash {
    std::size_t operator()(const identity& id) const noexcept {
        return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15u ^
                                          static_cast<std::uint64_t>(id.device));
    }
};

std::optional<identity> identity_of(const std::string& name) {
    struct stat facts {};
    if (::stat(name.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    return identity{facts.st_dev, facts.st_ino};
}

// Songs whose logs would share a name (x.mid and x.kar) take their whole
// names instead; any other clash is refused as before.
void part_shared_logs(plan& p, const name_keys& keys) {
    // Again while a whole name meets another song's log (x.mid.mid beside
    // x.mid and x.kar); each song changes once at most, so it ends.
    for (bool changed = true; changed;) {
        changed = false;
        std::map<std::string, std::vector<song*>> by_log;
        for (song& s : p.songs) {
            if (!s.log.empty()) {
                by_log[keys.key_of(s.log)].push_back(&s);
            }
        }
        for (auto& [key, sharing] : by_log) {
            if (sharing.size() < 2) {
                continue;
            }
            for (song* s : sharing) {
                std::string whole = log_name(s->output, s->relative, true);
                if (whole != s->log) {
                    s->log = std::move(whole);
                    changed = true;
                }
            }
        }
    }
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
    if (options.log) {
        part_shared_logs(p, name_keys());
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
    // Named as the output, an existing song is replaced only when asked,
    // as a single run does.
    if (!s.in_place && !options.dry_run) {
        refuse_a_song_unasked(s.output, s.output);
    }
    if (options.log) {
        s.log = derived_name(s.output, ".LOG");
    }
    p.songs.push_back(std::move(s));
    return p;
}

void refuse_clashes(plan& p) {
    const name_keys keys;
    // Looked up once a name, never walked in order.
    std::unordered_map<std::string, const std::string*> inputs;
    std::unordered_map<identity, const std::string*, identity_hash> input_files;
    inputs.reserve(p.songs.size());
    input_files.reserve(p.songs.size());
    for (const song& s : p.songs) {
        inputs.emplace(keys.key_of(s.input), &s.input);
        if (const auto id = s.input_file ? s.input_file : identity_of(s.input)) {
            input_files.emplace(*id, &s.input);
        }
    }
    // A name in a folder that does not exist stands for no file: one look
    // at the folder, not one at each name in it.
    std::map<std::string, bool> folders;
    const auto folder_exists = [&](const std::string& name) {
        const platform::path_parts parts = platform::split_path(name, platform::host_rules());
        const std::string folder = parts.drive + parts.directory;
        const auto [at, fresh] = folders.emplace(folder, true);
        if (fresh) {
            struct stat facts {};
            at->second = ::stat(folder.empty() ? "." : folder.c_str(), &facts) == 0;
        }
        return at->second;
    };
    // Who writes a name: a song's output or log, or the report (no song);
    // told in words only for a clash.
    struct writer {
        const song* of = nullptr;
        bool log = false;
    };
    const auto what = [](const writer& w) {
        return w.of == nullptr ? std::string("the report")
                               : (w.log ? "the log of '" : "the output of '") + w.of->input + "'";
    };
    std::unordered_map<std::string, writer> written;
    written.reserve(p.songs.size() * (options.log ? 2 : 1) + 1);
    const std::string none;
    // Whether a file stands under the name.
    const auto claim = [&](const std::string& name, const writer& by, const std::string& own_input) {
        const std::string key = keys.key_of(name);
        const auto [at, fresh] = written.emplace(key, by);
        if (!fresh) {
            fatal_exit(1, "error: '%s' would be written twice: as %s and as %s\n", name.c_str(),
                       what(at->second).c_str(), what(by).c_str());
        }
        auto input = inputs.find(key);
        const std::string* clash = nullptr;
        std::optional<bool> found;
        if (input != inputs.end()) {
            clash = input->second;
        } else if (!folder_exists(name)) {
            found = false;
        } else if (const auto id = identity_of(name)) {
            found = true;
            if (const auto file = input_files.find(*id); file != input_files.end()) {
                clash = file->second;
            }
        } else {
            found = false;
        }
        if (clash != nullptr && !(*clash == own_input && keys.key_of(own_input) == key)) {
            fatal_exit(1, "error: '%s' would be written as %s, but it is the input '%s'\n", name.c_str(),
                       what(by).c_str(), clash->c_str());
        }
        return found;
    };
    for (song& s : p.songs) {
        if (!s.early_failure.empty()) {
            continue;
        }
        s.output_found = claim(s.output, writer{&s, false}, s.in_place ? s.input : none);
        if (!s.log.empty()) {
            s.log_found = claim(s.log, writer{&s, true}, none);
        }
    }
    if (options.report && *options.report != standard_stream_word) {
        claim(*options.report, writer{}, none);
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

// Decides by the last extension: "A.MID" is taken, "a.mid.bak" is not, and neither is ".mid",
// where the dot begins the name. Only A to Z are lowered, so the locale plays no part.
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
