/*
 * Formats printf-style text into a string, then hands it to the diagnostics sink or throws it
 * inside a run_failure. Defects take their format from the defect table, the other printers from
 * their caller, and all of them go through format_list.
 */
#include "smf/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace smf {

std::string format_list(const char* format, std::va_list args) {
    std::va_list copy;
    // The first vsnprintf uses up the list it reads, so it gets the copy and `args` stays fresh
    // for a second pass.
    va_copy(copy, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) {
        return {};
    }
    // The length leaves out the terminating NUL: 255 characters fit here, 256 need the second
    // pass.
    if (static_cast<std::size_t>(length) < sizeof small) {
        return std::string(small, static_cast<std::size_t>(length));
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    // Drops the NUL that vsnprintf needed room for.
    text.pop_back();
    return text;
}

// `last` is the parameter the variable arguments follow.
#define KELVO_FORMAT(last, text)                      \
    std::va_list args;                                \
    va_start(args, last);                             \
    const std::string text = format_list(format, args); \
    va_end(args)

std::string format(const char* format, ...) {
    KELVO_FORMAT(format, text);
    return text;
}

void fail_defect(defect kind, ...) {
    const char* const format = info(kind).format;
    KELVO_FORMAT(kind, text);
    throw run_failure{kind, 2, text};
}

void warn_defect(diagnostics& diag, defect kind, ...) {
    const char* const format = info(kind).format;
    KELVO_FORMAT(kind, text);
    diag.warning(kind, text);
}

std::string where_line(const run_failure& failure) {
    return failure.where.empty() ? std::string() : "where: " + failure.where + "\n";
}

void log_print(diagnostics& diag, const char* format, ...) {
    // Returns before the arguments are formatted, so a silent log costs little.
    if (!diag.logging()) {
        return;
    }
    KELVO_FORMAT(format, text);
    diag.log(text);
}

void report_print(diagnostics& diag, const char* format, ...) {
    KELVO_FORMAT(format, text);
    diag.report(text);
}

void progress_print(diagnostics& diag, const char* format, ...) {
    KELVO_FORMAT(format, text);
    diag.progress(text);
}

}  // namespace smf
