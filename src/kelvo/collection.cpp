#include "kelvo/collection.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "filters/song_run.h"
#include "kelvo/driver.h"
#include "kelvo/file_names.h"
#include "kelvo/hints.h"
#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/song_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/path_rules.h"

namespace kelvo {

namespace {

enum class outcome { not_started, cleaned, refused, failed, exists };

const char* outcome_name(outcome o) {
    switch (o) {
        case outcome::cleaned:
            return "cleaned";
        case outcome::refused:
            return "refused";
        case outcome::failed:
            return "failed";
        case outcome::exists:
            return "exists";
        case outcome::not_started:
            break;
    }
    return "not started";
}

struct song {
    std::string input;
    std::string output;
    std::string log;  // empty: none
    bool in_place = false;
    // Else an output that exists is left alone.
    bool replace = false;
    // Found out while the inputs were walked: the song fails with it.
    std::string early_failure;

    outcome result = outcome::not_started;
    std::string message;  // the core's, without its line feed, or the I/O failure
    std::string hint;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t events_in = 0;
    std::uint64_t events_out = 0;
    filters::change_counts changes;
    std::vector<std::string> warnings;
};

struct plan {
    std::vector<song> songs;
    std::uint64_t skipped = 0;
    // The output folder, when it exists: not walked when it lies inside a
    // folder walked, or each run would clean the last one's songs again.
    std::optional<std::pair<dev_t, ino_t>> out_dir;
};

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

void add_song(plan& p, const std::string& input, const std::string& relative) {
    song s;
    s.input = input;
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
        bool regular = S_ISREG(facts.st_mode);
        if (S_ISLNK(facts.st_mode) && !options.in_place) {
            struct stat target {};
            regular = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
        }
        if (regular && is_song_name(name)) {
            add_song(p, path, below);
        } else {
            ++p.skipped;
        }
    }
}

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
        add_song(p, name, base_name(name));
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

// Every name the run will write (outputs, logs, the report) must be one
// of its own, and no input but the song that it replaces: refused before
// anything is written.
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

// What the core said besides its error: each warning after a line feed
// of its own, as the message stream shows it.
std::vector<std::string> items_of(const std::string& messages) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < messages.size()) {
        if (messages[at] == '\n') {
            ++at;
        }
        std::size_t end = messages.find("\n\n", at);
        if (end == std::string::npos) {
            end = messages.size();
        }
        std::string item = messages.substr(at, end - at);
        while (!item.empty() && item.back() == '\n') {
            item.pop_back();
        }
        if (!item.empty()) {
            items.push_back(std::move(item));
        }
        at = end + 1;
    }
    return items;
}

