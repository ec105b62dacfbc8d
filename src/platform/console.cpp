#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void console_write(const char* text, std::size_t length) { std::fwrite(text, 1, length, stderr); }

bool console_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::string escape_controls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace platform
