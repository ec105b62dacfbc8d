#include "kelvo/collection.h"

#include <sys/resource.h>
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
#include <thread>

#include "filters/song_run.h"
#include "kelvo/collection_plan.h"
#include "kelvo/collection_text.h"
#include "kelvo/file_names.h"
#include "kelvo/hints.h"
#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/song_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelvo {

namespace {

// At most this much song data (the sizes of the files) is cleaned at once:
// a song waits for room rather than all starting together, and one larger
// than this is cleaned alone.  A song takes some 2 to 4 times its size
// while it is cleaned (its bytes, the result, a track's events).
constexpr std::uint64_t room_for_songs = std::uint64_t{64} << 20;
// A file at least this large is judged by its first bytes before it is
// read whole; a smaller one costs as little to read as to judge.
constexpr std::uint64_t judged_from = std::uint64_t{64} << 10;
// The songs a thread cleans before their files are put on stable storage
// together and named, at most, and the longest a finished song waits for
// its name: a run killed outright loses little.
constexpr std::size_t batch_most = 64;
constexpr auto batch_longest = std::chrono::milliseconds(250);

class song_room {
public:
    // Waits until `bytes` fit beside the songs under way, or none is under
    // way; false when the run is stopped meanwhile.
    bool take(std::uint64_t bytes, const std::atomic<bool>& stop) {
        std::unique_lock<std::mutex> hold(lock_);
        while (used_ != 0 && used_ + bytes > room_for_songs) {
            if (stop.load()) {
                return false;
            }
            freed_.wait_for(hold, std::chrono::milliseconds(100));
        }
        used_ += bytes;
        return true;
    }
    void give_back(std::uint64_t bytes) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            used_ -= bytes;
        }
        freed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
};

