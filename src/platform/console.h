// The console is standard error, unbuffered, so progress lines are not
// redirected with standard output.
#pragma once

#include <cstddef>

namespace platform {

// Writes the text in one call; every line feed is preceded by a carriage
// return.
void console_write(const char* text, std::size_t length);

// Whether standard error is a terminal: progress lines that overwrite one
// another are shown only there.
bool console_is_terminal();

}  // namespace platform
