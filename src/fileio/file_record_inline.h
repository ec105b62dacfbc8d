// Inline single-byte reads and writes; included by file_record.h.
//
// These need no shield of their own: nothing inside them delivers an
// interrupt.  A recorded one takes effect at the byte stream's next poll, or
// at once when it cuts a blocking read short.
#pragma once

#include <cerrno>
#include <cstdio>


namespace fileio {

inline int file_getc(file_record& record) {
    int c = getc_unlocked(record.stream);
    if (c == EOF && ferror_unlocked(record.stream)) {
        c = detail::retry_read(record);
    }
    return c;
}

inline void file_putc(file_record& record, int byte) {
    if (putc_unlocked(byte & 0xFF, record.stream) == EOF) {
        detail::retry_write(record);
    }
}

}  // namespace fileio
