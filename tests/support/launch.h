// Runs kelvo, or a shell command line that uses it, the way a user at a shell
// does: standard input a pipe that the test feeds (or a file of the sandbox),
// standard output a pipe or a pseudo-terminal, standard error a
// pseudo-terminal.  What it did
// comes back as a run_result, as from sandbox::run.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/smf_builder.h"

namespace kt {

struct launch_options {
    // Standard input: the null device, the file of the sandbox named by
    // `input_file`, or, with `input_pipe`, a pipe fed by launched::feed.
    std::string input_file;
    bool input_pipe = false;
    // Standard output a pipe (drained by the test) instead of a file.
    bool output_pipe = false;
    // Standard error a pseudo-terminal, passing every byte unchanged.
    bool console_on_terminal = false;
    // Standard output a pseudo-terminal of its own, read as with output_pipe.
    bool output_on_terminal = false;
    // Added to the environment of sandbox::run; "\x01unset" removes.
    std::map<std::string, std::string> env;
};

class launched {
public:
    // kelvo with the arguments, in the sandbox.
    launched(const sandbox& box, const std::vector<std::string>& args, const launch_options& options = {});
    // `/bin/sh -c command` in the sandbox, with $KELVO naming the binary.
    static launched shell(const sandbox& box, const std::string& command, const launch_options& options = {});

    ~launched();  // kills and reaps the process if still running
    launched(launched&&) noexcept;
    launched& operator=(launched&&) = delete;

    pid_t pid() const;
    void signal(int sig) const;
    // Writes into the standard-input pipe; false when not all of it went in.
    bool feed(const bytes& data);
    // Lets the program see the end of its standard input.
    void close_input();
    // Waits (at most `timeout_ms`) until standard error shows the text.
    bool console_shows(const std::string& text, int timeout_ms = 10000);
    // Waits for the end (at most `timeout_ms`, then kills it and fails the
    // test).  A standard-input pipe stays open until close_input.
    run_result wait(int timeout_ms = 10000);

    struct state;

private:
    explicit launched(std::unique_ptr<state> started);
    std::unique_ptr<state> state_;
};

// The shell command line, run to its end.
run_result run_shell(const sandbox& box, const std::string& command, const launch_options& options = {});

}  // namespace kt