struct shared_run {
    mode_t new_mode = 0644;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> cleaned{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex lock;
    std::condition_variable changed;
    unsigned workers_left = 0;
};

void fail_song(song& s, std::string reason) {
    s.result = outcome::failed;
    s.message = "error: " + std::move(reason);
}

void clean_one(song& s, const shared_run& shared) {
    if (!s.early_failure.empty()) {
        fail_song(s, s.early_failure);
        return;
    }
    // Left alone: a run that was stopped goes on where it was.
    if (!s.replace && platform::name_taken(s.output)) {
        s.result = outcome::exists;
        return;
    }
    std::vector<std::uint8_t> bytes;
    struct stat facts {};
    if (std::string reason = read_whole_file(s.input, bytes, facts); !reason.empty()) {
        fail_song(s, reason);
        return;
    }
    s.bytes_in = bytes.size();
    filters::clean_result result = filters::clean_song(bytes, options, options.log);
    bytes = {};
    s.events_in = result.events_in;
    s.events_out = result.events_out;
    s.changes = result.changes;
    s.warnings = items_of(result.messages);
    if (result.status != 0) {
        if (s.warnings.empty()) {
            s.message = "error: refused.";
        } else {
            s.message = s.warnings.back();
            s.warnings.pop_back();
        }
        if (!result.where.empty()) {
            s.message += " (" + result.where + ")";
        }
        s.hint = std::string(hint_for(s.message, options));
    }
    std::string reason;
    if (!s.log.empty()) {
        file_write how;
        how.mode = shared.new_mode;
        how.replace = true;
        if (write_file_safely(s.log, std::span<const std::uint8_t>(
                                         reinterpret_cast<const std::uint8_t*>(result.log.data()), result.log.size()),
                              how, reason) != write_outcome::written) {
            fail_song(s, "the log '" + s.log + "': " + reason);
            return;
        }
    }
    if (result.status != 0) {
        s.result = outcome::refused;
        return;
    }
    s.bytes_out = result.song.size();
    if (options.dry_run) {
        s.result = outcome::cleaned;
        return;
    }
    file_write how;
    how.replace = s.replace;
    how.mode = shared.new_mode;
    if (s.in_place) {
        how.mode = static_cast<mode_t>(facts.st_mode & 07777);
        how.group = facts.st_gid;
    }
    switch (write_file_safely(s.output, result.song, how, reason)) {
        case write_outcome::written:
            s.result = outcome::cleaned;
            break;
        case write_outcome::exists:
            s.result = outcome::exists;
            break;
        case write_outcome::failed:
            fail_song(s, "'" + s.output + "': " + reason);
            break;
    }
}

void work(std::vector<song>& songs, shared_run& shared) {
    while (!shared.stop.load()) {
        const std::size_t i = shared.next.fetch_add(1);
        if (i >= songs.size()) {
            break;
        }
        song& s = songs[i];
        try {
            clean_one(s, shared);
        } catch (const std::bad_alloc&) {
            fail_song(s, "Memory exhausted.");
        } catch (const std::exception&) {
            // Nothing should get here; the other songs go on.
            fail_song(s, "internal error.");
        }
        switch (s.result) {
            case outcome::cleaned:
                ++shared.cleaned;
                break;
            case outcome::refused:
                ++shared.refused;
                break;
            case outcome::failed:
                ++shared.failed;
                break;
            default:
                break;
        }
        shared.changed.notify_one();
    }
    std::lock_guard<std::mutex> hold(shared.lock);
    --shared.workers_left;
    shared.changed.notify_one();
}

std::string progress_line(const shared_run& shared, std::size_t total) {
    std::string line = "\rcleaned " + with_commas(shared.cleaned.load()) + " of " + with_commas(total) +
                       " songs, " + with_commas(shared.refused.load()) + " refused";
    if (const std::uint64_t failed = shared.failed.load(); failed != 0) {
        line += ", " + with_commas(failed) + " failed";
    }
    return line;
}

void console_text(const std::string& text) { platform::console_write(text.data(), text.size()); }

// The pool; the main thread shows the progress and hears the interrupt.
bool clean_all(std::vector<song>& songs) {
    shared_run shared;
    shared.new_mode = new_file_mode();
    unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(songs.size(), 1)));
    shared.workers_left = jobs;
    const bool terminal = platform::console_is_terminal();
    std::string shown;
    const auto show_progress = [&] {
        std::string line = progress_line(shared, songs.size());
        if (terminal && line != shown) {
            console_text(line);
            shown = std::move(line);
        }
    };
    // The first state and the last are always shown, however short the run.
    show_progress();
    std::vector<std::thread> pool;
    pool.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) {
        pool.emplace_back(work, std::ref(songs), std::ref(shared));
    }
    bool interrupted = false;
    {
        std::unique_lock<std::mutex> hold(shared.lock);
        while (shared.workers_left != 0) {
            shared.changed.wait_for(hold, std::chrono::milliseconds(100));
            if (platform::interrupts.pending != 0 && !interrupted) {
                // No new song starts; those under way are finished.  No
                // alarm need cut a blocked call short: nothing here blocks.
                interrupted = true;
                shared.stop = true;
                platform::ignore_interrupts_for_good();
            }
            show_progress();
        }
    }
    for (std::thread& t : pool) {
        t.join();
    }
    show_progress();
    if (!shown.empty()) {
        console_text("\r" + std::string(shown.size() - 1, ' ') + "\r");
    }
    return interrupted || platform::interrupts.pending != 0;
}

