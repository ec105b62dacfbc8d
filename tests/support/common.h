// What many tests share: the banner every run starts with, byte pieces of
// an SMF written out by hand, a few small songs, and the "<box>" placeholder
// for the sandbox's path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/smf_builder.h"

namespace kt {

// The first line of the console and of the log.
inline const std::string banner = "Standard MIDI File Filter 'kelvo' Version 1.0";

// Concatenation of byte strings.  Bring it in with `using kt::operator+;`.
bytes operator+(bytes a, const bytes& b);

// Command-line words, and two lists of them one after the other.
using words = std::vector<std::string>;
words concat(words a, const words& b);

// The header chunk as the writer writes it: MThd, length 6, format 1.
bytes header_chunk(std::uint16_t tracks, std::uint16_t division = 480);
// An "MTrk" chunk around the data, with its length.
bytes track_chunk(const bytes& data);

// A note on channel 1 for 10 ticks and the end-of-track, in the form the
// writer produces, so it reads and writes to the same bytes.
std::vector<item> note_items();
// The same as a whole chunk of 8 + 11 bytes.
bytes note_track();

// Tracks already in the form the writer produces (running status, the
// end-of-track at the time of the last event), so that a run that changes
// nothing gives their bytes back.  Each chunk is 8 + 12 bytes.
std::vector<item> first_track();   // a note on channel 1
std::vector<item> second_track();  // a note on channel 2

// Format 1, 480 ticks per quarter: the first track, then the second.
bytes two_track_song();
// The first track, then one that holds nothing but its end-of-track (which
// -Et drops).
bytes song_with_empty_track();
// The first track alone: song_with_empty_track() after -Et.
bytes song_without_empty_track();

// One track of 100 notes, big enough that its output cannot be written
// under a 100-byte limit on file size.
bytes hundred_note_song();

// The text with every "<box>" replaced by the sandbox's path: for tables of
// cases written before the sandbox exists.
std::string fill_in_box(std::string text, const std::string& box);

// Whether the directory takes an unnamed file (O_TMPFILE), as kelvo tries
// before a named temporary.
bool offers_unnamed_files(const std::string& dir);

}  // namespace kt
