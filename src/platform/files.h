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

// True when the two names lead to one file: the same inode when both exist,
// else the same name in the same directory.
bool same_file(const std::string& a, const std::string& b);

// True when anything, a dangling link included, stands under the name.
bool name_taken(const std::string& name);

// Removes the name only while it still leads to the regular file `id`.
void remove_if_same(const std::string& name, const file_id& id);

// Renames without ever replacing a file that stands under `to`.
bool rename_no_replace(const std::string& from, const std::string& to);

// Creates a new file exclusively, owner-only, under `prefix` + "@KLVTMP@" +
// six unique characters + ".MID"; gives back its stream opened for writing
// and reading, or null.  `name` receives the name.
std::FILE* create_temp_file(const std::string& prefix, std::string& name);

// Creates the file exclusively (never opens one that exists), for writing.
std::FILE* create_exclusive(const std::string& name);

// Flushes the stream and the file to stable storage.
bool sync_to_storage(std::FILE* stream);

// Gives `to` the permission bits of `from`.
void copy_mode(std::FILE* to, std::FILE* from);

}  // namespace platform
