/*
 * Formats the filters' log lines. The public functions first ask whether a log is open, then turn
 * values into text through the shown() overloads and pass that text to one of two line builders,
 * which fix the columns. log_track alone skips the question, having nothing to convert.
 */
#include "smfio/log_lines.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "kelvo/messages.h"

namespace smfio {

namespace {

std::string shown(shown_as shape, std::uint32_t value) {
    // Large enough for each shape: the masks limit a bend to 16383 and a tempo to 16777215, which
    // fit their padded widths of five and ten.
    char text[16];
    switch (shape) {
        case shown_as::hex_byte:
            // Only the low byte shows: 0x140 gives 40H.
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

// Blanks go between bytes only, so 04 02 gives "04H 02H" and a count of 0 gives an empty text.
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

// A name longer than 20 characters is not cut; it pushes the value to the right.
void removed_line(std::int32_t time, const char* name, const std::string& value) {
    kelvo::log_print("%10ld: %-20s = %s\n", static_cast<long>(time), name, value.c_str());
}

void merged_line(std::int32_t time, const char* name, const std::string& old_value, const std::string& new_value) {
    kelvo::log_print("%10ld: %-20s = %s -> %s\n", static_cast<long>(time), name, old_value.c_str(),
                     new_value.c_str());
}

}  // namespace

void log_event(std::int32_t time, const char* format, ...) {
    if (!kelvo::log_is_open()) {
        return;
    }
    // Longer text is cut to 255 characters, a closing newline included.
    char text[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    kelvo::log_print("%10ld: %s", static_cast<long>(time), text);
}

// A single blank padded to width ten fills the time column.
void log_track(const char* text) { kelvo::log_print("%10c: %s", ' ', text); }

void log_removed(std::int32_t time, const char* name, shown_as shape, std::uint32_t value) {
    if (kelvo::log_is_open()) {
        removed_line(time, name, shown(shape, value));
    }
}

void log_merged(std::int32_t time, const char* name, shown_as shape, std::uint32_t old_value,
                std::uint32_t new_value) {
    if (kelvo::log_is_open()) {
        merged_line(time, name, shown(shape, old_value), shown(shape, new_value));
    }
}

void log_removed(std::int32_t time, const char* name, const std::uint8_t* bytes, std::size_t count) {
    if (kelvo::log_is_open()) {
        removed_line(time, name, shown(bytes, count));
    }
}

// One count serves both values, so each must have at least that many bytes.
void log_merged(std::int32_t time, const char* name, const std::uint8_t* old_bytes, const std::uint8_t* new_bytes,
                std::size_t count) {
    if (kelvo::log_is_open()) {
        merged_line(time, name, shown(old_bytes, count), shown(new_bytes, count));
    }
}

}  // namespace smfio
