// Checked file operations: every failure ends the run with one report that
// names the operation and the file, "I/O error(%s): '%s'".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.h"

namespace fileio {

// Owns its stream: one that is still open when the record goes is closed
// quietly (a close that must be checked is done before, by file_close).
struct file_record {
    file_record() = default;
    file_record(file_record&& other) noexcept { *this = std::move(other); }
    file_record& operator=(file_record&& other) noexcept;
    ~file_record();

    std::FILE* stream = nullptr;
    std::optional<std::string> name;
    // The file this run created or emptied; only such a file may be removed
    // by the clean-up, and only while its name still leads to it.
    platform::file_id created;
    std::unique_ptr<char[]> buffer;

    bool is_open() const { return stream != nullptr; }
    const char* c_name() const { return name ? name->c_str() : ""; }
};

struct file_records {
    file_record input_file;
    file_record output_file;
    file_record log_file;
    file_record temp_file;
    // The song rewritten by -Sc, one channel per track: the input of pass 1.
    file_record split_file;
    // The input copied when it can be read only once (a pipe, a FIFO) and
    // the census must read it before pass 1 does.
    file_record spool_file;
    // The output when it can not be positioned to fill in the chunk lengths
    // (standard output, a FIFO, a device).  Then output_file is a temporary
    // file, and the song is copied from there to here only once the run has
    // succeeded.
    file_record stream_output;
};

extern file_records files;

// A checked operation that failed, thrown to the caller, which owns the
// messages and the clean-up: "I/O error(<operation>): '<name>'", followed by
// ": <the system's reason>" when error_number is set.
struct file_failure {
    const char* operation;
    std::string name;
    int error_number = 0;

    std::string message() const;
};

enum io_operation : int { io_open = 0, io_close, io_read, io_write, io_tell, io_seek };

// Modes as in stdio: "rb", "wb", "wt", "rt"; "wx" creates a file that must
// not exist yet.
void file_open(file_record& record, const char* mode);
// Creates the temporary file under a unique name in `directory_prefix`.
void file_open_temp(file_record& record, const std::string& directory_prefix);
// Opens the record, under the name it holds (for the messages), on a new
// file that is to take the name `target` once whole (platform::
// create_beside).  `temp` and `temp_id` get the file's own hidden name and
// identity, or stay empty for an unnamed file, before any interrupt can
// end the run: the clean-up removes what they name.
void file_open_beside(file_record& record, const std::string& target, std::string& temp,
                      platform::file_id& temp_id);
// Opens standard input (0, for reading) or standard output (1, for
// writing) under the name the record already holds, for the messages.
void file_open_standard(file_record& record, int descriptor);
void file_close(file_record& record);
// Closes without reporting; for the final sweep and the end of a test run.
void file_close_quietly(file_record& record);
// Flushes the file to stable storage before it is closed.
void file_sync(file_record& record);
// Makes a file that was written readable again from its start.
char* file_gets(char* buffer, int size, file_record& record);
// Writes everything written to `from` so far to `to`, from its start.
void file_copy(file_record& from, file_record& to);
// Up to `count` bytes, as many as the file has ready (a pipe may have
// fewer), 0 at its end; past the stream's buffer, which must be empty (the
// file was not read through the stream, and any writing was flushed).  A
// read cut short by a signal lets a pending interrupt in and goes on.
std::size_t file_read(file_record& record, std::uint8_t* into, std::size_t count);
// Writes out the stream's buffer; a failure is a write error.
void file_flush(file_record& record);
// Positions the file for file_read and file_write.
void file_seek_through(file_record& record, std::uint64_t position);
// Cuts the file to its first `size` bytes (a write error if it cannot be
// cut) and positions it there.
void file_truncate(file_record& record, std::uint64_t size);
// All `count` bytes, past the stream's buffer (which must be empty), or a
// write error: the core hands over whole chunks, which need no second
// buffer.
void file_write(file_record& record, const std::uint8_t* bytes, std::size_t count);
[[noreturn]] void file_error(file_record& record, io_operation operation);
// The same with the system's reason (an errno value; 0 for none).
[[noreturn]] void file_error(file_record& record, io_operation operation, int error_number);
// Removes the file if this run created it; never reports.
void file_remove_created(file_record& record);

// The single-byte operations are on every byte's path: inline and unlocked.
namespace detail {
[[noreturn]] void read_failed(file_record& record);
int retry_read(file_record& record);
}  // namespace detail

}  // namespace fileio

#include "fileio/file_record_inline.h"
