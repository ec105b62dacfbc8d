/*
 * Writes to standard error and makes text fit to be shown there. Escaping is a separate step:
 * console_write passes its bytes on as they are.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void console_write(const char* text, std::size_t length) { std::fwrite(text, 1, length, stderr); }

bool console_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::string escape_controls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control below
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        // The C1 controls as UTF-8 (C2 80 to C2 9F): CSI among them drives a
        // terminal as ESC [ does.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            constexpr char digits[] = "0123456789abcdef";
            // Takes the pair's second byte as well, so the loop goes on behind it.
            const auto second = static_cast<unsigned char>(text[++i]);
            shown += "\\xc2\\x";
            shown += digits[second >> 4];
            shown += digits[second & 0x0F];
        } else if (c == '\\') {
            // Doubled, so that a backslash and an n in a name do not read as a line feed.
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
            // For ESC, 0x1B, the halves are 1 and 11, which gives 1b.
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace platform
