// The writing end of a FIFO that kelvo reads as its input, so that a test can
// hold a run at a chosen point of its input.
#pragma once

#include <string>

#include "support/smf_builder.h"

namespace kt {

class fifo_writer {
public:
    // Waits (at most ten seconds) until kelvo has opened the FIFO for reading.
    explicit fifo_writer(const std::string& path);
    ~fifo_writer();
    fifo_writer(const fifo_writer&) = delete;
    fifo_writer& operator=(const fifo_writer&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Whether all of the data went in (the writes block while kelvo does not read).
    bool write(const bytes& data) const;
    // Lets kelvo see the end of its input.
    void close();

private:
    int fd_ = -1;
};

}  // namespace kt
