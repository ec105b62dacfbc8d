/*
 * Opens, reads, writes, copies and closes the stdio streams held by file_record. Reported failures
 * leave through file_error, which throws a file_failure with the operation and the file's name.
 * Bytes go either through the stream's buffer (file_gets, file_getc) or past it through platform
 * calls (file_read, file_write, the output side of file_copy). Neither path knows of the other, so
 * the buffer must be empty before a switch, which file_flush and file_seek_through see to. The
 * loops repeat a call that a signal cut short.
 */
#include "fileio/file_record.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/interrupt.h"

namespace fileio {

file_records files;

namespace {

constexpr std::size_t stream_buffer_size = 256 * 1024;

// Indexed by io_operation, so the order must match that enum: io_open (0) gives "I/O error(can not
// open): ...".
constexpr const char* io_operation_names[] = {"can not open", "close", "read", "write", "tell", "seek"};

// A signal cut a blocking system call short: let a recorded interrupt take
// effect now, and try again if it does not end the run.
bool interrupted_call() {
    // errno must still be the failed call's own, so callers test the result first and ask here
    // last. On false it is untouched and can go on to file_error.
    if (errno != EINTR) {
        return false;
    }
    // The caller holds the shield; it is up again on return, so the caller's own shield_end still
    // matches.
    platform::shield_end();
    platform::shield_begin();
    return true;
}

// Must come before the first read or write on the stream, as setvbuf requires. The stream uses
// this memory until fclose, so the buffer may only be released after that.
void give_buffer(file_record& record) {
    record.buffer = std::make_unique<char[]>(stream_buffer_size);
    std::setvbuf(record.stream, record.buffer.get(), _IOFBF, stream_buffer_size);
}

std::FILE* open_stream(const std::string& name, const char* mode) {
    if (std::strcmp(mode, "wx") == 0) {
        return platform::create_exclusive(name);
    }
    // The "t" is no standard mode letter, so "rt" and "wt" become "r" and "w"; "rb" and "wb" pass
    // unchanged.
    return std::fopen(name.c_str(), std::strcmp(mode, "rt") == 0 ? "r" : std::strcmp(mode, "wt") == 0 ? "w" : mode);
}

}  // namespace

// The record must hold a name and no open stream: the name is dereferenced unchecked, and an old
// stream would be overwritten without being closed.
void file_open(file_record& record, const char* mode) {
    platform::shield_begin();
    std::FILE* stream = nullptr;
    do {
        stream = open_stream(*record.name, mode);
    } while (stream == nullptr && interrupted_call());
    if (stream == nullptr) {
        file_error(record, io_open, errno);
    }
    record.stream = stream;
    const bool binary = mode[1] != 't';
    // The log too: a long one would otherwise take a write for every few
    // lines.
    give_buffer(record);
    // True for "wb" and "wx", whose second letter is not 't'. A "wt" file gets no identity here,
    // so file_remove_created does not take it for one to remove.
    if (mode[0] == 'w' && binary) {
        record.created = platform::identity_of(stream);
    }
    platform::shield_end();
}

void file_open_temp(file_record& record, const std::string& directory_prefix) {
    platform::shield_begin();
    std::string name;
    std::FILE* stream = nullptr;
    bool unnamed = false;
    do {
        stream = platform::create_temp_file(directory_prefix, name, unnamed);
    } while (stream == nullptr && interrupted_call());
    // Set before the check, so that a failure is reported under the name that was tried.
    record.name = name;
    if (stream == nullptr) {
        file_error(record, io_open, errno);
    }
    record.stream = stream;
    give_buffer(record);
    // An unnamed file has no name to remove: it goes when it is closed.
    record.created = unnamed ? platform::file_id{} : platform::identity_of(stream);
    platform::shield_end();
}

void file_open_beside(file_record& record, const std::string& target, std::string& temp,
                      platform::file_id& temp_id) {
    platform::shield_begin();
    int fd = -1;
    do {
        fd = platform::create_beside(target, temp);
    } while (fd < 0 && interrupted_call());
    if (fd < 0) {
        file_error(record, io_open, errno);
    }
    // Handed out before fdopen can fail, so the caller can still find and remove the new file
    // after that error.
    temp_id = platform::identity_of_descriptor(fd);
    // The "w" does not empty the file here, as fdopen never truncates; the "+" lets it be read
    // back too.
    record.stream = fdopen(fd, "w+b");
    if (record.stream == nullptr) {
        // close may change errno, so the reason is kept first. A failed fdopen leaves the
        // descriptor open, hence the close.
        const int error = errno;
        close(fd);
        file_error(record, io_open, error);
    }
    give_buffer(record);
    // Nothing under the record's own name is this run's to remove.
    record.created = {};
    platform::shield_end();
}

void file_open_standard(file_record& record, int descriptor) {
    platform::shield_begin();
    std::FILE* stream = platform::open_standard_stream(descriptor);
    if (stream == nullptr) {
        file_error(record, io_open, errno);
    }
    record.stream = stream;
    // Standard output is written only by file_copy, past any buffer.
    if (descriptor == 0) {
        give_buffer(record);
    }
    platform::shield_end();
}

void file_close(file_record& record) {
    if (record.stream == nullptr) {
        return;
    }
    platform::shield_begin();
    std::FILE* stream = record.stream;
    // Marked closed before a failure is reported, so that the clean-up never
    // closes the same stream twice.
    record.stream = nullptr;
    // fclose writes out what is still buffered, so a failed write may show only here. The buffer
    // is released after it, not before.
    const bool failed = std::fclose(stream) != 0;
    record.buffer.reset();
    if (failed) {
        file_error(record, io_close);
    }
    platform::shield_end();
}

// The old stream is closed before its buffer is replaced, since fclose may still write from it.
// The source is left without stream or identity, so its destructor closes nothing and the file has
// one owner.
file_record& file_record::operator=(file_record&& other) noexcept {
    if (this != &other) {
        file_close_quietly(*this);
        stream = std::exchange(other.stream, nullptr);
        name = std::move(other.name);
        created = std::exchange(other.created, {});
        buffer = std::move(other.buffer);
    }
    return *this;
}

file_record::~file_record() { file_close_quietly(*this); }

// Ignores the result of fclose. A second call finds a null stream and does nothing.
void file_close_quietly(file_record& record) {
    if (record.stream != nullptr) {
        std::fclose(record.stream);
        record.stream = nullptr;
        record.buffer.reset();
    }
}

void file_sync(file_record& record) {
    platform::shield_begin();
    bool synced = false;
    do {
        synced = platform::sync_to_storage(record.stream);
    } while (!synced && interrupted_call());
    if (!synced) {
        file_error(record, io_write);
    }
    platform::shield_end();
}

char* file_gets(char* buffer, int size, file_record& record) {
    platform::shield_begin();
    char* line = nullptr;
    do {
        // The error flag stays set until cleared; left over from an interrupted try, it would make
        // a later end of file look like a read error. A null line without the flag is the plain
        // end.
        clearerr(record.stream);
        line = std::fgets(buffer, size, record.stream);
    } while (line == nullptr && std::ferror(record.stream) && interrupted_call());
    if (line == nullptr && std::ferror(record.stream)) {
        file_error(record, io_read);
    }
    platform::shield_end();
    return line;
}

std::size_t file_read(file_record& record, std::uint8_t* into, std::size_t count) {
    for (;;) {
        const long length = platform::read_through(record.stream, into, count);
        if (length >= 0) {
            return static_cast<std::size_t>(length);
        }
        if (errno != EINTR) {
            detail::read_failed(record);
        }
        platform::poll_keyboard();
    }
}

void file_flush(file_record& record) {
    platform::shield_begin();
    if (std::fflush(record.stream) != 0) {
        file_error(record, io_write);
    }
    platform::shield_end();
}

void file_seek_through(file_record& record, std::uint64_t position) {
    platform::shield_begin();
    // Seeking writes out the buffer first; a failure there is a write error.
    if (std::fflush(record.stream) != 0) {
        file_error(record, io_write);
    }
    if (!platform::seek_through(record.stream, position)) {
        file_error(record, io_seek);
    }
    platform::shield_end();
}

void file_truncate(file_record& record, std::uint64_t size) {
    // Flushing comes first, or buffered bytes could be written after the cut and make the file
    // grow again. It also leaves the position at `size`, where the next file_write goes on.
    file_seek_through(record, size);
    platform::shield_begin();
    if (!platform::truncate_to(record.stream, size)) {
        file_error(record, io_write);
    }
    platform::shield_end();
}

void file_write(file_record& record, const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    // A write may take only part: of 100 bytes, 60 written leave a second call for 40 from offset
    // 60. Zero counts as an error, since repeating it might never end.
    while (done < count) {
        const long written = platform::write_through(record.stream, bytes + done, count - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written == 0 || errno != EINTR) {
            file_error(record, io_write);
        } else {
            platform::poll_keyboard();
        }
    }
}

void file_copy(file_record& from, file_record& to) {
    platform::shield_begin();
    // `from` may still hold written bytes in its buffer; they must reach the file before it is
    // read from the start.
    if (std::fflush(from.stream) != 0) {
        file_error(from, io_write);
    }
    if (std::fseek(from.stream, 0, SEEK_SET) != 0) {
        file_error(from, io_seek);
    }
    // Nothing goes through the stream's own buffer, so a write cut short by
    // a signal is known to the byte and goes on where it stopped.
    constexpr std::size_t block_size = 64 * 1024;
    const auto block = std::make_unique<char[]>(block_size);
    for (;;) {
        std::size_t length = 0;
        // Retries only when nothing was read. A short block that ended in an error is still
        // copied, and the next round clears the flag and reads on.
        do {
            std::clearerr(from.stream);
            length = std::fread(block.get(), 1, block_size, from.stream);
        } while (length == 0 && std::ferror(from.stream) && interrupted_call());
        if (length == 0) {
            if (std::ferror(from.stream)) {
                file_error(from, io_read);
            }
            break;
        }
        std::size_t done = 0;
        while (done < length) {
            const long written = platform::write_through(to.stream, block.get() + done, length - done);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
            } else if (written == 0 || !interrupted_call()) {
                file_error(to, io_write);
            }
        }
    }
    platform::shield_end();
}

