// The three text channels (console, standard output, log), the fatal exit and
// the checked allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <string>
#include <string_view>

#include "fileio/file_record.h"
#include "platform/console.h"
#include "smf/diagnostics.h"

namespace kelvo {

// Carries the exit status from the fatal exit and the usage text up to main,
// after the clean-up and the message are done.
struct run_exit {
    int status;
};

// The console, terminal or not: the banner.
void console_notice(const char* format, ...) KELVO_PRINTF(1, 2);
// The log only, when it is open.
void log_print(const char* format, ...) KELVO_PRINTF(1, 2);
// Whether log lines go anywhere: a filter need not make one otherwise.
bool log_is_open();
// The console, then the log.
void report_print(const char* format, ...) KELVO_PRINTF(1, 2);
// The message stream after a line feed of its own, and the log.
void warning_print(const char* format, ...) KELVO_PRINTF(1, 2);

// Where the usage text, warnings and errors go: standard output, or
// standard error when the song goes to standard output.
std::FILE* message_stream();

// Removes the temporary files and the output that has not got its name yet,
// prints like a warning and ends the run.
[[noreturn]] void fatal_exit(int status, const char* format, ...) KELVO_PRINTF(2, 3);

// What follows a fatal message: where in the file it stands (a line for the
// log and standard error) and a hint (for standard error; none when empty).
struct fatal_notes {
    std::string where;
    std::string hint;
};
[[noreturn]] void fatal_exit_noted(int status, const std::string& text, const fatal_notes& notes);

// The fatal exit of the core's failure.
[[noreturn]] void fatal_run_failure(const smf::run_failure& failure);

// The fatal exit of a checked file operation that failed.
[[noreturn]] void fatal_file_failure(const fileio::file_failure& failure);

// Delivers a recorded console interrupt.
[[noreturn]] void on_interrupt();

// The core's reports on the three channels, as the printers above put them.
class console_diagnostics final : public smf::diagnostics {
public:
    bool logging() const override { return log_is_open(); }
    void log(std::string_view text) override;
    void progress(std::string_view text) override;
    void report(std::string_view text) override;
    void warning(smf::defect kind, std::string_view text) override;
    void poll() override;

    // The console's lines wait until release_console(): the last lines of a
    // run must not show before its output is safe.
    void hold_console() { holding_ = true; }
    void release_console();

private:
    void console(std::string_view text);

    bool holding_ = false;
    std::string held_;
    // Asked once: a progress line comes at every track.
    const bool terminal_ = platform::console_is_terminal();
};

}  // namespace kelvo
