// -Sc: the song rewritten into the shape the filters accept, one channel per
// track and every tempo change and time signature in the first track, in a
// file of its own that pass 1 then reads.
#pragma once

#include <cstdint>

#include "fileio/file_record.h"

namespace smfio {

// Reads every track of the song whose header was just read (format 0, with
// one track, or format 1) with the filters appending only, and writes a
// format-1 song to `to`, a new file that can be positioned:
// - format 0 becomes a conductor that holds every event of no channel, then
//   one track per channel, in the order of the channels' first events;
// - in format 1 a track that mixes channels becomes one track per channel in
//   its place, in the order of their first events; the events of no channel
//   stay with the first of them;
// - a tempo change or time signature outside the first track moves into it,
//   at its time, after the first track's own events of that tick.
// Everything else keeps its track, its time and its order.  Only the track
// being read and the first track are in memory: the first track is written
// last, once every event moved into it is known.
void split_song(fileio::file_record& to);

// Pass 1 on that file: positions it for track `number` (from 1), which is
// read next.
void seek_split_track(std::int32_t number);

void reset_split();

}  // namespace smfio
