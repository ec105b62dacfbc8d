// The option words and their texts, in one place: the parser and the usage
// text are made from these tables, and a test holds the README's option
// table and the manual page to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filters/settings.h"
#include "kelvo_version/version.h"

namespace kelvo {

// An option set by a sub-letter under its letter ("-Et2"), with levels 1 up
// to the highest.
struct option_entry {
    char letter;
    char sub_letter;
    std::int16_t highest;
    std::int16_t filters::settings::*level;
    std::string_view usage;    // its line in the usage text, after the word
    std::string_view summary;  // its row in the README's option table
};

// In the order of the usage text and the README.
inline constexpr option_entry option_table[] = {
    {'E', 'c', 1, &filters::settings::Ec, "cut 2nd measure if it is empty", "cut the 2nd measure if it is empty"},
    {'E', 't', 2, &filters::settings::Et, "truncate empty tracks",
     "truncate empty tracks (1: without notes; 2: without notes and exclusives)"},
    {'F', 'e', 1, &filters::settings::Fe, "exclude non-Roland-GS exclusives",
     "exclude exclusives that are not Roland GS exclusives"},
    {'F', 't', 1, &filters::settings::Ft, "exclude useless meta events", "exclude useless meta events"},
    {'F', 'r', 2, &filters::settings::Fr, "exclude redundant parameters", "exclude redundant parameters"},
    {'G', 'b', 1, &filters::settings::Gb, "insert GS-Reset(beginning)", "insert a GS Reset at the beginning"},
    {'G', 'e', 2, &filters::settings::Ge, "insert GS-Reset(ending)", "insert a GS Reset at the ending"},
    {'R', 'g', 1, &filters::settings::Rg, "reduce gate-time in drum part", "reduce the gate time of the drum part"},
    {'R', 'p', 1, &filters::settings::Rp, "revise panpot(modify -1 to 0)", "revise pan 63 to 64"},
    {'S', 'c', 1, &filters::settings::Sc, "split into one channel per track",
     "split into one channel per track (before every other option)"},
};

// How the usage text and the README write the option: "-Ec", "-Et[1|2]".
inline std::string option_word_text(const option_entry& entry) {
    std::string text{'-', entry.letter, entry.sub_letter};
    if (entry.highest > 1) {
        text += '[';
        for (std::int16_t level = 1; level <= entry.highest; ++level) {
            if (level > 1) {
                text += '|';
            }
            text += static_cast<char>('0' + level);
        }
        text += ']';
    }
    return text;
}

// A word that the parser handles on its own.
struct word_entry {
    std::string_view word;     // as the usage text and the README write it
    std::string_view usage;    // its line in the usage text; empty: none
    std::string_view summary;  // its row in the README's option table
};

// -L comes before the options of the table in the usage text and the README;
// -? is not in the usage text, and follows them in the README.
inline constexpr word_entry log_word{"-L[<dir>]", "put log", "write a log `NAME.LOG` beside the output, or in `<dir>`"};
inline constexpr word_entry usage_word{"-?", "", "show the usage text (status 1)"};

inline constexpr word_entry keep_length_word{"--keep-length", "end each track where its end-of-track stood",
                                             "end each track where its end-of-track stood (see below)"};
inline constexpr word_entry repair_word{"--repair", "mend a damaged song first, each repair told (see the manual)",
                                        "mend a damaged song before the filters, each repair told and counted (see below)"};
inline constexpr word_entry reset_room_word{
    "--reset-room[=<ms>]", "give a module <ms> (10..1000, default 50) after the first GS Reset",
    "move what follows the song's first GS Reset later, so that a module gets `<ms>` (10 to 1000, default 50) to reset (see below)"};
using filters::reset_room_default;
using filters::reset_room_least;
using filters::reset_room_most;
inline constexpr word_entry pace_word{"--pace", "spread the set-up before the first note as a module takes it",
                                      "spread what the song sends before its first note as the MIDI line and a module take it (see below)"};
inline constexpr word_entry out_dir_word{"--out-dir=<dir>", "clean every input into <dir> (a collection)",
                                         "clean every input (files, folders) into `<dir>`, keeping the relative paths"};
inline constexpr word_entry in_place_word{"--in-place", "replace every input with its cleaned song (a collection)",
                                          "replace every input (files, folders) with its cleaned song"};
inline constexpr word_entry files_from_word{
    "--files-from=<file>", "take more inputs from <file>, one a line ('-': standard input)",
    "take more inputs (files, folders) from `<file>`, one name a line (`-`: standard input)"};
inline constexpr word_entry jobs_word{"--jobs=<n>", "clean <n> songs at once (default: the number of cores)",
                                      "clean `<n>` songs at once (default: the number of cores)"};
inline constexpr word_entry overwrite_word{
    "--overwrite", "replace outputs that exist (else left alone; a single run's song: refused)",
    "replace outputs that exist, which are otherwise left alone (in a single run, an output that holds a song)"};
inline constexpr word_entry verbose_word{"--verbose", "show every warning of a collection's songs",
                                         "show every warning of a collection's songs, not their count"};
inline constexpr word_entry report_word{"--report=<file>", "one JSON line per song in <file> ('-': standard output)",
                                        "write one JSON line per song to `<file>` (`-`: standard output)"};
inline constexpr word_entry dry_run_word{"--dry-run", "read, check and filter, write no song",
                                         "read, check and filter, write the log and the report, but no song"};
inline constexpr word_entry end_of_options_word{"--", "end the options: every later word names a file",
                                                "end the options: every later word names a file"};
inline constexpr word_entry help_word{
    "--help", "show this text",
    "show the usage text, the long options, the exit statuses and examples on standard output (status 0)"};
inline constexpr word_entry version_word{"--version", "show the version",
                                         "show `kelvo " KELVO_VERSION "` on standard output (status 0)"};
// What --help adds to the usage text, and the README's last rows.
inline constexpr const word_entry* long_options[] = {&keep_length_word, &repair_word,    &reset_room_word, &pace_word,    &out_dir_word,   &in_place_word,
                                                     &files_from_word,  &jobs_word,     &overwrite_word,
                                                     &verbose_word,     &report_word,   &dry_run_word,
                                                     &help_word,        &version_word,  &end_of_options_word};

}  // namespace kelvo
