/*
 * Mends no song and tells no warning.
 */
#include "smf/repair.h"
namespace smf {
repaired_song repair_song(std::span<const std::uint8_t>, diagnostics&) { return {}; }
// False for every kind, so no failure asks for a rerun.
bool may_be_repaired(defect) { return false; }
}
