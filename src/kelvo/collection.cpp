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
#include <optional>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
#include "kelvo/song_result.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelvo {

namespace {

// At most this much song data (the sizes of the files) is cleaned at once:
// a song waits for room rather than all starting together, and one larger
// than this is cleaned alone.  A song takes up to some 4 times its size
// while it is cleaned (its bytes, the stages between passes, the result,
// a track's events).
constexpr std::uint64_t room_for_songs = std::uint64_t{128} << 20;
// A block of at least this much is given back to the system once freed:
// else each thread's heap would keep the largest song it cleaned, and the
// room above would bound nothing.
constexpr std::size_t returned_from = std::size_t{1} << 20;
// A file at least this large is judged by its first bytes before it is
// read whole; a smaller one costs as little to read as to judge.
constexpr std::uint64_t judged_from = std::uint64_t{64} << 10;
// The songs a thread keeps waiting for a flush, at most, and the longest a
// finished song waits for one: a flush is costly whatever it carries, so
// it waits until half of every thread's room is taken, or a thread waits.
// Eight threads of small songs stage some 40 songs a millisecond while a
// flush takes 5 to 70 on a busy disk.
constexpr std::size_t staged_bound = 1024;
constexpr auto flush_at_latest = std::chrono::milliseconds(50);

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

// A song whose files are written whole but not yet safe nor named: what it
// comes to once they are.
struct pending_song {
    song* s = nullptr;
    staged_file log;
    staged_file output;
    outcome done = outcome::not_started;
};

struct shared_run {
    mode_t new_mode = 0644;
    std::atomic<bool> stop{false};
    // The songs in as many runs of the walk's order as there are threads:
    // each thread takes from its own first, then from the others', so that
    // the threads mostly write to different folders, whose entries and
    // inodes the file system changes one writer at a time.
    struct share {
        std::atomic<std::size_t> next{0};
        std::size_t end = 0;
    };
    std::unique_ptr<share[]> shares;
    unsigned share_count = 0;
    // The next song for the thread of share `own`, or none is left.
    std::optional<std::size_t> take(unsigned own) {
        for (unsigned k = 0; k < share_count; ++k) {
            share& from = shares[(own + k) % share_count];
            if (from.next.load() < from.end) {
                if (const std::size_t i = from.next.fetch_add(1); i < from.end) {
                    return i;
                }
            }
        }
        return std::nullopt;
    }
    std::atomic<std::uint64_t> cleaned{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex lock;
    std::condition_variable changed;
    unsigned workers_left = 0;
    // No thread could be started: the main thread cleans the songs itself
    // and hears the interrupt between them.
    bool on_main_thread = false;
    // The songs' files are made safe by flushes of their file systems,
    // which the main thread makes one after the other while songs are
    // staged: a file written before flush n began is safe once
    // `flushes_done` reaches n.  Once a flush fails, each thread makes its
    // own files safe one by one.
    std::atomic<std::uint64_t> staged_count{0};
    std::atomic<std::uint64_t> flushes_begun{0};
    std::atomic<std::uint64_t> flushes_done{0};
    std::atomic<bool> flush_broken{false};
    std::condition_variable flushed;
    // The songs a thread keeps staged before it waits for a flush, and the
    // threads waiting (under `lock`).
    std::size_t staged_most = 1;
    unsigned waiting_for_flush = 0;
    // The songs staged that the last flush carried, and how many more make
    // the next one due.
    std::atomic<std::uint64_t> covered{0};
    std::uint64_t flush_from = 1;
    // Whether the main thread shows the progress, and so wants to hear of
    // every song.
    bool progress_shown = false;
    void song_done() {
        if (progress_shown) {
            changed.notify_one();
        }
    }
    song_room room;
    output_folders folders;
    // Where a cleaned song is recorded once it stands under its name, by
    // its place among the songs.
    const journal* record = nullptr;
    const song* first_song = nullptr;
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
    take_result(s, result, options);
    result.messages = {};
    pending_song pending;
    pending.s = &s;
    std::string reason;
    if (!s.log.empty()) {
        file_write how;
        how.mode = shared.new_mode;
        how.replace = true;
        how.known_absent = s.log_found == false;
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
            // No permission the input lacks: a private song stays private.
            how.mode = shared.new_mode & static_cast<mode_t>(~(~facts.st_mode & 0777));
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
            // After its rename: a song recorded is one a restart leaves.
            shared.record->record_done(static_cast<std::size_t>(&s - shared.first_song));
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

// A song's files once they are safe, each log before its song: a song
// whose log can not be named is not named either.
void name_song(pending_song& p, shared_run& shared) {
    song& s = *p.s;
    const bool alone = shared.flush_broken.load();
    const auto named = [&](staged_file& file, std::string& reason) {
        return alone && !file.sync_alone(reason) ? write_outcome::failed : file.put_in_place(reason);
    };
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
    if (!p.output.empty() && log_fine) {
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
    } else if (p.output.empty() && log_fine) {
        s.result = p.done;
    }
    count_result(s, shared);
    // Closed, and whatever was not named removed.
    p = pending_song{};
}

struct staged_song {
    pending_song song;
    // The flush that makes its files safe.
    std::uint64_t flush = 0;
};

// Names the thread's staged songs that are safe, in order; waits for the
// flushes of the others while more than `keep` are left.
void name_safe_songs(std::vector<staged_song>& staged, shared_run& shared, std::size_t keep) {
    std::size_t done = 0;
    while (done < staged.size()) {
        staged_song& first = staged[done];
        if (!shared.flush_broken.load() && shared.flushes_done.load() < first.flush) {
            if (staged.size() - done <= keep) {
                break;
            }
            std::unique_lock<std::mutex> hold(shared.lock);
            ++shared.waiting_for_flush;
            shared.changed.notify_one();
            shared.flushed.wait(hold, [&] {
                return shared.flush_broken.load() || shared.flushes_done.load() >= first.flush;
            });
            --shared.waiting_for_flush;
        }
        name_song(first.song, shared);
        ++done;
    }
    if (done != 0) {
        staged.erase(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(done));
        shared.song_done();
    }
}

void work(std::vector<song>& songs, shared_run& shared, unsigned own) {
    std::vector<pending_song> written;
    std::vector<staged_song> staged;
    staged.reserve(shared.staged_most + 1);
    while (!shared.stop.load()) {
        if (shared.on_main_thread && platform::interrupts.pending != 0) {
            shared.stop = true;
            platform::ignore_interrupts_for_good();
            break;
        }
        const std::optional<std::size_t> i = shared.take(own);
        if (!i) {
            break;
        }
        song& s = songs[*i];
        try {
            clean_one(s, shared, written);
        } catch (const std::bad_alloc&) {
            fail_song(s, "Memory exhausted.");
        } catch (const std::exception&) {
            // Nothing should get here; the other songs go on.
            fail_song(s, "internal error.");
        }
        if (written.empty()) {
            count_result(s, shared);
            shared.song_done();
        } else {
            // Read after its files were written: the next flush to begin
            // carries them.
            staged.push_back({std::move(written.back()), shared.flushes_begun.load() + 1});
            written.clear();
            // The main thread is woken when a flush becomes due, not for
            // every song.
            const std::uint64_t unsafe = ++shared.staged_count - shared.covered.load();
            if (unsafe == 1 || unsafe == shared.flush_from) {
                std::lock_guard<std::mutex> hold(shared.lock);
                shared.changed.notify_one();
            }
        }
        name_safe_songs(staged, shared, shared.staged_most);
    }
    name_safe_songs(staged, shared, 0);
    std::lock_guard<std::mutex> hold(shared.lock);
    --shared.workers_left;
    shared.changed.notify_one();
}

// Staged songs hold two descriptors each (their log and their output)
// until they are named: every thread's together stay well inside the limit.
// The usual soft limit of 1,024 would leave 8 threads 28 songs each, and
// them waiting for a flush every few: it is raised towards the hard limit,
// which nothing in this program minds (it calls no select, starts no
// other program).
std::size_t staged_most(unsigned jobs) {
    struct rlimit limit {};
    std::uint64_t open_most = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(std::uint64_t{4} * jobs * staged_bound + 128);
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
            struct rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
            if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                limit = raised;
            }
        }
        if (limit.rlim_cur != RLIM_INFINITY) {
            open_most = static_cast<std::uint64_t>(limit.rlim_cur);
        }
    }
    const std::uint64_t spare = open_most > 256 ? (open_most - 128) / 2 : 32;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(spare / 2 / jobs, 1, staged_bound));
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
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(returned_from));
#endif
    shared_run shared;
    shared.record = &record;
    shared.first_song = songs.data();
    shared.new_mode = new_file_mode();
    unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(songs.size(), 1)));
    shared.share_count = jobs;
    shared.shares = std::make_unique<shared_run::share[]>(jobs);
    for (unsigned k = 0; k < jobs; ++k) {
        shared.shares[k].next = songs.size() * k / jobs;
        shared.shares[k].end = songs.size() * (k + 1) / jobs;
    }
    shared.staged_most = staged_most(jobs);
    // Their songs' descriptors, and some for their inputs.
    platform::reserve_descriptors(std::size_t{2} * jobs * shared.staged_most + 64);
    shared.flush_from = std::max<std::uint64_t>(1, shared.staged_most / 2);
    shared.workers_left = jobs;
    const bool terminal = platform::console_is_terminal();
    shared.progress_shown = terminal;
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
            pool.emplace_back(work, std::ref(songs), std::ref(shared), i);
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
        // Nobody would be left to flush the file systems for the songs it
        // waits on: each song's files are made safe on their own.
        shared.on_main_thread = true;
        shared.flush_broken = true;
        shared.workers_left = 1;
        work(songs, shared, 0);
    }
    bool interrupted = shared.stop.load();
    {
        std::uint64_t covered = 0;
        auto unsafe_since = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> hold(shared.lock);
        while (shared.workers_left != 0) {
            const auto now = std::chrono::steady_clock::now();
            const std::uint64_t staged = shared.staged_count.load();
            const bool due = staged != covered && !shared.flush_broken.load() &&
                             (staged - covered >= shared.flush_from || shared.waiting_for_flush != 0 ||
                              now - unsafe_since >= flush_at_latest);
            if (due) {
                // Every song staged so far, and those staged while it runs.
                hold.unlock();
                const std::uint64_t flush = ++shared.flushes_begun;
                if (!shared.folders.flush()) {
                    shared.flush_broken = true;
                }
                shared.flushes_done = flush;
                covered = staged;
                shared.covered = covered;
                unsafe_since = std::chrono::steady_clock::now();
                hold.lock();
                shared.flushed.notify_all();
            } else {
                if (staged == covered) {
                    unsafe_since = now;
                }
                shared.changed.wait_for(hold, staged == covered ? std::chrono::milliseconds(100) : flush_at_latest / 5);
            }
            if (platform::interrupts.pending != 0 && !interrupted) {
                // No new song starts; those under way are finished.  No
                // alarm need cut a blocked call short: nothing here blocks
                // for long (a flush of the file systems).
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
            const std::string line = json_line(s, options);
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
    if (options.repair) {
        add(std::string(repair_word.word));
    }
    if (options.reset_room != 0) {
        add("--reset-room=" + std::to_string(options.reset_room));
    }
    if (options.pace) {
        add(std::string(pace_word.word));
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
            songs.push_back({s.input, s.input_file ? s.input_file->device : 0, s.input_file ? s.input_file->inode : 0});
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
