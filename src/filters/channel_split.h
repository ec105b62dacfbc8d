// -Sc: the song rewritten into the shape the filters accept, one channel per
// track and every tempo change and time signature in the first track, in a
// file of its own that pass 1 then reads, or, for a format-0 song that no
// census reads back, kept in memory for pass 1 to take.
#pragma once

#include <cstdint>

#include <memory>
#include <vector>

#include "smf/event_list.h"
#include "smf/held_messages.h"
#include "smf/track_reader.h"

namespace filters {

struct run_context;

struct split_state {
    // The first track of the song written: what the first track read keeps
    // (format 1) or every event of no channel (format 0), then the events
    // moved into it, in the order they came.  Made for the split and
    // dropped, with the nodes it holds in store, once written: pass 1 keeps
    // the track list's, made for the later tracks.
    std::unique_ptr<smf::event_list> conductor;
    // How many of its events, the first ones, are its own.
    std::uint32_t own_events = 0;
    // Its end-of-track's time as read, under --keep-length.
    std::int32_t conductor_end = 0;
    std::uint64_t conductor_position = 0;
    std::uint64_t later_tracks_position = 0;

    // A format-0 song kept in memory: the conductor stays (ends at
    // conductor_end, as the channels do), and each channel's messages, in
    // the order of its track, stay as they were held.
    bool in_memory = false;
    std::vector<smf::held_messages> channels;
};


// Reads every track of the song whose header was just read (format 0, with
// one track, or format 1) with the filters appending only, and writes a
// format-1 song to the writer's sink, which can be patched, or with
// `in_memory` (format 0 only) keeps it for pass 1 and writes nothing (the
// header's tracks_written then counts the tracks it would have written):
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
void split_song(run_context& ctx, smf::event_handler& filters, bool in_memory);

// Pass 1 on that song: reads its track `number` (from 1) into `handler`,
// from the file, or from memory exactly as the reader would have read it
// from the file.
void read_split_track(run_context& ctx, smf::event_handler& handler, std::int32_t number);


}  // namespace filters
