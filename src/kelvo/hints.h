// What a user can do about a refusal: one place for the hints that follow a
// single run's message and the lines of a collection's summary.
#pragma once

#include <string_view>

#include "filters/settings.h"

namespace kelvo {

inline constexpr std::string_view split_hint = "format 0 songs and tracks that mix channels: try -Sc";

// The hint for a run that ended with `message` (as printed, line feed and
// all) under `opt`; empty when none applies.
std::string_view hint_for(std::string_view message, const filters::settings& opt);

}  // namespace kelvo
