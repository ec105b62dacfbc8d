#include "kelvo/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "fileio/file_record.h"
#include "kelvo/file_names.h"
#include "kelvo/hints.h"
#include "kelvo/options.h"
#include "kelvo/output_file.h"
#include "kelvo/run_state.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelvo {

namespace {


// The message stream is flushed before each line of the console, not after
// each warning: a song can hold thousands of them, and this way what the two
// streams show still comes in the order it was written when they meet in
// one file or pipe.
void write_console(std::string_view text) {
    platform::shield_begin();
    if (!run.messages_to_stderr) {
        std::fflush(stdout);
    }
    platform::console_write(text.data(), text.size());
    platform::shield_end();
}

// A log cut short would tell less than the run did: a failing write ends
// the run as an I/O error, as a failing write of the song does.
void append_to_log(std::string_view text) {
    auto& log = fileio::files.log_file;
    if (log.is_open() && std::fwrite(text.data(), 1, text.size(), log.stream) != text.size()) {
        // Closed first, so that the fatal exit's own message skips it.
        fileio::file_close_quietly(log);
        fileio::file_error(log, fileio::io_write);
    }
}

void write_log(std::string_view text) {
    platform::shield_begin();
    append_to_log(text);
    platform::shield_end();
}

void write_warning(std::string_view text, std::string_view logged) {
    platform::shield_begin();
    std::FILE* out = message_stream();
    std::fputc('\n', out);
    std::fwrite(text.data(), 1, text.size(), out);
    append_to_log(logged);
    platform::shield_end();
}

void write_warning(std::string_view text) { write_warning(text, text); }

// An error as the message stream shows it: a name in it is escaped, so that
// only the message's own line feed ends its line.  (The core's warnings
// carry no names, and one of them is two lines.)
std::string shown_message(std::string_view text) {
    const bool ends_line = !text.empty() && text.back() == '\n';
    std::string shown = platform::escape_controls(ends_line ? text.substr(0, text.size() - 1) : text);
    if (ends_line) {
        shown += '\n';
    }
    return shown;
}

#define KELVO_FORMAT(format, text)         \
    std::va_list args;                     \
    va_start(args, format);                \
    const std::string text = smf::format_list(format, args); \
    va_end(args)

}  // namespace

std::FILE* message_stream() { return run.messages_to_stderr ? stderr : stdout; }

void console_notice(const char* format, ...) {
    KELVO_FORMAT(format, text);
    write_console(text);
}

bool log_is_open() { return fileio::files.log_file.is_open(); }

void log_print(const char* format, ...) {
    if (!log_is_open()) {
        return;
    }
    KELVO_FORMAT(format, text);
    write_log(text);
}

void report_print(const char* format, ...) {
    KELVO_FORMAT(format, text);
    write_console(text);
    write_log(text);
}

void warning_print(const char* format, ...) {
    KELVO_FORMAT(format, text);
    write_warning(text);
}

namespace {

void clean_up() {
    auto& f = fileio::files;
    for (fileio::file_record* temporary : {&f.temp_file, &f.split_file, &f.spool_file}) {
        if (temporary->name) {
            fileio::file_close(*temporary);
            fileio::file_remove_created(*temporary);
        }
    }
    fileio::file_close(f.output_file);
    fileio::file_remove_created(f.output_file);
    remove_unfinished_output();
    fileio::file_close(f.input_file);
}

}  // namespace

void fatal_exit(int status, const char* format, ...) {
    KELVO_FORMAT(format, text);
    fatal_exit_noted(status, text, {});
}

void fatal_exit_noted(int status, const std::string& text, const fatal_notes& notes) {
    // Nothing may cut the clean-up short: a later interrupt is discarded.
    platform::ignore_interrupts_for_good();
    try {
        clean_up();
    } catch (const fileio::file_failure& failure) {
        // A close that fails here ends the run instead: the record is
        // closed, so that second exit finishes the clean-up and reports
        // itself.
        fatal_file_failure(failure);
    }
    try {
        write_warning(shown_message(text), text);
        if (!notes.where.empty()) {
            write_log(notes.where);
        }
    } catch (const fileio::file_failure&) {
        // The log failed: the message stands on the message stream.
    }
    // Below the message, for the person at the console; the standard-output
    // line stays as scripts know it.
    std::string below = notes.where;
    if (!notes.hint.empty()) {
        below += "hint: " + notes.hint + "\n";
    }
    if (!below.empty()) {
        std::fflush(message_stream());
        write_console(below);
    }
    throw run_exit{status};
}

void fatal_run_failure(const smf::run_failure& failure) {
    fatal_exit_noted(failure.status, failure.message,
                     {smf::where_line(failure),
                      std::string(failure.no_song ? not_midi_hint : hint_for(failure.kind, options))});
}

void fatal_file_failure(const fileio::file_failure& failure) {
    fatal_notes notes;
    // A run of an earlier version, killed between its renames, left the
    // song under the backup name alone.
    const auto& input = fileio::files.input_file.name;
    if (failure.error_number == ENOENT && input && failure.name == *input && !run.backup_mode) {
        const std::string backup = derived_name(*input, ".BAK");
        if (platform::names_regular_file(backup)) {
            notes.hint = backup_hint(backup, *input);
        }
    }
    fatal_exit_noted(2, failure.message(), notes);
}

void on_interrupt() { fatal_exit(3, "Terminated by user.\n"); }

void console_diagnostics::log(std::string_view text) { write_log(text); }

void console_diagnostics::progress(std::string_view text) {
    if (terminal_) {
        console(text);
    }
}

void console_diagnostics::report(std::string_view text) {
    console(text);
    write_log(text);
}

void console_diagnostics::console(std::string_view text) {
    if (holding_) {
        held_ += text;
    } else {
        write_console(text);
    }
}

void console_diagnostics::release_console() {
    holding_ = false;
    write_console(held_);
    held_.clear();
}

void console_diagnostics::warning(smf::defect, std::string_view text) { write_warning(text); }

void console_diagnostics::poll() { platform::poll_keyboard(); }

}  // namespace kelvo
