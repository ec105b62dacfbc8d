// Which songs a collection takes and under which names: the inputs named
// (songs, and folders walked for songs), each one's output and log, and the
// clashes refused before anything is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filters/change_counts.h"
#include "smf/repairs.h"

namespace kelvo {

enum class outcome { not_started, cleaned, refused, failed, exists };

struct file_identity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const file_identity&) const = default;
};

// One song of the run: what it is to become, then what became of it.
struct song {
    std::string input;
    std::string output;
    std::string log;  // empty: none
    bool in_place = false;
    // Else an output that exists is left alone.
    bool replace = false;
    // Found out while the inputs were walked: the song fails with it.
    std::string early_failure;
    // The input's file as the walk found it, when it did.
    std::optional<file_identity> input_file;
    // The path below the folder named, for the log's name.
    std::string relative;
    // Whether the output stood when the names were checked; unknown when
    // not asked.
    std::optional<bool> output_found;
    std::optional<bool> log_found;
    bool log_written = false;

    outcome result = outcome::not_started;
    std::string message;  // the core's, without its line feed, or the I/O failure
    std::string hint;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t events_in = 0;
    std::uint64_t events_out = 0;
    filters::change_counts changes;
    smf::repair_counts repairs;
    std::vector<std::string> warnings;
};

struct plan {
    std::vector<song> songs;
    std::uint64_t skipped = 0;
    // The output folder, when it exists: not walked when it lies inside a
    // folder walked, or each run would clean the last one's songs again.
    std::optional<std::pair<dev_t, ino_t>> out_dir;
};

// With --out-dir or --in-place: every name a song or a folder.
plan plan_collection();
// Without them (a report or a dry run of one song): as a single run names
// it; a third name is the usage error it always was.
plan plan_single_song();
// Every name the run will write (outputs, logs, the report) must be one of
// its own, and no input but the song that it replaces: fatal_exit(1) else.
// Notes on each song whether its output exists.
void refuse_clashes(plan& p);

// Removes what a run killed outright left beside the outputs: temporaries
// named as this program names them, owned by this user, of a process that
// no longer runs.
void remove_leftovers(const plan& p);

// Whether a name in a folder is taken for a song: .mid .midi .rmi .kar, in
// any case.
bool is_song_name(std::string_view name);

}  // namespace kelvo