std::string shown_number(std::uint64_t value, const char* one, const char* many) {
    return with_commas(value) + " " + (value == 1 ? one : many);
}

std::string json_line(const song& s) {
    std::string line = "{\"input\":" + json_string(s.input) + ",\"output\":" + json_string(s.output) +
                       ",\"outcome\":" + json_string(outcome_name(s.result)) + ",\"message\":" +
                       json_string(s.message) + ",\"bytes_in\":" + std::to_string(s.bytes_in) +
                       ",\"bytes_out\":" + std::to_string(s.bytes_out) + ",\"events_in\":" +
                       std::to_string(s.events_in) + ",\"events_out\":" + std::to_string(s.events_out) +
                       ",\"changes\":{";
    const filters::change_counts& c = s.changes;
    const std::pair<const char*, std::uint64_t> counts[] = {{"Ec", c.Ec}, {"Et", c.Et}, {"Fe", c.Fe}, {"Ft", c.Ft},
                                                            {"Fr", c.Fr}, {"Gb", c.Gb}, {"Ge", c.Ge}, {"Rg", c.Rg},
                                                            {"Rp", c.Rp}, {"Sc", c.Sc}};
    bool first = true;
    for (const auto& [name, count] : counts) {
        line += first ? "\"" : ",\"";
        line += name;
        line += "\":" + std::to_string(count);
        first = false;
    }
    line += "},\"warnings\":[";
    for (std::size_t i = 0; i < s.warnings.size(); ++i) {
        line += (i == 0 ? "" : ",") + json_string(s.warnings[i]);
    }
    line += "]}\n";
    return line;
}

std::FILE* open_report() {
    if (!options.report) {
        return nullptr;
    }
    if (*options.report == standard_stream_word) {
        return stdout;
    }
    std::FILE* file = std::fopen(options.report->c_str(), "w");
    if (file == nullptr) {
        fatal_exit(2, "error: can not open the report '%s': %s\n", options.report->c_str(), std::strerror(errno));
    }
    return file;
}

// False when it could not be written whole.
bool write_report(std::FILE* report, const std::vector<song>& songs) {
    if (report == nullptr) {
        return true;
    }
    bool ok = true;
    for (const song& s : songs) {
        if (s.result != outcome::not_started) {
            const std::string line = json_line(s);
            ok = std::fwrite(line.data(), 1, line.size(), report) == line.size() && ok;
        }
    }
    ok = std::fflush(report) == 0 && ok;
    if (report != stdout) {
        ok = std::fclose(report) == 0 && ok;
    }
    return ok;
}

std::string summary(const plan& p, bool interrupted) {
    std::string text;
    std::vector<std::string> hints;
    std::uint64_t counts[5] = {};
    filters::change_counts changes;
    for (const song& s : p.songs) {
        ++counts[static_cast<int>(s.result)];
        for (const std::string& warning : s.warnings) {
            text += s.input + ": " + warning + "\n";
        }
        if (s.result == outcome::refused || s.result == outcome::failed) {
            text += s.input + ": " + s.message + "\n";
        }
        if (!s.hint.empty() && std::find(hints.begin(), hints.end(), s.hint) == hints.end()) {
            hints.push_back(s.hint);
        }
        if (s.result == outcome::cleaned) {
            const filters::change_counts& c = s.changes;
            for (auto member : {&filters::change_counts::Ec, &filters::change_counts::Et, &filters::change_counts::Fe,
                                &filters::change_counts::Ft, &filters::change_counts::Fr, &filters::change_counts::Gb,
                                &filters::change_counts::Ge, &filters::change_counts::Rg, &filters::change_counts::Rp,
                                &filters::change_counts::Sc}) {
                changes.*member += c.*member;
            }
        }
    }
    for (const std::string& hint : hints) {
        text += "hint: " + hint + "\n";
    }
    if (interrupted) {
        text += "Terminated by user.\n";
    }
    if (options.dry_run) {
        text += "dry run, nothing written: ";
    }
    text += with_commas(counts[static_cast<int>(outcome::cleaned)]) + " cleaned, " +
            with_commas(counts[static_cast<int>(outcome::refused)]) + " refused, " +
            with_commas(counts[static_cast<int>(outcome::failed)]) + " failed, " + with_commas(p.skipped) +
            " skipped, " + with_commas(counts[static_cast<int>(outcome::exists)]) + " exist";
    if (const std::uint64_t left = counts[static_cast<int>(outcome::not_started)]; left != 0) {
        text += ", " + with_commas(left) + " not started";
    }
    text += "\n";
    if (options.dry_run) {
        text += would_change(changes) + "\n";
    }
    return text;
}

}  // namespace

