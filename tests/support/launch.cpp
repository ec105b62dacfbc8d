/*
 * Starts the program, or a shell command, with its streams on pipes, pseudo-terminals or files,
 * and lets a test talk to it while it runs. The common start function prepares all descriptors,
 * forks, and leaves the parent with only its own ends. A pipe or terminal that the child writes to
 * is read by a drain thread, so the child does not stall on a full buffer; otherwise the output
 * goes to a capture file. Waiting reaps the process first and then joins the drains, which end
 * only when the last writer is gone. For that reason the child leads its own process group, which
 * can be killed as a whole. The sandbox must outlive the launched object, which keeps a pointer to
 * it.
 */
#include "support/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace kt {

namespace {

// Must be called right after the failed call, while errno still belongs to it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "TMP" || name == "TMPDIR" || name == "KELVO" || extra.count(name) != 0) continue;
        env.push_back(entry);
    }
    // Lets a shell command write $KELVO for the binary. The inherited value was left out above, so
    // it can not compete with this one.
    env.push_back(std::string("KELVO=") + KELVO_BINARY);
    for (const auto& [name, value] : extra)
        if (value != "\x01unset") env.push_back(name + "=" + value);
    return env;
}

// Collects what comes out of a descriptor until its writers are gone.
class drain {
public:
    explicit drain(int fd) : fd_(fd), thread_([this] { loop(); }) {}
    // The join comes before the close because the thread still reads from the descriptor. It
    // blocks while any writer is left, so the owner has to end the processes first.
    ~drain() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string so_far() {
        // The thread may be appending at this moment, so the text is copied under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // After the process has ended: every byte it wrote.
    std::string all() {
        // After the join no more text can arrive. Calling it again is fine, since the thread is
        // then no longer joinable.
        if (thread_.joinable()) thread_.join();
        return so_far();
    }

private:
    void loop() {
        char buffer[4096];
        for (;;) {
            // The read blocks without the lock, so so_far() can answer while the program is
            // silent.
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                return;  // a terminal gives EIO once its last user is gone
            }
        }
    }
    int fd_;
    std::mutex mutex_;
    std::string text_;
    // Declared last on purpose: members are made in this order, and the thread uses the
    // descriptor, mutex and text as soon as it starts.
    std::thread thread_;
};

int capture_counter = 0;

// A pseudo-terminal of the test's own: the end the test reads, and the one
// the program gets, passing every byte unchanged.
void open_terminal(int& terminal, int& terminal_user) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_CLOEXEC keeps
    // stray copies out of the program, which would delay the end that the drain waits for.
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) fail("posix_openpt");
    char name[128];
    if (::ptsname_r(terminal, name, sizeof name) != 0) fail("ptsname");
    terminal_user = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_user < 0) fail("open terminal");
    // No line-end translation: the bytes the program writes come out.
    struct termios modes {};
    if (::tcgetattr(terminal_user, &modes) != 0) fail("tcgetattr");
    ::cfmakeraw(&modes);
    if (::tcsetattr(terminal_user, TCSANOW, &modes) != 0) fail("tcsetattr");
}

}  // namespace

// Everything one launched process owns. `out` and `err` are set only when that stream is a pipe or
// a terminal; when null, the capture file at the matching path holds the output.
struct launched::state {
    const sandbox* box = nullptr;
    // Back to -1 once reaped, which tells the destructor that there is nothing to kill.
    pid_t pid = -1;
    int input = -1;  // the writing end of the standard-input pipe
    std::string out_path;
    std::string err_path;
    std::unique_ptr<drain> out;
    std::unique_ptr<drain> err;

