// The command line of a fuzzed run, as the first bytes of the fuzz data
// choose it: every option at every level, one pass and two, with and without
// --repair, with and without a log, named files, names that kelvo completes, standard input and output,
// backup mode, a response file, the usage request, and an interrupt at a
// chosen keyboard poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kf {

using bytes = std::vector<std::uint8_t>;

// How a file is named: "<dir>/song.mid"; "<dir>/song", which kelvo
// completes; "-"; not at all (the output: backup mode).
enum class name_form : std::uint8_t { named, bare, standard, none };

struct plan {
    // 0: not given; 1 or 2: with that digit (1 alone for the one-level
    // options); 3: without a digit, which toggles the option on.
    std::uint8_t Ec = 0, Et = 0, Fe = 0, Ft = 0, Fr = 0, Gb = 0, Ge = 0, Rg = 0, Rp = 0, Sc = 0;
    // 0: no log; 1: "-L"; 2: "-L<dir>"; 3: "-L<dir>/".
    std::uint8_t log = 0;
    name_form input = name_form::named;
    name_form output = name_form::named;
    // The option letters in one word, not a word each.
    bool chained = false;
    // The file names before the options.
    bool names_first = false;
    // Every word in a response file, "@file" the only argument.
    bool response_file = false;
    bool help = false;
    bool keep_length = false;
    // --repair; not with both -Sc and --keep-length, whose bits with it
    // ask for the usage.
    bool repair = false;
    std::uint32_t interrupt_at_poll = 0;
};

// The bytes that encode a plan; the song follows them.
inline constexpr std::size_t plan_bytes = 4;

// Missing bytes count as 0: no option, named files.
plan plan_of(const std::uint8_t* data, std::size_t size);
bytes bytes_of(const plan& p);

// The names inside the run's directory.
inline const std::string input_file = "song.mid";
inline const std::string log_directory = "logs";

struct run_words {
    std::vector<std::string> argv;  // the arguments after the program's name
    // The words the response file must hold, when argv only names it.
    std::optional<std::vector<std::string>> response_file;
    // What a successful run must leave, relative to the run's directory:
    // the output file (none when the result replaces the input or goes to
    // standard output) and the log.
    std::optional<std::string> output;
    std::optional<std::string> log;
    // 1 when the command line itself must end the run (usage, standard input
    // with nothing to replace), else 2.
    int failure_status = 2;
};

run_words words_of(const plan& p, const std::string& run_dir, const std::string& response_path);

}  // namespace kf
