// Whole runs of kelvo in this process on fuzz data: the first four bytes
// choose the command line, the rest is the song.  Besides the sanitizers'
// findings, every run must keep these promises, or the target aborts:
//
// - a failed run leaves the input byte for byte and nothing else (the log
//   aside), and writes nothing to a standard output that was to carry the
//   song;
// - a successful run writes a standard SMF, which a second run without
//   options (--keep-length aside) accepts and writes back byte for byte,
//   and so does a run with the same -Rp and -Fr2 (unless -Ec, -Gb or -Ge);
// - what a run with --repair writes reads back strictly: cleaned without
//   options in memory, with no error and no warning (but one of a time
//   signature off its measure that the song itself has);
// - no temporary file and no open descriptor outlives a run.
//
// Everything happens in a directory of this process's own, made under
// $KELVO_FUZZ_DIR (else the system's temporary directory) and removed at
// exit.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "filters/song_run.h"
#include "fuzz_plan.h"
#include "kelvo/driver.h"
#include "platform/interrupt.h"
#include "standard_smf.h"

namespace {

namespace fs = std::filesystem;
using kf::bytes;
using file_map = std::map<std::string, bytes>;

struct workspace {
    fs::path root;
    fs::path run;   // the input, the output, the log, the backup
    fs::path temp;  // TMP
    fs::path words;     // the response file
    fs::path captured;  // standard output of a run
};

workspace space;

bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

file_map files_below(const fs::path& dir) {
    file_map files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_directory()) {
            files[fs::relative(entry.path(), dir).generic_string()] = read_file(entry.path());
        }
    }
    return files;
}

void remove_workspace() {
    std::error_code ec;
    fs::remove_all(space.root, ec);
}

void make_workspace() {
    const char* base = std::getenv("KELVO_FUZZ_DIR");
    std::string pattern = ((base != nullptr && *base != '\0') ? fs::path(base) : fs::temp_directory_path()) /
                          "kelvo-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("kelvo fuzz: mkdtemp");
        std::abort();
    }
    space.root = fs::canonical(pattern);
    space.run = space.root / "run";
    space.temp = space.root / "tmp";
    space.words = space.root / "words";
    space.captured = space.root / "stdout";
    fs::create_directory(space.temp);
    std::atexit(remove_workspace);
    ::setenv("TMP", space.temp.c_str(), 1);
    ::unsetenv("TMPDIR");
}

// The lowest free descriptor: a run that leaves one open raises it.
int lowest_free_descriptor() {
    const int fd = ::dup(2);
    ::close(fd);
    return fd;
}

struct outcome {
    int status = -1;
    bytes out;  // standard output
};

// One run of kelvo, standard output caught in a file, standard input the
// song when `song_on_input`.
outcome run_kelvo(const std::vector<std::string>& words, bool song_on_input, std::uint32_t interrupt_at_poll) {
    std::vector<const char*> argv = {"kelvo"};
    for (const auto& word : words) argv.push_back(word.c_str());
    std::fflush(stdout);
    const int saved_out = ::dup(1);
    const int saved_in = ::dup(0);
    const int out = ::open(space.captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, 1);
    ::close(out);
    if (song_on_input) {
        const int in = ::open((space.run / kf::input_file).c_str(), O_RDONLY | O_CLOEXEC);
        ::dup2(in, 0);
        ::close(in);
    }
    platform::host.interrupt_at_poll = interrupt_at_poll;
    outcome result;
    result.status = kelvo::run_kelvo(static_cast<int>(argv.size()), argv.data());
    platform::host.interrupt_at_poll = 0;
    std::fflush(stdout);
    ::dup2(saved_out, 1);
    ::close(saved_out);
    ::dup2(saved_in, 0);
    ::close(saved_in);
    result.out = read_file(space.captured);
    return result;
}

std::string shown(const std::vector<std::string>& words) {
    std::string line = "kelvo";
    for (const auto& word : words) line += " " + word;
    return line;
}

std::string shown(const file_map& files) {
    std::string list;
    for (const auto& [name, data] : files) list += "\n    " + name + " (" + std::to_string(data.size()) + " bytes)";
    return list.empty() ? "\n    (none)" : list;
}

