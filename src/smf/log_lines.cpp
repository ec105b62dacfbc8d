#include "smf/log_lines.h"

#include <cstdarg>
#include <cstdio>
#include <string>


namespace smf {

namespace {

std::string shown(shown_as shape, std::uint32_t value) {
    char text[16];
    switch (shape) {
        case shown_as::hex_byte:
            std::snprintf(text, sizeof text, "%02XH", static_cast<unsigned>(value & 0xFF));
            break;
        case shown_as::bend:
            std::snprintf(text, sizeof text, "%5d", static_cast<int>(value & 0x3FFF));
            break;
        case shown_as::tempo:
            std::snprintf(text, sizeof text, "%10ld", static_cast<long>(value & 0xFFFFFF));
            break;
    }
    return text;
}

std::string shown(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += shown(shown_as::hex_byte, bytes[i]);
    }
    return text;
}

void removed_line(diagnostics& diag, std::int32_t time, const char* name, const std::string& value) {
    log_print(diag, "%10ld: %-20s = %s\n", static_cast<long>(time), name, value.c_str());
}

void merged_line(diagnostics& diag, std::int32_t time, const char* name, const std::string& old_value,
                 const std::string& new_value) {
    log_print(diag, "%10ld: %-20s = %s -> %s\n", static_cast<long>(time), name, old_value.c_str(),
              new_value.c_str());
}

std::string body(const char* format, std::va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

}  // namespace

void log_event(diagnostics& diag, std::int32_t time, const char* format, ...) {
    if (!diag.logging()) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string text = body(format, args);
    va_end(args);
    log_print(diag, "%10ld: %s", static_cast<long>(time), text.c_str());
}

void log_track(diagnostics& diag, const char* text) { log_print(diag, "%10c: %s", ' ', text); }

void warn_at(diagnostics& diag, std::int32_t time, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = body(format, args);
    va_end(args);
    warning_print(diag, "%10ld: warning: %s\n", static_cast<long>(time), text.c_str());
}

void fail_at(std::int32_t time, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = body(format, args);
    va_end(args);
    fail(2, "%10ld: error: %s\n", static_cast<long>(time), text.c_str());
}

void log_removed(diagnostics& diag, std::int32_t time, const char* name, shown_as shape, std::uint32_t value) {
    if (diag.logging()) {
        removed_line(diag, time, name, shown(shape, value));
    }
}

void log_merged(diagnostics& diag, std::int32_t time, const char* name, shown_as shape, std::uint32_t old_value,
                std::uint32_t new_value) {
    if (diag.logging()) {
        merged_line(diag, time, name, shown(shape, old_value), shown(shape, new_value));
    }
}

void log_removed(diagnostics& diag, std::int32_t time, const char* name, const std::uint8_t* bytes,
                 std::size_t count) {
    if (diag.logging()) {
        removed_line(diag, time, name, shown(bytes, count));
    }
}

void log_merged(diagnostics& diag, std::int32_t time, const char* name, const std::uint8_t* old_bytes,
                const std::uint8_t* new_bytes, std::size_t count) {
    if (diag.logging()) {
        merged_line(diag, time, name, shown(old_bytes, count), shown(new_bytes, count));
    }
}

}  // namespace smf
