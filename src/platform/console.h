// The console is standard error, unbuffered, so progress lines are not
// redirected with standard output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Writes the text in one call.  Lines end with a line feed alone, as on
// every POSIX terminal; a carriage return only blanks a progress line.
void console_write(const char* text, std::size_t length);

// Whether standard error is a terminal: progress lines that overwrite one
// another are shown only there.
bool console_is_terminal();

// The text as the console may show it: the backslash and every control
// character (C0, DEL) written out as \\, \n, \r, \t or \xHH (\x1b for ESC),
// so that a file name can neither begin a line of its own nor send the
// terminal a command, and two names never look alike.  A name goes through
// it wherever a message or a console line shows one; the files and the log
// keep the real name.
std::string escape_controls(std::string_view text);

}  // namespace platform