const std::string mthd = "MThd";

// The first bytes, escaped, for a report.
std::string printable(const bytes& data) {
    std::string text;
    for (std::size_t i = 0; i < data.size() && i < 200; ++i) {
        const std::uint8_t c = data[i];
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02X", c);
        text += escaped;
    }
    return text;
}

std::vector<std::string> command_line;
std::vector<std::string> response_words;

}  // namespace

// Where the sanitizers report: under -close_fd_mask=2 libFuzzer keeps that
// stream, while standard error is silenced.  Absent without a sanitizer.
extern "C" [[gnu::weak]] void __sanitizer_report_error_summary(const char* summary);

namespace {

[[noreturn]] void broken(const std::string& promise) {
    std::string report = "kelvo fuzz: broken promise: " + promise + "\n    command line: " + shown(command_line);
    if (!response_words.empty()) report += "\n    in the response file: " + shown(response_words).substr(6);
    if (__sanitizer_report_error_summary != nullptr) {
        __sanitizer_report_error_summary(report.c_str());
    } else {
        std::fprintf(stderr, "\n%s\n", report.c_str());
        std::fflush(stderr);
    }
    // abort() skips the exit handlers.
    remove_workspace();
    std::abort();
}

// What a run with --repair writes, cleaned in memory without options: no
// error and no warning, but that a time signature stands off its measure
// when the song itself has one so (kelvo warns of it and passes it on; the
// song cleaned with --repair alone, or with -Sc when it needs the split,
// warns of it too).
bool reads_back_strictly(const bytes& output, const bytes& song) {
    const filters::clean_result strict = filters::clean_song(output, {}, false);
    if (strict.status != 0) return false;
    if (strict.kinds.empty()) return strict.messages.empty();
    const auto odd = [](const std::vector<smf::defect>& kinds) {
        return std::find(kinds.begin(), kinds.end(), smf::defect::odd_location) != kinds.end();
    };
    const bool only_odd = std::all_of(strict.kinds.begin(), strict.kinds.end(),
                                      [](smf::defect kind) { return kind == smf::defect::odd_location; });
    if (!only_odd) return false;
    filters::settings repair;
    repair.repair = true;
    const filters::clean_result own = filters::clean_song(song, repair, false);
    if (own.status == 0) return odd(own.kinds);
    repair.Sc = 1;
    return odd(filters::clean_song(song, repair, false).kinds);
}

void check_run(const kf::plan& plan, const bytes& song) {
    const kf::run_words words = kf::words_of(plan, space.run.string(), space.words.string());
    command_line = words.argv;
    response_words = words.response_file ? *words.response_file : std::vector<std::string>{};
    if (words.response_file) {
        std::string text;
        for (const auto& word : *words.response_file) text += word + "\n";
        write_file(space.words, bytes(text.begin(), text.end()));
    }
    write_file(space.run / kf::input_file, song);

    const int descriptor = lowest_free_descriptor();
    const outcome first = run_kelvo(words.argv, plan.input == kf::name_form::standard, plan.interrupt_at_poll);
    if (lowest_free_descriptor() != descriptor) broken("a descriptor was left open");
    if (!fs::is_empty(space.temp)) broken("a temporary file was left:" + shown(files_below(space.temp)));

    file_map left = files_below(space.run);
    if (words.log) {
        // Kept in every outcome once it was opened.
        if (left.erase(*words.log) == 0 && first.status == 0) broken("no log " + *words.log);
    }
    const bool to_standard_output = plan.output == kf::name_form::standard;

    if (first.status != 0) {
        const bool interrupted = first.status == 3 && plan.interrupt_at_poll != 0;
        if (first.status != words.failure_status && !interrupted) {
            broken("status " + std::to_string(first.status) + " where " + std::to_string(words.failure_status) +
                   " was due");
        }
        file_map expected = {{kf::input_file, song}};
        // The usage request still creates the output, or empties it.
        if (plan.help && words.output && !interrupted) expected[*words.output] = {};
        if (left != expected) broken("a failed run left" + shown(left) + "\n  instead of" + shown(expected));
        // Before a response file has named the output, a message still goes
        // to standard output; no song ever does.
        const bool message_only = words.response_file && first.out.size() > 1 && first.out[0] == '\n' &&
                                  std::search(first.out.begin(), first.out.end(), mthd.begin(), mthd.end()) ==
                                      first.out.end();
        if (to_standard_output && !first.out.empty() && !message_only) {
            broken("a failed run wrote to standard output: " + printable(first.out));
        }
        return;
    }
    if (words.failure_status == 1) broken("status 0 where 1 was due");

    bytes output;
    file_map expected = {{kf::input_file, song}};
    if (to_standard_output) {
        output = first.out;
    } else {
        const std::string& name = words.output ? *words.output : kf::input_file;
        const auto found = left.find(name);
        if (found == left.end()) broken("no output " + name);
        output = found->second;
        expected[name] = output;
    }
    if (left != expected) broken("a successful run left" + shown(left) + "\n  instead of" + shown(expected));

    const std::string fault = kf::standard_smf_fault(output);
    if (!fault.empty()) broken("the output is no standard SMF: " + fault);
    if (plan.repair && !reads_back_strictly(output, song)) {
        const filters::clean_result strict = filters::clean_song(output, {}, false);
        broken("the output of --repair does not read back without a warning, status " +
               std::to_string(strict.status) + ": " + strict.messages);
    }

    // kelvo's own output is a fixed point of a run without options; a track's
    // end that --keep-length kept needs it again.
    fs::remove_all(space.run);
    fs::create_directories(space.run);
    const fs::path own = space.run / "own.mid";
    const fs::path again = space.run / "again.mid";
    write_file(own, output);
    command_line = {own.string(), again.string()};
    if (plan.keep_length) command_line.insert(command_line.begin(), "--keep-length");
    response_words.clear();
    const outcome second = run_kelvo(command_line, false, 0);
    if (second.status != 0) {
        broken("kelvo refuses its own output, status " + std::to_string(second.status) + ": " +
               printable(second.out));
    }
    if (read_file(again) != output) broken("a run without options changed kelvo's own output");
    if (lowest_free_descriptor() != descriptor) broken("a descriptor was left open by the second run");
    if (!fs::is_empty(space.temp)) broken("a temporary file was left by the second run");

    // -Rp, and -Fr2 with it or alone, leave nothing that they would change
    // once more, which an --in-place run started again relies on: the
    // output cleaned again with them gives the same bytes.  Not after -Ec,
    // -Gb or -Ge, whose edits come after the filters (a cut measure's
    // events meet at one tick); not at -Fr level 1, where a change merged
    // into an event of its tick may give it the value kept before it, which
    // a second run then drops as a repeat.
    const bool fr2 = plan.Fr == 2;
    if ((!fr2 && plan.Rp == 0) || (plan.Fr != 0 && !fr2) || plan.Ec != 0 || plan.Gb != 0 || plan.Ge != 0) return;
    fs::remove(again);
    command_line = {own.string(), again.string()};
    if (plan.Rp != 0) command_line.insert(command_line.begin(), "-Rp");
    if (fr2) command_line.insert(command_line.begin(), "-Fr2");
    if (plan.keep_length) command_line.insert(command_line.begin(), "--keep-length");
    const outcome third = run_kelvo(command_line, false, 0);
    if (third.status != 0) {
        broken("kelvo refuses its own output, status " + std::to_string(third.status) + ": " + printable(third.out));
    }
    if (read_file(again) != output) broken("kelvo's own output cleaned again with the same -Fr and -Rp changed");
    if (lowest_free_descriptor() != descriptor) broken("a descriptor was left open by the third run");
    if (!fs::is_empty(space.temp)) broken("a temporary file was left by the third run");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::host.owns_signals = true;
    make_workspace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kf::plan plan = kf::plan_of(data, size);
    const bytes song(data + std::min<std::size_t>(size, kf::plan_bytes), data + size);
    fs::remove_all(space.run);
    fs::create_directories(space.run / kf::log_directory);
    check_run(plan, song);
    fs::remove_all(space.run);
    return 0;
}
