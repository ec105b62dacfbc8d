// A strict reader that is not kelvo: the songs read back by mido (Debian's
// python3-mido) through tests/support/mido_read.py, for the property that
// what --repair writes every reader takes.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

namespace kt {

// Empty when python3 and mido are there, else why not.
std::string mido_missing();

// mido's complaint about the first of the sandbox's files named that it
// refuses; empty when it reads them all.
std::string mido_fault(const sandbox& box, const std::vector<std::string>& names);

}  // namespace kt
