// Small songs made from a seed, for the property that the sound-neutral
// options leave what a GS module hears as it was (sound_model.h): a
// conductor (tempo, time signatures, texts, markers, lyrics, GS and other
// exclusives, GS Resets whole or in F7 packets) and note tracks, drums among
// them, with bank and program changes, controllers repeated at later ticks
// and changed several times at one tick, pedals, RPN and NRPN data entry,
// reset all controllers, pressure and bend; by chance also pedals that go
// off and on (or on and off) at one tick, channels that two tracks share,
// set-up tracks for a channel whose notes are in another track or for one
// that nothing plays, GS Resets in note tracks; some songs in format 0 or
// with a track that mixes two channels.
//
// A song in format 1 with one channel per track has its tempo changes and
// time signatures in the first track, so kelvo takes it without -Sc.  What
// the songs leave out, on purpose:
// - an exclusive in a track without notes other than the first (-Et drops
//   such a track);
// - a note, a pedal or a reset between two changes of one parameter at one
//   tick of a track: -Fr merges such changes into the first, which is meant
//   to be neutral only while they stand together;
// - a GS Reset in the middle of a song at the tick of any other event: -Sc
//   keeps the order of a tick's events only within each new track, and the
//   reset goes to another track than the channel messages beside it.
#pragma once

#include <cstdint>
#include <string>

#include "support/smf_builder.h"

namespace kt {

struct sound_song {
    std::uint32_t seed = 0;
    bytes file;
    // Format 0, or a track that mixes channels: kelvo takes it only with -Sc.
    bool needs_split = false;
    // The chance cases it holds, for reports ("re-pedal, set-up track").
    std::string traits;
};

sound_song make_sound_song(std::uint32_t seed);

}  // namespace kt
