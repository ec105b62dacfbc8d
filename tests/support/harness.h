// Runs the real kelvo binary in a fresh temporary directory and gives back
// what it did: exit status, standard output, standard error, and every file
// left in the directory with its bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "support/smf_builder.h"

namespace kt {

struct run_result {
    int status = -1;      // exit status; 128 + signal number if killed
    std::string out;      // standard output
    std::string err;      // standard error (the console)
    std::map<std::string, bytes> files;  // regular files left, by name relative to the sandbox
};

class running;

// A regular file that a running process holds open, as its /proc entry
// tells.  An unnamed temporary file (O_TMPFILE) shows as "#inode" in its
// directory.
struct held_file {
    std::string path;
    bool unnamed = false;   // it has no name in its directory
    unsigned mode = 0;      // the permission bits
};

// The regular files in the directory `dir` (itself, not below) that the
// process holds open on its descriptors 3 and up.
std::vector<held_file> files_held_in(pid_t pid, const std::string& dir);

// In a child between fork and exec: no blocked signal, and the default
// action for those kelvo handles or ignores, whatever the test process set.
void restore_signals_in_child();

// Waits (at most `timeout_ms`) until the process sleeps in a blocking call,
// such as a read of a pipe that has no more data: a signal sent then finds
// the run where the test put it, however loaded the machine.
bool wait_until_blocked(pid_t pid, int timeout_ms = 10000);

// A process number that is free: that of a child just reaped.
pid_t ended_process();

// Waits (at most `timeout_ms`) until the process has its handler for
// SIGINT: a signal sent then is the console interrupt, not the default end.
bool handles_interrupts(pid_t pid, int timeout_ms = 10000);

class sandbox {
public:
    sandbox();   // makes a new directory under the system's temporary directory
    ~sandbox();  // removes it with everything in it
    sandbox(const sandbox&) = delete;
    sandbox& operator=(const sandbox&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file (parent directories are made as needed).
    void write(const std::string& name, const bytes& data) const;
    void write_text(const std::string& name, const std::string& text) const;
    void make_dir(const std::string& name) const;
    // Every regular file below the sandbox, by relative name ("dir/x.MID").
    std::map<std::string, bytes> files() const;

    // Runs kelvo with the arguments, the sandbox as its working directory, no
    // standard input, and the environment of the test process with TMP and
    // TMPDIR removed, plus `env` (a value of "\x01unset" removes a variable).
    run_result run(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) const;
    // Later runs get at most this much address space, and may write files
    // of at most this size (0: no limit).
    void limit_memory(std::size_t limit) { memory_limit_ = limit; }
    void limit_file_size(std::size_t limit) { file_size_limit_ = limit; }
    // Later runs may have at most this many processes and threads of their
    // user (set once the run has its user: it does not stop root).
    void limit_processes(std::size_t limit) { process_limit_ = limit; }
    // Later runs, when this process is root (whom no permission bit stops),
    // run as the user and group nobody (65534); the sandbox is opened to
    // them, its own directory writable by all.
    void run_unprivileged();

    // The same, without waiting: for signals.
    running start(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) const;

private:
    std::string path_;
    std::size_t memory_limit_ = 0;
    std::size_t file_size_limit_ = 0;
    std::size_t process_limit_ = 0;
    bool unprivileged_ = false;
};

class running {
public:
    running(running&&) noexcept;
    ~running();  // kills and reaps the process if still running
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Waits for the end (at most `timeout_ms`, then kills it and fails the
    // test) and collects the result as sandbox::run does.
    run_result wait(int timeout_ms = 10000);

private:
    friend class sandbox;
    running(const sandbox* box, pid_t pid, std::string out_path, std::string err_path);
    const sandbox* box_;
    pid_t pid_;
    std::string out_path_;
    std::string err_path_;
};

}  // namespace kt
