// The shapes of the filters' log lines, in one place: a time column of ten
// ("%10ld: ", blank for a line about the whole track), names in 20 columns,
// values as they are shown.  Nothing is formatted while no log is open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "smf/diagnostics.h"

namespace smf {

// How a value is shown: "40H"; a bend right-aligned in five; a tempo in ten.
enum class shown_as { hex_byte, bend, tempo };

// "      1234: " and the text, formatted as by printf.
void log_event(diagnostics& diag, std::int32_t time, const char* format, ...) KELVO_PRINTF(3, 4);
// Ten blanks in the time column, then the text.
void log_track(diagnostics& diag, const char* text);

// "<time>: <name, 20 columns> = <value>".
void log_removed(diagnostics& diag, std::int32_t time, const char* name, shown_as shape, std::uint32_t value);
// "<time>: <name, 20 columns> = <old> -> <new>".
void log_merged(diagnostics& diag, std::int32_t time, const char* name, shown_as shape, std::uint32_t old_value,
                std::uint32_t new_value);
// The same with bytes as values, "04H 02H 18H 08H".
void log_removed(diagnostics& diag, std::int32_t time, const char* name, const std::uint8_t* bytes,
                 std::size_t count);
void log_merged(diagnostics& diag, std::int32_t time, const char* name, const std::uint8_t* old_bytes,
                const std::uint8_t* new_bytes, std::size_t count);

// Defects of the timed shape: "<time>: warning: <text>" as a warning, and
// "<time>: error: <text>" as the end of the run, each with its line feed,
// the text the kind's formatted with the arguments that follow.
void warn_timed(diagnostics& diag, defect kind, std::int32_t time, ...);
// The failure's `where` names the track (counted from 1) when the kind's
// place is the track, as a reader error's does.
[[noreturn]] void fail_timed(defect kind, std::int32_t track, std::int32_t time, ...);

template <defect Kind, class... Args>
void warn_at(diagnostics& diag, std::int32_t time, Args... args) {
    static_assert(fits<Kind, grade::warning, shape::timed, Args...>(), "a warning of the timed shape, its arguments");
    warn_timed(diag, Kind, time, args...);
}

template <defect Kind, class... Args>
[[noreturn]] void fail_at(std::int32_t track, std::int32_t time, Args... args) {
    static_assert(fits<Kind, grade::fatal, shape::timed, Args...>(), "a fatal defect of the timed shape, its arguments");
    fail_timed(Kind, track, time, args...);
}

// "<time>: warning: <text><value>" and its line feed, built by hand: for a
// warning that a track may give by the thousand.
void warn_at_value(diagnostics& diag, defect kind, std::int32_t time, long value);

}  // namespace smf
