// The console is standard error, unbuffered, so progress lines are not
// redirected with standard output.
#pragma once

#include <cstddef>

namespace platform {

// Writes the text in one call.  Lines end with a line feed alone, as on
// every POSIX terminal; a carriage return only blanks a progress line.
void console_write(const char* text, std::size_t length);

// Whether standard error is a terminal: progress lines that overwrite one
// another are shown only there.
bool console_is_terminal();

}  // namespace platform
