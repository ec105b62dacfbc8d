// The three text channels (console, standard output, log), the fatal exit and
// the checked allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#define KELVO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace kelvo {

// Carries the exit status from the fatal exit and the usage text up to main,
// after the clean-up and the message are done.
struct run_exit {
    int status;
};

// The console only.
void console_print(const char* format, ...) KELVO_PRINTF(1, 2);
// The log only, when it is open.
void log_print(const char* format, ...) KELVO_PRINTF(1, 2);
// Whether log lines go anywhere: a filter need not make one otherwise.
bool log_is_open();
// The console, then the log.
void report_print(const char* format, ...) KELVO_PRINTF(1, 2);
// Standard output after a line feed of its own, and the log.
void warning_print(const char* format, ...) KELVO_PRINTF(1, 2);

// Removes the temporary file and the output, gives the backup file its name
// back, prints like a warning and ends the run.
[[noreturn]] void fatal_exit(int status, const char* format, ...) KELVO_PRINTF(2, 3);

// Delivers a recorded console interrupt.
[[noreturn]] void on_interrupt();

std::unique_ptr<std::uint8_t[]> checked_alloc(std::size_t size);

}  // namespace kelvo
