#include "platform/console.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {

void console_write(const char* text, std::size_t length) {
    std::string out;
    out.reserve(length + 8);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            out.push_back('\r');
        }
        out.push_back(text[i]);
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
}

bool console_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
