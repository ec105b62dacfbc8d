#include "kelvo/collection.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "filters/song_run.h"
#include "kelvo/collection_plan.h"
#include "kelvo/collection_text.h"
#include "kelvo/file_names.h"
#include "kelvo/hints.h"
#include "kelvo/journal.h"
#include "kelvo/messages.h"
#include "kelvo/name_lists.h"
#include "kelvo/option_table.h"
#include "kelvo/options.h"
#include "kelvo/song_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelvo {

namespace {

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
    // No thread could be started: the main thread cleans the songs itself
    // and hears the interrupt between them.
    bool on_main_thread = false;
    const journal* record = nullptr;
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
        if (shared.on_main_thread && platform::interrupts.pending != 0) {
            shared.stop = true;
            platform::ignore_interrupts_for_good();
            break;
        }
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
        if (s.result == outcome::cleaned && shared.record != nullptr) {
            shared.record->record_done(i);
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
bool clean_all(std::vector<song>& songs, const journal& record) {
    shared_run shared;
    shared.record = &record;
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
    const auto blank_progress = [&] {
        if (!shown.empty()) {
            std::string blank(shown.size() + 1, ' ');
            blank.front() = '\r';
            blank.back() = '\r';
            console_text(blank);
            shown.clear();
        }
    };
    // The first state and the last are always shown, however short the run.
    show_progress();
    std::vector<std::thread> pool;
    pool.reserve(jobs);
    try {
        for (unsigned i = 0; i < jobs; ++i) {
            pool.emplace_back(work, std::ref(songs), std::ref(shared));
        }
    } catch (const std::system_error& failure) {
        // A limit on processes or on address space: fewer songs at once.
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            shared.workers_left -= jobs - static_cast<unsigned>(pool.size());
        }
        const unsigned started = std::max(1u, static_cast<unsigned>(pool.size()));
        blank_progress();
        console_text("warning: " + std::to_string(jobs - pool.size()) + " of " + std::to_string(jobs) +
                     " threads could not be started (" + failure.code().message() + "): cleaning " +
                     std::to_string(started) + (started == 1 ? " song" : " songs") + " at once\n");
        show_progress();
    }
    if (pool.empty()) {
        shared.on_main_thread = true;
        shared.workers_left = 1;
        work(songs, shared);
    }
    bool interrupted = shared.stop.load();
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
    blank_progress();
    return interrupted || platform::interrupts.pending != 0;
}

std::FILE* open_report() {
    if (!options.report) {
        return nullptr;
    }
    if (*options.report == standard_stream_word) {
        return stdout;
    }
    std::FILE* file = nullptr;
    do {
        // A FIFO's open waits for a reader; an interrupt cuts it short.
        file = std::fopen(options.report->c_str(), "w");
        if (file == nullptr && errno == EINTR) {
            platform::poll_keyboard();
        }
    } while (file == nullptr && errno == EINTR);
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

// The command that cleans what an interrupted --in-place run left: its
// options as they stood once every word was read (a response file's names
// must not come back), and the list instead of its inputs.  A name that
// holds a line feed, which no list can hold, is named after "--".
std::string finishing_command(const std::string& list, const std::vector<std::string>& unlisted) {
    std::string command = shell_quoted(options.program);
    const auto add = [&command](const std::string& word) { command += " " + shell_quoted(word); };
    if (options.log) {
        add("-L" + options.log_directory.value_or(""));
    }
    for (const option_entry& entry : option_table) {
        if (const std::int16_t level = options.*(entry.level); level != 0) {
            add(std::string{'-', entry.letter, entry.sub_letter} +
                (level > 1 ? std::string(1, static_cast<char>('0' + level)) : std::string()));
        }
    }
    if (options.keep_length) {
        add(std::string(keep_length_word.word));
    }
    add(std::string(in_place_word.word));
    if (options.jobs != 0) {
        add("--jobs=" + std::to_string(options.jobs));
    }
    if (options.report) {
        add("--report=" + *options.report);
    }
    if (!list.empty()) {
        add("--files-from=" + list);
    }
    if (!unlisted.empty()) {
        add("--");
        for (const std::string& name : unlisted) {
            add(name);
        }
    }
    return command;
}

// Under --in-place a song cleaned twice is changed twice, so an interrupted
// run lists the songs it has not begun and tells how to clean just those.
std::string list_unfinished(const plan& p) {
    std::vector<std::string> listed;
    std::vector<std::string> unlisted;
    for (const song& s : p.songs) {
        if (s.result == outcome::not_started) {
            (s.input.find('\n') == std::string::npos ? listed : unlisted).push_back(s.input);
        }
    }
    if (listed.empty() && unlisted.empty()) {
        return {};
    }
    std::string list;
    std::string text;
    if (!listed.empty()) {
        std::string reason;
        const std::size_t slash = listed.front().rfind('/');
        const std::string beside_first = slash == std::string::npos ? "." : listed.front().substr(0, slash + 1);
        list = write_name_list(listed, beside_first, reason);
        if (list.empty()) {
            text += "error: the songs not started could not be listed: " + reason + "\n";
            unlisted.insert(unlisted.begin(), listed.begin(), listed.end());
        } else {
            text += "The songs not started are listed in " + shell_quoted(list) + ".\n";
        }
    }
    text += "To clean them, run here:\n    " + finishing_command(list, unlisted) + "\n";
    return text;
}

}  // namespace

int run_collection() {
    if (options.out_dir && options.in_place) {
        fatal_exit(1, "error: --out-dir and --in-place exclude each other.\n");
    }
    // An empty list is a job already done.
    if (options.names.empty() && !options.files_from) {
        usage(1);
    }
    if (options.names_from_lists != 0 && !options.out_dir && !options.in_place && options.names.size() > 1) {
        fatal_exit(1, "error: without --out-dir or --in-place, --files-from names the one song of a report or a "
                      "dry run, and nothing else may be named.\n");
    }
    for (const std::string& name : options.names) {
        if (name == standard_stream_word) {
            fatal_exit(1, "error: '-' (standard input or output) is no file of a collection, a report or a dry run.\n");
        }
    }
    plan p = options.out_dir || options.in_place ? plan_collection() : plan_single_song();
    refuse_clashes(p);
    // Where the lists go when the current folder takes none.
    std::string beside_first;
    if (!p.songs.empty()) {
        const std::size_t slash = p.songs.front().input.rfind('/');
        beside_first = slash == std::string::npos ? "." : p.songs.front().input.substr(0, slash + 1);
    }
    const bool replaces = options.in_place && !options.dry_run;
    if (replaces) {
        if (const std::string found = finish_killed_runs(beside_first); !found.empty()) {
            console_text(found);
            return 1;
        }
    }
    if (!options.dry_run) {
        remove_leftovers(p);
    }
    std::FILE* report = open_report();
    journal record;
    if (replaces && !p.songs.empty()) {
        std::vector<journal_song> songs;
        songs.reserve(p.songs.size());
        for (const song& s : p.songs) {
            songs.push_back({s.input, s.device, s.inode});
        }
        if (std::string reason; !record.open(songs, finishing_command("", {}), beside_first, reason)) {
            fatal_exit(2, "error: the songs to clean could not be journaled, which a restart after a kill needs: %s\n",
                       platform::escape_controls(reason).c_str());
        }
    }
    const bool interrupted = platform::interrupts.pending != 0 || clean_all(p.songs, record);
    const bool reported = write_report(report, p.songs);
    std::string text = summary(p, interrupted);
    if (!reported) {
        text += "error: the report '" + platform::escape_controls(*options.report) + "' could not be written whole.\n";
    }
    // A dry run changes no song, so none can be cleaned twice.
    if (interrupted && options.in_place && !options.dry_run) {
        text += list_unfinished(p);
    }
    // Once what it left is listed.
    record.remove();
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
