// A single run's output file (in backup mode the input's own name) is
// written to a new file in its folder, owner-only, and given its name only
// once whole: what stood under the name stays as it was until then, and a
// run that fails, is interrupted or is killed leaves nothing of its own.
#pragma once

#include <optional>
#include <string>

#include "fileio/file_record.h"
#include "kelvo/run_state.h"

namespace kelvo {

// How the named output is written: beside its name (the plan says where,
// and what it replaces), or, for anything but a regular file or a free name
// (a FIFO, a device, a dangling link), opened as it is.
std::optional<output_in_making> plan_output(const std::string& name);

// When the plan replaces a file that holds a song and --overwrite was not
// given: the refusal, status 1.  A file this run may not write, or a name
// too long to be made, is refused as its open would have been.
void check_output_file(fileio::file_record& output, const output_in_making& plan);

// Unless --overwrite was given: when the file under `target` holds a song,
// the refusal, status 1, naming it as `shown`.
void refuse_a_song_unasked(const std::string& shown, const std::string& target);

// Opens the output record (its name kept for the messages) on the new file.
void open_output_beside(fileio::file_record& output, const output_in_making& plan);

// Gives the whole output its mode, puts it on stable storage and then under
// its name; from then on no interrupt undoes the run.
void put_output_in_place(fileio::file_record& output);

// For the clean-up, once the output record is closed: removes the output's
// hidden name, if it had one.  An unnamed file is gone already.
void remove_unfinished_output();

}  // namespace kelvo
