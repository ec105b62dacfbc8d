// Option words and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// 0 is off; otherwise the level (1 or 2 for Et, Ge and Fr, 1 for the rest).
// The words of one option letter are consecutive, in this order.  Sc splits
// the song into one channel per track before the filters see it.
struct option_words {
    std::int16_t Ec = 0;
    std::int16_t Et = 0;
    std::int16_t Gb = 0;
    std::int16_t Ge = 0;
    std::int16_t Rg = 0;
    std::int16_t Rp = 0;
    std::int16_t Fe = 0;
    std::int16_t Ft = 0;
    std::int16_t Fr = 0;
    std::int16_t Sc = 0;
    bool help = false;
    bool log = false;
    // --keep-length: each track ends where its end-of-track stood, when
    // that was later than its last event.
    bool keep_length = false;
    std::optional<std::string> log_directory;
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

// Handles every word from argv[1] on; opens the input as soon as it is named
// (standard input for "-") and records the output's name ("-" for standard
// output).  Every error ends the run.
void parse_arguments(int argc, const char* const* argv);

// The word begins with the option prefix.  True when it is valid.
bool parse_option_word(std::string_view word);

void read_response_file(std::string_view word);

inline constexpr std::string_view keep_length_word = "--keep-length";

// The usage text on the message stream.
[[noreturn]] void usage(int status);

// "--help": the usage text and the long options on standard output, status 0.
[[noreturn]] void help_text();

}  // namespace kelvo
