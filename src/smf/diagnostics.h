// How the core reports: it never prints.  The command line's sink writes the
// console, the message stream and the log; a test's or a library user's
// keeps the text.  Each warning comes with its defect's kind; an
// unrepairable defect ends the core's work by run_failure, which carries
// the kind, the exit status and the message.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "smf/defects.h"

#define KELVO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace smf {

class diagnostics {
public:
    virtual ~diagnostics() = default;
    // Whether log lines go anywhere: nothing need be formatted otherwise.
    virtual bool logging() const = 0;
    // The log only.
    virtual void log(std::string_view text) = 0;
    // Progress: lines that overwrite one another, shown on a terminal only.
    virtual void progress(std::string_view text) = 0;
    // The console, then the log: headings, "Completed.".
    virtual void report(std::string_view text) = 0;
    // A repaired defect, `text` being its kind's: the message stream after a
    // line feed of its own, and the log.
    virtual void warning(defect kind, std::string_view text) = 0;
    // Lets a pending interrupt in; it may end the run by an exception.
    virtual void poll() = 0;
};

// Keeps the text: the log, and what a command line shows on its message
// stream (each warning after a line feed of its own).  No console, no
// interrupt.
class text_diagnostics final : public diagnostics {
public:
    explicit text_diagnostics(bool with_log = true) : with_log_(with_log) {}
    bool logging() const override { return with_log_; }
    void log(std::string_view text) override {
        if (with_log_) log_text += text;
    }
    void progress(std::string_view) override {}
    void report(std::string_view text) override { log(text); }
    void warning(defect kind, std::string_view text) override {
        messages += '\n';
        messages += text;
        kinds.push_back(kind);
        log(text);
    }
    void poll() override {}

    std::string log_text;
    std::string messages;
    // The kind of each warning of `messages`, in their order.
    std::vector<defect> kinds;

private:
    bool with_log_;
};

struct run_failure {
    defect kind;
    int status;
    std::string message;  // as printed, its line feed included
    // Where in the file a reader error stands ("track 2, byte offset 1234",
    // counted from the file's first byte); empty for every other failure.
    std::string where = {};
    // It failed before a whole header was read, or found no "MThd" where a
    // song has it: the file is no song at all (text, a web page, a few bytes).
    bool no_song = false;
};

// The line that tells where a failure stands, in the log and on standard
// error; empty when it tells nothing.
std::string where_line(const run_failure& failure);

std::string format(const char* format, ...) KELVO_PRINTF(1, 2);
std::string format_list(const char* format, std::va_list args);

// A defect of the plain shape, its text formatted from the kind's with the
// arguments that follow: fail<defect::...>(...) and warn<defect::...>(...)
// check them as a printf format literal would be.
[[noreturn]] void fail_defect(defect kind, ...);
void warn_defect(diagnostics& diag, defect kind, ...);

template <defect Kind, class... Args>
[[noreturn]] void fail(Args... args) {
    static_assert(fits<Kind, grade::fatal, shape::plain, Args...>(), "a fatal defect of the plain shape, its arguments");
    fail_defect(Kind, args...);
}

template <defect Kind, class... Args>
void warn(diagnostics& diag, Args... args) {
    static_assert(fits<Kind, grade::warning, shape::plain, Args...>(), "a warning of the plain shape, its arguments");
    warn_defect(diag, Kind, args...);
}

void log_print(diagnostics& diag, const char* format, ...) KELVO_PRINTF(2, 3);
void report_print(diagnostics& diag, const char* format, ...) KELVO_PRINTF(2, 3);
void progress_print(diagnostics& diag, const char* format, ...) KELVO_PRINTF(2, 3);

}  // namespace smf
