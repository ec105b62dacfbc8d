// The journal of an --in-place collection: what a run killed outright
// leaves so that the next one can tell the songs it cleaned from those it
// did not, and clean each song once.
//
// Three files, named kelvo-journal-PID (or -PID-N) in the current folder,
// else beside the first song, created exclusively, owner-only:
//   .txt   the songs, one a line, as --files-from reads them;
//   .cmd   "kelvo-journal 1", the command that cleans a list of them (its
//          options, without --files-from), then a line per song: its
//          device and inode as planned and, for a name that holds a line
//          feed (which the .txt can not hold), the name's bytes in hex;
//          last "end", without which no song was begun;
//   .done  the number (from 1) of each song cleaned, as each is renamed
//          into place.  A song refused or failed is not recorded: the
//          command that finishes the job tries it again, and says why.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelvo {

struct journal_song {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// A journal of this run; inert when not opened.
class journal {
public:
    journal() = default;
    journal(const journal&) = delete;
    journal& operator=(const journal&) = delete;
    ~journal();

    // Writes the songs and the command and puts them on stable storage
    // before a song is replaced.  False (with `reason`) when it could be
    // written nowhere.
    bool open(const std::vector<journal_song>& songs, const std::string& command, const std::string& fallback_folder,
              std::string& reason);
    // Song `index` (from 0) is cleaned: after its rename, one append.
    void record_done(std::size_t index) const;
    // The run ended or listed what it left: the journal goes.
    void remove();

private:
    std::string stem_;
    int done_fd_ = -1;
};

// Finds the journals of runs of this user killed outright, in the current
// folder and in `fallback_folder`.  For each: lists anew the songs it did
// not clean and removes it.  The text to show (empty: none found): the run
// must then start no song.
std::string finish_killed_runs(const std::string& fallback_folder);

}  // namespace kelvo
