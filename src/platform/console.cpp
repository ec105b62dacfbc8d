/*
 * Sends progress text to stderr and tells, through isatty, whether a terminal shows it.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void console_write(const char* text, std::size_t length) { std::fwrite(text, 1, length, stderr); }

bool console_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
