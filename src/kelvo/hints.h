// What a user can do about a refusal: one place for the hints that follow a
// single run's message and the lines of a collection's summary.
#pragma once

#include <string>
#include <string_view>

#include "filters/settings.h"
#include "smf/defects.h"

namespace kelvo {

inline constexpr std::string_view split_hint = "format 0 songs and tracks that mix channels: try -Sc";
inline constexpr std::string_view conductor_hint =
    "tempo changes and time signatures outside the first track: try -Sc, which moves them there";
// After a refusal that --repair would mend.
inline constexpr std::string_view repair_hint = "try --repair, which mends the song and tells each repair";

// After an invalid option that is a long option's stem alone ("--out-dir
// clean" as two words, or "--out-dir="): its value belongs in the same word.
struct joined_value_hint {
    std::string_view stem;
    std::string_view hint;
};
inline constexpr joined_value_hint joined_value_hints[] = {
    {"--out-dir", "--out-dir=DIR, in one word"},
    {"--report", "--report=FILE, in one word"},
    {"--jobs", "--jobs=N, in one word"},
};

// After a folder named where a song belongs.
inline constexpr std::string_view folder_hint =
    "the songs of a folder are cleaned with --out-dir=DIR (into DIR) or --in-place";

// After a failure in the header: the file is no song at all.
inline constexpr std::string_view not_midi_hint =
    "this is not a MIDI file: a song begins with \"MThd\" (or a RIFF or MacBinary header before it)";

// The hint after the invalid option word `word`; empty when none applies.
std::string_view joined_value_hint_for(std::string_view word);

// The hint for a run that the defect `kind` ended under `opt` (not_midi_hint
// aside, which depends on where it ended: run_failure::no_song); empty when
// none applies.
std::string_view hint_for(smf::defect kind, const filters::settings& opt);

// After "backup file already exists": that file may be the only copy of the
// song, and the command that puts it back under the input's name.
std::string backup_hint(std::string_view backup, std::string_view input);

// After a refusal to write a song to a terminal.
inline constexpr std::string_view terminal_hint =
    "name an output file, or send standard output to a file or a pipe ('> out.mid', '| ...')";

// After a refusal to replace an output that holds a song.
inline constexpr std::string_view existing_song_hint =
    "--overwrite replaces it; several songs are cleaned with --out-dir=DIR or --in-place";

// The word as a POSIX shell reads it back, quoted where it needs to be.
std::string shell_word(std::string_view word);

}  // namespace kelvo