void file_error(file_record& record, io_operation operation) {
    // The failure keeps its own copy of the name, so it can outlive the record. Without an error
    // number it stays 0, and the message ends after the name.
    throw file_failure{io_operation_names[operation], record.c_name()};
}

void file_error(file_record& record, io_operation operation, int error_number) {
    throw file_failure{io_operation_names[operation], record.c_name(), error_number};
}

std::string file_failure::message() const {
    std::string text = std::string("I/O error(") + operation + "): '" + name + "'";
    if (error_number != 0) {
        text += ": ";
        text += std::strerror(error_number);
    }
    return text + "\n";
}

void file_remove_created(file_record& record) {
    // Needs both a name and an identity. Clearing the identity afterwards makes a second call do
    // nothing.
    if (record.name && record.created.valid) {
        platform::shield_begin();
        platform::remove_if_same(*record.name, record.created);
        record.created = {};
        platform::shield_end();
    }
}

namespace detail {

void read_failed(file_record& record) { file_error(record, io_read); }

// Entered from file_getc right after a failed read, with errno still from it. Returns the next
// byte, or EOF at a true end of file; any error other than EINTR ends in read_failed, which
// throws.
int retry_read(file_record& record) {
    while (errno == EINTR) {
        platform::poll_keyboard();
        clearerr_unlocked(record.stream);
        const int c = getc_unlocked(record.stream);
        if (c != EOF || !ferror_unlocked(record.stream)) {
            return c;
        }
    }
    read_failed(record);
}

}  // namespace detail

}  // namespace fileio
