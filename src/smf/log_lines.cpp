/*
 * Builds the timed lines of the log, the warnings and the fatal errors, and hands each over whole.
 * A line is put together piece by piece in a fixed buffer on the stack: time column first, then
 * the text or a name with its values, then one call to the diagnostics. Log lines other than those
 * about a whole track are dropped here before any formatting when no log is open, while warnings
 * are built regardless. A fatal error takes another path: its text is put into strings and thrown
 * as a run_failure.
 */
#include "smf/log_lines.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>


namespace smf {

namespace {

// A log line built in place, by hand for the shapes the filters log by the
// thousand, and handed to the log in one piece.
class line {
public:
    // Whole pieces at a time: a store of a char could alias used_, which
    // would be reloaded after every char.
    void append(const char* s, std::size_t count) {
        // What doesn't fit is cut off silently. As used_ never passes capacity, the subtraction
        // can't wrap below zero.
        count = std::min(count, capacity - used_);
        std::memcpy(buffer_ + used_, s, count);
        used_ += count;
    }
    void text(const char* s) { append(s, std::strlen(s)); }
    void chars(char c, std::size_t count) {
        count = std::min(count, capacity - used_);
        std::memset(buffer_ + used_, c, count);
        used_ += count;
    }
    // A number right-aligned in `width` columns, as "%*ld" shows it.
    void number(long value, std::size_t width) {
        // Room for any 64-bit long: 19 digits and a sign at most.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        const auto count = static_cast<std::size_t>(result.ptr - digits);
        // A number wider than its column is shown whole and pushes the rest right; width 0 means
        // no padding.
        if (count < width) chars(' ', width - count);
        append(digits, count);
    }
    // "%-20s".
    void name(const char* s) {
        const std::size_t length = std::strlen(s);
        append(s, length);
        if (length < 20) chars(' ', 20 - length);
    }
    // "%02XH".
    void hex_byte(std::uint32_t value) {
        static constexpr char hex[] = "0123456789ABCDEF";
        // 0x4A picks hex[4] and hex[10], giving "4AH".
        const char shown[3] = {hex[(value >> 4) & 0x0F], hex[value & 0x0F], 'H'};
        append(shown, 3);
    }
    void value(shown_as shape, std::uint32_t value) {
        switch (shape) {
            case shown_as::hex_byte:
                hex_byte(value & 0xFF);
                break;
            case shown_as::bend:
                // The mask keeps 14 bits; 8192 comes out as " 8192", one blank before four digits.
                number(static_cast<long>(value & 0x3FFF), 5);
                break;
            case shown_as::tempo:
                number(static_cast<long>(value & 0xFFFFFF), 10);
                break;
        }
    }
    void bytes(const std::uint8_t* values, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i != 0) chars(' ', 1);
            hex_byte(values[i]);
        }
    }
    // "%10ld: ".
    void time_column(std::int32_t time) {
        number(static_cast<long>(time), 10);
        text(": ");
    }
    // The view points into this object's buffer and isn't null-terminated, so it holds only as
    // long as the line does.
    void write(diagnostics& diag) const { diag.log(std::string_view(buffer_, used_)); }
    void warn(diagnostics& diag, defect kind) const { diag.warning(kind, std::string_view(buffer_, used_)); }

private:
    static constexpr std::size_t capacity = 512;
    char buffer_[capacity];
    std::size_t used_ = 0;
};

// Returns a string of its own, since the text must outlive the stack frame that the throw leaves.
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
    char text[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    line l;
    l.time_column(time);
    l.text(text);
    l.write(diag);
}

// The text is passed as an argument, not as the format, so a percent sign in it is shown as it
// stands.
void log_track(diagnostics& diag, const char* text) { log_print(diag, "%10c: %s", ' ', text); }

void warn_timed(diagnostics& diag, defect kind, std::int32_t time, ...) {
    char text[256];
    std::va_list args;
    va_start(args, time);
    std::vsnprintf(text, sizeof text, info(kind).format, args);
    va_end(args);
    line l;
    l.time_column(time);
    l.text("warning: ");
    l.text(text);
    // Added after the text was cut to 255 characters, so a long one keeps its line feed: at most
    // 13 + 9 + 255 + 1 = 278 of the buffer's 512.
    l.chars('\n', 1);
    l.warn(diag, kind);
}

void warn_at_value(diagnostics& diag, defect kind, std::int32_t time, long value) {
    line l;
    l.time_column(time);
    l.text("warning: ");
    // The kind's format is copied literally, with no conversion carried out; the value follows it
    // directly, so any blank between them must be in that text.
    l.text(info(kind).format);
    l.number(value, 0);
    l.chars('\n', 1);
    l.warn(diag, kind);
}

void fail_timed(defect kind, std::int32_t track, std::int32_t time, ...) {
    std::va_list args;
    va_start(args, time);
    const std::string text = body(info(kind).format, args);
    va_end(args);
    std::string where;
    // For any other place, `where` stays empty and the track number is unused.
    if (info(kind).place == place::track) {
        where = smf::format("track %d", static_cast<int>(track));
    }
    throw run_failure{kind, 2, smf::format("%10ld: error: %s\n", static_cast<long>(time), text.c_str()),
                      std::move(where)};
}

namespace {

// "<time>: <name> = <old>", and " -> <new>" for a merge: `put(l, false)`
// writes the old value, `put(l, true)` the new one.
template <class Put>
void log_value_line(diagnostics& diag, std::int32_t time, const char* name, bool merged, Put put) {
    // Checked before `put` is called, so a closed log costs no formatting of values.
    if (!diag.logging()) {
        return;
    }
    line l;
    l.time_column(time);
    l.name(name);
    l.text(" = ");
    put(l, false);
    if (merged) {
        l.text(" -> ");
        put(l, true);
    }
    l.text("\n");
    l.write(diag);
}

}  // namespace

void log_removed(diagnostics& diag, std::int32_t time, const char* name, shown_as shape, std::uint32_t value) {
    log_value_line(diag, time, name, false, [&](line& l, bool) { l.value(shape, value); });
}

void log_merged(diagnostics& diag, std::int32_t time, const char* name, shown_as shape, std::uint32_t old_value,
                std::uint32_t new_value) {
    log_value_line(diag, time, name, true,
                   [&](line& l, bool is_new) { l.value(shape, is_new ? new_value : old_value); });
}

void log_removed(diagnostics& diag, std::int32_t time, const char* name, const std::uint8_t* bytes,
                 std::size_t count) {
    log_value_line(diag, time, name, false, [&](line& l, bool) { l.bytes(bytes, count); });
}

void log_merged(diagnostics& diag, std::int32_t time, const char* name, const std::uint8_t* old_bytes,
                const std::uint8_t* new_bytes, std::size_t count) {
    // Both arrays must hold `count` bytes, as one length serves the old and the new.
    log_value_line(diag, time, name, true,
                   [&](line& l, bool is_new) { l.bytes(is_new ? new_bytes : old_bytes, count); });
}

}  // namespace smf
