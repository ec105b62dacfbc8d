// Inline single-byte reads and writes; included by file_record.h.
#pragma once

#include <cerrno>
#include <cstdio>

#include "platform/interrupt.h"

namespace fileio {

inline int file_getc(file_record& record) {
    platform::shield_begin();
    int c = getc_unlocked(record.stream);
    if (c == EOF && ferror_unlocked(record.stream)) {
        c = detail::retry_read(record);
    }
    platform::shield_end();
    return c;
}

inline void file_putc(file_record& record, int byte) {
    platform::shield_begin();
    if (putc_unlocked(byte & 0xFF, record.stream) == EOF) {
        detail::retry_write(record, byte);
    }
    platform::shield_end();
}

}  // namespace fileio
