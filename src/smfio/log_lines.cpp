#include "smfio/log_lines.h"

#include <cstdio>

namespace smfio {

void log_event(std::int32_t time, const char* text) { kelvo::log_print("%10ld: %s", static_cast<long>(time), text); }

void log_track(const char* text) { kelvo::log_print("%10c: %s", ' ', text); }

void log_removed(std::int32_t time, const char* name, const std::string& value) {
    kelvo::log_print("%10ld: %-20s = %s\n", static_cast<long>(time), name, value.c_str());
}

void log_merged(std::int32_t time, const char* name, const std::string& old_value, const std::string& new_value) {
    kelvo::log_print("%10ld: %-20s = %s -> %s\n", static_cast<long>(time), name, old_value.c_str(),
                     new_value.c_str());
}

std::string hex_value(std::uint32_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02XH", static_cast<unsigned>(byte & 0xFF));
    return text;
}

std::string bend_value(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%5d", static_cast<int>(value & 0x3FFF));
    return text;
}

std::string tempo_value(std::int32_t usec_per_quarter) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld", static_cast<long>(usec_per_quarter));
    return text;
}

std::string hex_bytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += hex_value(bytes[i]);
    }
    return text;
}

}  // namespace smfio
