// The shapes of the filters' log lines, in one place: a time column of ten
// ("%10ld: ", blank for a line about the whole track), names in 20 columns,
// values as they are shown.
#pragma once

#include <cstdint>
#include <string>

#include "kelvo/messages.h"

namespace smfio {

// "   1234: " and the text.
void log_event(std::int32_t time, const char* text);
// Ten blanks in the time column, then the text.
void log_track(const char* text);

// "<time>: <name>               = <value>", the value as shown below.
void log_removed(std::int32_t time, const char* name, const std::string& value);
// "<time>: <name>               = <old> -> <new>".
void log_merged(std::int32_t time, const char* name, const std::string& old_value, const std::string& new_value);

// "40H"; a bend value right-aligned in five; a tempo in ten; bytes as
// "04H 02H 18H 08H".
std::string hex_value(std::uint32_t byte);
std::string bend_value(std::uint32_t value);
std::string tempo_value(std::int32_t usec_per_quarter);
std::string hex_bytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace smfio
