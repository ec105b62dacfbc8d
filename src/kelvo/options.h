// Option words and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filters/settings.h"

namespace kelvo {

// The levels and choices the core takes, and what only the command line
// needs.  The words of one option letter are consecutive.
struct option_words : filters::settings {
    bool help = false;
    bool log = false;
    // A bit for each row of option_table whose word a repeat turned off
    // ("-Ft -Ft", "-FtFt"): a warning once the words are read.
    std::uint32_t turned_off_again = 0;
    std::optional<std::string> log_directory;

    // A collection (--out-dir, --in-place) or a run that writes a report or
    // nothing (--report, --dry-run) goes through the collection's engine:
    // its names are only noted while the words are read.
    bool collection = false;
    std::optional<std::string> out_dir;
    bool in_place = false;
    unsigned jobs = 0;  // 0: the number of cores
    bool overwrite = false;
    bool verbose = false;
    std::optional<std::string> report;
    bool dry_run = false;
    std::vector<std::string> names;
    // --files-from was given, and how many of the names came from it.
    bool files_from = false;
    std::size_t names_from_lists = 0;
    // argv[0], for the command that finishes an interrupted run.
    std::string program;
};

extern option_words options;

// "--help" or "--version" anywhere on the command line answers at once on
// standard output, status 0, before anything is shown or opened.  Of the
// other words beginning "--", only "--keep-length" is an option.
void answer_help_or_version(int argc, const char* const* argv);

// Whether the messages keep off standard output, as far as the command line
// tells before any word is handled (a response file may tell later): set
// before anything is printed, an interrupt's message included.
void choose_message_stream(int argc, const char* const* argv);

// Whether a word of the command line (before "--") asks for the
// collection's engine; its messages then all go to standard error, since
// standard output may carry the report.
void choose_engine(int argc, const char* const* argv);

// Handles every word from argv[1] on; opens the input as soon as it is named
// (standard input for "-") and records the output's name ("-" for standard
// output).  Every error ends the run.
void parse_arguments(int argc, const char* const* argv);

// The word begins with the option prefix.  True when it is valid.
bool parse_option_word(std::string_view word);

void read_response_file(std::string_view word);

// The usage text on the message stream.
[[noreturn]] void usage(int status);

// "--help": the usage text and the long options on standard output, status 0.
[[noreturn]] void help_text();

}  // namespace kelvo
