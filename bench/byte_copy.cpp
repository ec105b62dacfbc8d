// kelvo_byte_copy IN OUT
//
// The yardstick for kelvo's speed: the cheapest program that reads and writes
// a file byte by byte through stdio, as a plain stdio filter would, with
// large buffers and without stream locking.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <stdio.h>  // getc_unlocked, putc_unlocked (POSIX)

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvo_byte_copy IN OUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "kelvo_byte_copy: can not open '%s': %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "kelvo_byte_copy: can not create '%s': %s\n", argv[2], std::strerror(errno));
        std::fclose(in);
        return 1;
    }
    constexpr std::size_t buffer_size = 1 << 20;
    std::vector<char> in_buffer(buffer_size);
    std::vector<char> out_buffer(buffer_size);
    std::setvbuf(in, in_buffer.data(), _IOFBF, buffer_size);
    std::setvbuf(out, out_buffer.data(), _IOFBF, buffer_size);

    int c;
    while ((c = getc_unlocked(in)) != EOF) {
        if (putc_unlocked(c, out) == EOF) break;
    }
    const bool read_failed = std::ferror(in) != 0;
    const bool write_failed = std::ferror(out) != 0;
    const bool close_failed = std::fclose(out) != 0;
    std::fclose(in);
    if (read_failed || write_failed || close_failed) {
        std::fprintf(stderr, "kelvo_byte_copy: can not copy '%s' to '%s'\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