struct shared_run {
    mode_t new_mode = 0644;
    std::size_t batch_size = 1;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> cleaned{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex lock;
    std::condition_variable changed;
    unsigned workers_left = 0;
    song_room room;
    output_folders folders;
};

// The room a song takes, given back on every path out.
class room_taken {
public:
    room_taken(song_room& room, std::uint64_t bytes) : room_(room), bytes_(bytes) {}
    room_taken(const room_taken&) = delete;
    room_taken& operator=(const room_taken&) = delete;
    ~room_taken() { room_.give_back(bytes_); }

private:
    song_room& room_;
    std::uint64_t bytes_;
};

void fail_song(song& s, std::string reason) {
    s.result = outcome::failed;
    s.message = "error: " + std::move(reason);
}

// A song whose files are written whole but not yet safe nor named: what it
// comes to once they are.
struct pending_song {
    song* s = nullptr;
    staged_file log;
    staged_file output;
    outcome done = outcome::not_started;
};

// The log's bytes as written.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads, cleans and writes the song's files; the result is known at once,
// or once its files are named, when they are added to `batch`.
void clean_one(song& s, shared_run& shared, std::vector<pending_song>& batch) {
    if (!s.early_failure.empty()) {
        fail_song(s, s.early_failure);
        return;
    }
    // Left alone: a run that was stopped goes on where it was.
    if (!s.replace && s.output_found != false && platform::name_taken(s.output)) {
        s.result = outcome::exists;
        return;
    }
    song_input input;
    if (std::string reason = input.open(s.input); !reason.empty()) {
        fail_song(s, reason);
        return;
    }
    const struct stat facts = input.facts();
    s.bytes_in = static_cast<std::uint64_t>(facts.st_size);
    bool may_be_song = true;
    std::vector<std::uint8_t> bytes;
    if (std::string reason = input.judge(judged_from, may_be_song, bytes); !reason.empty()) {
        fail_song(s, reason);
        return;
    }
    filters::clean_result result;
    if (!may_be_song) {
        // The core refuses these first bytes as it would the whole file.
        result = filters::clean_song(bytes, options, options.log);
    } else {
        if (!shared.room.take(s.bytes_in, shared.stop)) {
            // Stopped while it waited: not started.
            return;
        }
        const room_taken taken(shared.room, s.bytes_in);
        if (std::string reason = input.read_all(bytes); !reason.empty()) {
            fail_song(s, reason);
            return;
        }
        s.bytes_in = bytes.size();
        result = filters::clean_song(bytes, options, options.log);
    }
    bytes = {};
    s.events_in = result.events_in;
    s.events_out = result.events_out;
    s.changes = result.changes;
    s.warnings = items_of(result.messages);
    result.messages = {};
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
    pending_song pending;
    pending.s = &s;
    std::string reason;
    if (!s.log.empty()) {
        file_write how;
        how.mode = shared.new_mode;
        how.replace = true;
        if (!pending.log.write(s.log, bytes_of(result.log), how, shared.folders, reason)) {
            fail_song(s, "the log '" + s.log + "': " + reason);
            return;
        }
    }
    if (result.status != 0) {
        pending.done = outcome::refused;
    } else {
        s.bytes_out = result.song.size();
        pending.done = outcome::cleaned;
        if (!options.dry_run) {
            file_write how;
            how.replace = s.replace;
            how.known_absent = s.output_found == false;
            how.mode = shared.new_mode;
            if (s.in_place) {
                how.mode = static_cast<mode_t>(facts.st_mode & 07777);
                how.group = facts.st_gid;
            }
            if (!pending.output.write(s.output, result.song, how, shared.folders, reason)) {
                // The log is named all the same, as it was written first.
                fail_song(s, "'" + s.output + "': " + reason);
                pending.done = outcome::failed;
            }
        }
    }
    if (pending.log.empty() && pending.output.empty()) {
        s.result = pending.done;
        return;
    }
    batch.push_back(std::move(pending));
}

void count_result(const song& s, shared_run& shared) {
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
}

// Puts the batch's files on stable storage together, then names them in
// order, each log before its song: a song whose log can not be named is
// not named either.
void settle(std::vector<pending_song>& batch, shared_run& shared) {
    if (batch.empty()) {
        return;
    }
    std::vector<staged_file*> files;
    for (pending_song& p : batch) {
        for (staged_file* file : {&p.log, &p.output}) {
            if (!file->empty()) {
                files.push_back(file);
            }
        }
    }
    std::vector<std::string> unsafe;
    sync_staged(files, unsafe);
    std::size_t next = 0;
    const auto named = [&](staged_file& file, std::string& reason) {
        reason = unsafe[next++];
        return reason.empty() ? file.put_in_place(reason) : write_outcome::failed;
    };
    for (pending_song& p : batch) {
        song& s = *p.s;
        std::string reason;
        bool log_fine = true;
        if (!p.log.empty()) {
            log_fine = named(p.log, reason) == write_outcome::written;
            if (log_fine) {
                s.log_written = true;
            } else {
                fail_song(s, "the log '" + s.log + "': " + reason);
            }
        }
        if (!p.output.empty()) {
            if (!log_fine) {
                ++next;
            } else {
                switch (named(p.output, reason)) {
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
        } else if (log_fine) {
            s.result = p.done;
        }
        count_result(s, shared);
    }
    // Closed, and whatever was not named removed.
    batch.clear();
    shared.changed.notify_one();
}

void work(std::vector<song>& songs, shared_run& shared) {
    std::vector<pending_song> batch;
    batch.reserve(shared.batch_size);
    auto batch_begun = std::chrono::steady_clock::now();
    while (!shared.stop.load()) {
        const std::size_t i = shared.next.fetch_add(1);
        if (i >= songs.size()) {
            break;
        }
        song& s = songs[i];
        const std::size_t waiting = batch.size();
        try {
            clean_one(s, shared, batch);
        } catch (const std::bad_alloc&) {
            fail_song(s, "Memory exhausted.");
        } catch (const std::exception&) {
            // Nothing should get here; the other songs go on.
            fail_song(s, "internal error.");
        }
        if (batch.size() == waiting) {
            count_result(s, shared);
            shared.changed.notify_one();
        } else if (waiting == 0) {
            batch_begun = std::chrono::steady_clock::now();
        }
        if (batch.size() >= shared.batch_size ||
            (!batch.empty() && std::chrono::steady_clock::now() - batch_begun >= batch_longest)) {
            settle(batch, shared);
        }
    }
    settle(batch, shared);
    std::lock_guard<std::mutex> hold(shared.lock);
    --shared.workers_left;
    shared.changed.notify_one();
}

// A batch holds two descriptors a song (its log and its output) until it
// is named: every thread's batch together stays well inside the limit.
std::size_t batch_size_for(unsigned jobs) {
    struct rlimit limit {};
    std::uint64_t open_most = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        open_most = static_cast<std::uint64_t>(limit.rlim_cur);
    }
    const std::uint64_t spare = open_most > 64 ? (open_most - 64) / 2 : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(spare / (2 * std::uint64_t{jobs}), 1, batch_most));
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
    shared.batch_size = batch_size_for(jobs);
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
        std::string blank(shown.size() + 1, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        console_text(blank);
    }
    return interrupted || platform::interrupts.pending != 0;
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

}  // namespace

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
