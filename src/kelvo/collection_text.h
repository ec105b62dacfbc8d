// The texts of a collection: the summary on standard error, the report's
// JSON lines, and the pieces they are made of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filters/change_counts.h"
#include "filters/settings.h"
#include "kelvo/collection_plan.h"

namespace kelvo {

// "cleaned", "refused", ... as the report writes it.
const char* outcome_name(outcome o);

// What the core said besides its error: each warning after a line feed of
// its own, as the message stream shows it.
std::vector<std::string> items_of(const std::string& messages);

// "1,204".
std::string with_commas(std::uint64_t value);

// A JSON string, quotes and all; a byte that is no part of UTF-8 becomes
// U+FFFD, since a file name need not be text.
std::string json_string(std::string_view text);

// "-Fr would remove 1,204 events; -Et would drop 2 tracks", in the order of
// the option table; empty when no option would change anything.
std::string would_change(const filters::change_counts& changes);

// The report's line of one song, its line feed included.
// `opt`: the run's settings, which say whether the line tells the timing.
std::string json_line(const song& s, const filters::settings& opt);

// A song's warnings as the summary shows them: in a collection, more than
// one as a count ("x.mid: 1,470 warnings, see its log"), unless --verbose.
std::string warnings_shown(const song& s);

// What standard error shows at the end: each song's warnings and error,
// the hints once each, the totals.
std::string summary(const plan& p, bool interrupted);

}  // namespace kelvo