    // The kill has to come first: the drains are destroyed after this body and join their threads,
    // which would wait for as long as a live process held the other end.
    ~state() {
        if (pid > 0) {
            // The whole group: a shell's children too, which may hold the
            // pipes that the drains wait on.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (input >= 0) ::close(input);
        std::error_code ec;
        if (!out_path.empty()) fs::remove(out_path, ec);
        if (!err_path.empty()) fs::remove(err_path, ec);
    }

    std::string console() {
        // A capture file is read from its start on each call, so this also works while the process
        // is still writing.
        if (err) return err->so_far();
        std::ifstream in(err_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

namespace {

// The child chooses each stream by which descriptors are set: an input pipe goes before the input
// file, and a terminal before an output pipe before a capture file.
std::unique_ptr<launched::state> start(const sandbox& box, const std::vector<std::string>& argv_words,
                                       const launch_options& options) {
    auto s = std::make_unique<launched::state>();
    s->box = &box;
    const fs::path root = fs::path(box.path()).parent_path();
    const int n = capture_counter++;
    // The prefix keeps these names apart from those of sandbox::start, which counts separately in
    // the same root.
    s->out_path = (root / ("launch-stdout." + std::to_string(n))).string();
    s->err_path = (root / ("launch-stderr." + std::to_string(n))).string();

    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> argv_store = argv_words;
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = child_environment(options.env);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string input_path = options.input_file.empty() ? "/dev/null" : box.path() + "/" + options.input_file;
    const char* in_name = input_path.c_str();
    const char* out_name = s->out_path.c_str();
    const char* err_name = s->err_path.c_str();
    const char* cwd = box.path().c_str();

    // A test that feeds a pipe must outlive a reader that went away.
    ::signal(SIGPIPE, SIG_IGN);
    // -1 marks an end that is not in use; the child and the parent both decide by it below.
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int terminal = -1;
    int terminal_user = -1;
    int out_terminal = -1;
    int out_terminal_user = -1;
    // Without O_CLOEXEC the program would inherit the writing end of its own standard input and
    // never see it end, even after close_input().
    if (options.input_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) fail("pipe");
    if (options.output_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe");
    if (options.console_on_terminal) open_terminal(terminal, terminal_user);
    if (options.output_on_terminal) open_terminal(out_terminal, out_terminal_user);

    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    // The child becomes leader of a new group, so that a kill of -pid reaches what a shell starts
    // too. SIGPIPE, ignored just above in the parent, gets its default action back before exec.
    if (pid == 0) {
        ::setpgid(0, 0);
        restore_signals_in_child();
        const int in = in_pipe[0] >= 0 ? in_pipe[0] : ::open(in_name, O_RDONLY);
        const int out = out_terminal_user >= 0 ? out_terminal_user
                        : out_pipe[1] >= 0     ? out_pipe[1]
                                               : ::open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = terminal_user >= 0 ? terminal_user : ::open(err_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // dup2 clears close-on-exec on the copies 0, 1 and 2, so these survive exec while the
        // close-on-exec originals close by themselves.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwd) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    s->pid = pid;
    ::setpgid(pid, pid);  // as the child does, whichever comes first
    // With the parent's copy of the reading end closed, feeding a program that has gone fails
    // instead of filling the pipe.
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);
    s->input = in_pipe[1];
    // The parent must give up its writing end, or the drain would never see the end of the output.
    // The terminals below follow the same rule.
    if (out_pipe[1] >= 0) {
        ::close(out_pipe[1]);
        s->out = std::make_unique<drain>(out_pipe[0]);
    }
    if (terminal >= 0) {
        ::close(terminal_user);
        s->err = std::make_unique<drain>(terminal);
    }
    if (out_terminal >= 0) {
        ::close(out_terminal_user);
        s->out = std::make_unique<drain>(out_terminal);
    }
    return s;
}

}  // namespace

launched::launched(std::unique_ptr<state> started) : state_(std::move(started)) {}

launched::launched(const sandbox& box, const std::vector<std::string>& args, const launch_options& options) {
    std::vector<std::string> argv = {KELVO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // The state is filled only after a successful start; a failure in the parent leaves the
    // constructor as an exception.
    state_ = start(box, argv, options);
}

launched launched::shell(const sandbox& box, const std::string& command, const launch_options& options) {
    return launched(start(box, {"/bin/sh", "-c", command}, options));
}

// Defined here, where `state` is complete, as unique_ptr needs to destroy it. A moved-from object
// has no state and can only be destroyed.
launched::launched(launched&&) noexcept = default;

launched::~launched() = default;

pid_t launched::pid() const { return state_->pid; }

void launched::signal(int sig) const {
    // Signals the started process alone, not its group: with shell(), that is the shell and not
    // the commands it runs.
    if (state_->pid > 0) ::kill(state_->pid, sig);
}

// Goes on after partial writes and blocks while the pipe is full. Without an open pipe it gives
// false, except for empty data, which counts as written.
bool launched::feed(const bytes& data) {
    std::size_t done = 0;
    while (state_->input >= 0 && done < data.size()) {
        const ssize_t n = ::write(state_->input, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return done == data.size();
}

void launched::close_input() {
    if (state_->input >= 0) ::close(state_->input);
    // Resetting to -1 makes a second call harmless and keeps the destructor from closing a
    // descriptor number that may be in use again.
    state_->input = -1;
}

bool launched::console_shows(const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // Searches all the text so far, so a phrase that arrives in two reads is still found. An
        // early end of the process is not noticed: the wait then goes on to the deadline.
        if (state_->console().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Reaps the process, then gathers its streams and files. Unlike running::wait, it leaves the
// capture files to the destructor of the state.
run_result launched::wait(int timeout_ms) {
    run_result result;
    state& s = *state_;
    if (s.pid <= 0) {
        ADD_FAILURE() << "wait() on a process that was already collected";
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(s.pid, &status, WNOHANG);
        if (r == s.pid) break;
        if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid failed: " << std::strerror(errno);
            s.pid = -1;
            return result;
        }
        // On timeout the whole group is killed, since a child of the shell that lived on would
        // hold the pipe and block the join of the drains below.
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the run did not end within " << timeout_ms << " ms; killed";
            ::kill(-s.pid, SIGKILL);
            while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    s.pid = -1;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    // all() returns once no process holds the writing end, so what a background child of a shell
    // still writes is included.
    if (s.out) {
        result.out = s.out->all();
    } else {
        std::ifstream in(s.out_path, std::ios::binary);
        result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    result.err = s.err ? s.err->all() : s.console();
    result.files = s.box->files();
    return result;
}

run_result run_shell(const sandbox& box, const std::string& command, const launch_options& options) {
    // Nobody can feed or close the input here, so this suits the null device or an input file.
    return launched::shell(box, command, options).wait();
}

}  // namespace kt
