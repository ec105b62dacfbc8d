// File-system facts and operations that stdio does not offer.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace platform {

// The identity of an open file, to make sure that a clean-up removes only the
// very file that this run created.
struct file_id {
    bool valid = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

file_id identity_of(std::FILE* stream);
file_id identity_of_descriptor(int descriptor);
// The file the name leads to, links followed.
file_id identity_of_name(const std::string& name);

// True when both are one open file of any kind: a pipe, a terminal too.
bool same_object(const file_id& a, const file_id& b);

// True when the two names lead to one file: the same inode when both exist,
// else the same name in the same directory.
bool same_file(const std::string& a, const std::string& b);

// True when the open file is a regular file and the name leads to it; and
// for two open files, when both are that one regular file.  A terminal or a
// pipe at both ends of a run is no clash.
bool same_file(const std::string& name, const file_id& open);
bool same_file(const file_id& a, const file_id& b);

// True when anything, a dangling link included, stands under the name.
bool name_taken(const std::string& name);

// True when the name leads to a directory.
bool is_directory(const std::string& name);

// True when the name stands for an existing file that is not a regular file
// under that name: a device, a FIFO, a socket, or a symbolic link that leads
// to anything but a directory.  Such a name is used as it is.
bool names_special_file(const std::string& name);

// True when a regular file stands under the name itself, not a link.
bool names_regular_file(const std::string& name);

// Removes the name only while it still leads to the regular file `id`.
void remove_if_same(const std::string& name, const file_id& id);

// Renames without ever replacing a file that stands under `to`; false with
// errno set when it fails.
bool rename_no_replace(const std::string& from, const std::string& to);

// An unnamed file, mode 0600, read and write, in the directory ("" is the
// current one), gone with its last descriptor; -1 where the system or the
// file system offers none.
int open_unnamed(const std::string& directory);
// Gives the unnamed file open on `fd` the name, which must be free.
bool link_unnamed(int fd, const std::string& name);

// What the messages call an unnamed temporary file, after its directory.
inline constexpr const char* unnamed_temp_name = "@KLVTMP@ (unnamed)";

// Creates a new temporary file, owner-only, in the directory `prefix` ("" is
// the current one): an unnamed one where the system offers it (`unnamed`
// is then set, and `name` is the prefix + unnamed_temp_name), else one made
// exclusively under `prefix` + "@KLVTMP@" + six unique characters + ".MID".
// Gives back its stream opened for writing and reading, or null with errno
// set.  `name` receives the name, tried or made.
std::FILE* create_temp_file(const std::string& prefix, std::string& name, bool& unnamed);

// Creates the file exclusively (never opens one that exists), for writing.
std::FILE* create_exclusive(const std::string& name);

// A new file in the folder of `name`, owner-only, read and write, that is to
// take that name once whole: an unnamed one where the system offers it
// (`temp` is then empty), else one made exclusively under the hidden name
// `temp`, ".LEAF.kelvo-<pid>-<n>.tmp".  -1 with errno set when neither can
// be made.
int create_beside(const std::string& name, std::string& temp);
// The hidden name beside `name` of this process with the serial number, of
// the form create_beside uses; the caller tries the next number while one
// is taken.
std::string hidden_name_beside(const std::string& name, unsigned serial);

// The first bytes of the regular file under the name (links followed), at
// most `count`; 0 when it can not be read.
std::size_t read_first_bytes(const std::string& name, unsigned char* into, std::size_t count);

// Whether this process may write the file under the name (it is opened for
// writing, not emptied); false with errno set.
bool may_write(const std::string& name);

// Notes whether standard input and output are open, before the run opens a
// file that could take one of their numbers; a closed standard stream
// (error included) gets the null device, so that no file of the run takes
// its number.
void note_standard_descriptors();

// The file standard input (0) or output (1) is open on; not valid when it
// was not open when noted.
file_id identity_of_standard(int descriptor);

// A stream of its own on a duplicate of standard input (0) or output (1), so
// that closing it leaves the descriptor alone; null when there is none, or
// when the number was free when noted and so now is some file of the run.
std::FILE* open_standard_stream(int descriptor);

// One write(2) of the bytes to the stream's descriptor, past its buffer:
// the bytes written, or -1 with errno set.
long write_through(std::FILE* stream, const void* data, std::size_t size);
// What the stream's file has ready, past the stream's own buffer (which
// must be empty): at most `size` bytes, 0 at its end, -1 on an error.
long read_through(std::FILE* stream, void* data, std::size_t size);
// Positions the stream's file for read_through; false on an error.  The
// stream's own idea of its position is not used (it may be stale).
bool seek_through(std::FILE* stream, std::uint64_t position);
// Cuts the file to `size` bytes; its position stays where it was.
bool truncate_to(std::FILE* stream, std::uint64_t size);

// Writes all the bytes to the descriptor, again after a signal or a short
// write; false with errno set (0 when a write wrote nothing).
bool write_whole(int fd, const void* data, std::size_t size);

// Creates the file exclusively, owner-only, with the text, on stable
// storage before it returns; else false with errno set (EEXIST: the name is
// taken) and nothing made.
bool write_new_file_synced(const std::string& name, const std::string& text);

// Grows the table of descriptors to take `count` of them at once, while one
// thread runs: grown later, while threads share it, it makes each that
// opens a file wait for every processor to pass a quiescent point.
void reserve_descriptors(std::size_t count);

// Whether the open file is a terminal.
bool is_terminal(std::FILE* stream);
bool is_terminal_descriptor(int descriptor);

// Flushes the stream and the file to stable storage.
bool sync_to_storage(std::FILE* stream);

}  // namespace platform
