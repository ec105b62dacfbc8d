#include "support/fifo_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>

namespace kt {

fifo_writer::fifo_writer(const std::string& path) {
    // A run that ends before reading everything must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    // A non-blocking open fails with ENXIO until there is a reader; the
    // test can then go on only once kelvo is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, 0);
}

fifo_writer::~fifo_writer() { close(); }

bool fifo_writer::write(const bytes& data) const {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void fifo_writer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kt
