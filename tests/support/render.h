// Renders a song through FluidSynth, offline and the same bytes every time:
// the fast file renderer on one core, 32-bit float samples (no dither), the
// soundfont of timgm6mb-soundfont, and GS device ID 16, so that exclusives
// addressed to 10H reach it.  tools/deps.sh installs both.
#pragma once

#include <string>

#include "support/harness.h"
#include "support/smf_builder.h"

namespace kt {

// Empty when the synthesizer and the soundfont are there, else why not.
std::string synthesizer_missing();

// Reverb and chorus run from the first sample on, their modulation too, so
// that music shifted in time meets them in another phase: off, a shifted
// song renders as the same samples shifted.
enum class effects { on, off };

// The raw samples (stereo, 44.1 kHz) of the song, made in the box and left
// there as no file; throws std::runtime_error with FluidSynth's messages
// when it fails.
bytes render(const sandbox& box, const bytes& song, effects fx = effects::on);

}  // namespace kt
