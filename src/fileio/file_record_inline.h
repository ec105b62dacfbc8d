// The inline single-byte read; included by file_record.h.
//
// It needs no shield of its own: nothing inside it delivers an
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

}  // namespace fileio
