// kelvo_peak_rss FILE COMMAND [ARG...]
//
// Runs COMMAND and writes its peak resident set size in KiB to FILE, as
// wait4 reports it for that one process, like `/usr/bin/time -f %M -o FILE`.
// Exits with the command's status (128 + the signal number when a signal
// ended it).

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvo_peak_rss FILE COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "kelvo_peak_rss: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "kelvo_peak_rss: can not run '%s': %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "kelvo_peak_rss: wait4: %s\n", std::strerror(errno));
            return 2;
        }
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(report) != 0) {
        std::fprintf(stderr, "kelvo_peak_rss: can not write '%s'\n", argv[1]);
        return 2;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