std::string with_commas(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A whole UTF-8 sequence passes; anything else is replaced.
            std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            bool valid = length != 0 && i + length <= text.size();
            for (std::size_t k = 1; valid && k < length; ++k) {
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            }
            if (valid && length >= 3) {
                const auto second = static_cast<unsigned char>(text[i + 1]);
                // No overlong forms, no surrogates, nothing past U+10FFFF.
                valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0) &&
                        !(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90);
            }
            if (valid) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

std::string would_change(const filters::change_counts& c) {
    const std::pair<std::uint64_t, std::string> parts[] = {
        {c.Ec, "-Ec would cut the 2nd measure of " + shown_number(c.Ec, "track", "tracks")},
        {c.Et, "-Et would drop " + shown_number(c.Et, "track", "tracks")},
        {c.Fe, "-Fe would remove " + shown_number(c.Fe, "exclusive", "exclusives")},
        {c.Ft, "-Ft would remove " + shown_number(c.Ft, "meta event", "meta events")},
        {c.Fr, "-Fr would remove " + shown_number(c.Fr, "event", "events")},
        {c.Gb, "-Gb would insert " + shown_number(c.Gb, "GS Reset", "GS Resets")},
        {c.Ge, "-Ge would insert " + shown_number(c.Ge, "GS Reset", "GS Resets")},
        {c.Rg, "-Rg would shorten the drum notes of " + shown_number(c.Rg, "track", "tracks")},
        {c.Rp, "-Rp would revise " + shown_number(c.Rp, "pan", "pans")},
        {c.Sc, "-Sc would split " + shown_number(c.Sc, "track", "tracks")},
    };
    std::string text;
    for (const auto& [count, phrase] : parts) {
        if (count != 0) {
            text += (text.empty() ? "" : "; ") + phrase;
        }
    }
    return text.empty() ? "nothing would change" : text;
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

int run_collection() {
    if (options.out_dir && options.in_place) {
        fatal_exit(1, "error: --out-dir and --in-place exclude each other.\n");
    }
    if (options.names.empty()) {
        usage(1);
    }
    for (const std::string& name : options.names) {
        if (name == standard_stream_word) {
            fatal_exit(1, "error: '-' (standard input or output) is no file of a collection, a report or a dry run.\n");
        }
    }
    plan p = options.out_dir || options.in_place ? plan_collection() : plan_single_song();
    refuse_clashes(p);
    std::FILE* report = open_report();
    const bool interrupted = platform::interrupts.pending != 0 || clean_all(p.songs);
    const bool reported = write_report(report, p.songs);
    std::string text = summary(p, interrupted);
    if (!reported) {
        text += "error: the report '" + *options.report + "' could not be written whole.\n";
    }
    console_text(text);
    if (interrupted) {
        return 3;
    }
    const bool all_fine = reported && std::none_of(p.songs.begin(), p.songs.end(), [](const song& s) {
        return s.result == outcome::refused || s.result == outcome::failed;
    });
    return all_fine ? 0 : 2;
}

}  // namespace kelvo
