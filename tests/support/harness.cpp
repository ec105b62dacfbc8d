/*
 * Runs the kelvo binary as a child process in a temporary directory and turns its end into a
 * run_result. sandbox::start prepares everything in the parent, forks, and lets the child set up
 * its streams, directory, limits and user before execve. The running it returns owns the process
 * until wait or the destructor has reaped it. wait reads and deletes the two capture files, then
 * lists the files through the pointer to the sandbox, so the sandbox must still exist at that
 * time. The functions that read /proc look at a live process, so that a test can time its signals.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program; child_environment copies from it.
extern char** environ;

namespace fs = std::filesystem;

namespace kt {

namespace {

// The sandbox is "<root>/box"; the captured streams live in "<root>" so they
// never show up among the files the program left.
fs::path root_of(const std::string& box) { return fs::path(box).parent_path(); }

// A file that can not be opened reads as empty, so a missing capture looks like a run without
// output.
bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Undoes read-only or unreadable directories so that removal can descend.
void make_removable(const fs::path& dir) {
    struct stat st {};
    // With lstat a symbolic link is not taken for a directory, so the chmod below does not reach a
    // target outside the sandbox.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(dir.c_str(), 0700);
    std::error_code ec;
    // The directory is opened only once its mode allows it. Errors end the loop instead of
    // throwing, because the sandbox destructor calls this.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        if (it->is_directory(ec)) make_removable(it->path());
    }
}

// A name in `extra` is left out of the inherited part, so that it does not stand twice in the
// result. TMP and TMPDIR are dropped from the inherited part only; `extra` can still set them.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "TMP" || name == "TMPDIR" || extra.count(name) != 0) continue;
        env.push_back(entry);
    }
    // A name marked as unset was already skipped above; not adding it here is what removes it.
    for (const auto& [name, value] : extra)
        if (value != "\x01unset") env.push_back(name + "=" + value);
    return env;
}

// Shared by all sandboxes of the process: each start takes the next number for its capture files,
// so two runs at once in one box do not write over each other.
int capture_counter = 0;

// With KELVO_TEST_SONGS naming a folder, every file a test writes is kept
// there too, named for its contents: the fuzzer's seeds.
void keep_for_the_fuzzer(const bytes& data) {
    const char* folder = std::getenv("KELVO_TEST_SONGS");
    if (folder == nullptr || *folder == '\0') return;
    // This is 64-bit FNV-1a over the bytes: the same contents give the same name, so a song
    // written by many tests is kept once.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const std::uint8_t b : data) hash = (hash ^ b) * 0x100000001b3u;
    char name[24];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::ofstream out(fs::path(folder) / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace

// execve resets handlers to the default but keeps blocked and ignored signals. Without this, a
// SIGINT ignored by the test process would be ignored in kelvo too.
void restore_signals_in_child() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) sigaction(sig, &dfl, nullptr);
}

namespace {

// The state letter of /proc/PID/stat, after the name in parentheses.
char process_state(pid_t pid) {
    // The name may itself contain spaces and parentheses, so the last ')' is the one that counts:
    // in "12 (a) b) S 1" the state is the S two places after it. A process that is gone gives '?'.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

std::vector<held_file> files_held_in(pid_t pid, const std::string& dir) {
    std::vector<held_file> held;
    std::error_code ec;
    // The link targets in /proc are resolved absolute names, so the directory has to be resolved
    // too before the two can be compared.
    const fs::path wanted = fs::weakly_canonical(dir, ec);
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string number = it->path().filename().string();
        if (number == "0" || number == "1" || number == "2") continue;
        std::error_code lec;
        std::string target = fs::read_symlink(it->path(), lec).string();
        if (lec) continue;
        struct stat st {};
        // stat goes through the link to the open file itself, so it also works when the name is
        // gone; pipes, sockets and devices drop out here.
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        held_file file;
        static const std::string deleted = " (deleted)";
        // The kernel adds this suffix when the file has no name left. It is cut so that the parent
        // compares: "/tmp/x/box/#12 (deleted)" becomes "/tmp/x/box/#12", marked unnamed.
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
            target.resize(target.size() - deleted.size());
            file.unnamed = true;
        }
        if (fs::path(target).parent_path() != wanted) continue;
        file.path = target;
        file.mode = static_cast<unsigned>(st.st_mode & 07777);
        held.push_back(file);
    }
    return held;
}

bool wait_until_blocked(pid_t pid, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Twice in a row, so that a short wait on the disk does not count.
    int seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Any other state starts the count again: S, R, S, S succeeds at the fourth look. A
        // process that has ended does not count as sleeping, so the wait then runs to its timeout.
        seen = process_state(pid) == 'S' ? seen + 1 : 0;
        if (seen == 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool handles_interrupts(pid_t pid, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            // The mask is hexadecimal, with bit n-1 standing for signal n. SIGINT is 2, so a mask
            // of 4002 has its bit set and one of 4000 has not.
            if (line.starts_with("SigCgt:") &&
                (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

sandbox::sandbox() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards. The
    // directory gets mode 0700, which run_unprivileged later widens.
    std::string pattern = (base / "kelvo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    // Canonical, so absolute names the program prints compare as written.
    const fs::path root = fs::canonical(pattern);
    fs::create_directory(root / "box");
    path_ = (root / "box").string();
}

// Removes the root, and with it the box and any capture file not yet collected. The error code
// keeps a failed removal from throwing out of the destructor.
sandbox::~sandbox() {
    const fs::path root = root_of(path_);
    make_removable(root);
    std::error_code ec;
    fs::remove_all(root, ec);
}

void sandbox::write(const std::string& name, const bytes& data) const {
    const fs::path p = fs::path(path_) / name;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("can not write " + p.string());
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("can not write " + p.string());
    keep_for_the_fuzzer(data);
}

void sandbox::write_text(const std::string& name, const std::string& text) const {
    write(name, as_bytes(text));
}

// Mode 0711 lets another user pass through the root without listing it. The change of user itself
// happens in start, and only if this process is root.
void sandbox::run_unprivileged() {
    unprivileged_ = true;
    ::chmod(root_of(path_).c_str(), 0711);
    ::chmod(path_.c_str(), 0777);
}

void sandbox::make_dir(const std::string& name) const {
    fs::create_directories(fs::path(path_) / name);
}

std::map<std::string, bytes> sandbox::files() const {
    std::map<std::string, bytes> result;
    std::error_code ec;
    fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // symlink_status does not follow links, so a link is left out even when it points to a
        // regular file.
        const auto st = it->symlink_status(sec);
        if (sec || !fs::is_regular_file(st)) continue;
        // Lexical, and a file that vanished meanwhile is left out: another
        // run may still be renaming files in the box.
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) continue;
        result[it->path().lexically_relative(path_).generic_string()] =
            bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return result;
}

run_result sandbox::run(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) const {
    return start(args, env).wait();
}

running sandbox::start(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) const {
    const fs::path root = root_of(path_);
    const int n = capture_counter++;
    const std::string out_path = (root / ("stdout." + std::to_string(n))).string();
    const std::string err_path = (root / ("stderr." + std::to_string(n))).string();

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> argv_store;
    argv_store.push_back(KELVO_BINARY);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_store, which must not grow or change from here
    // on. execve needs the null pointer at the end.
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = child_environment(env);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* binary = KELVO_BINARY;
    const char* cwd = path_.c_str();
    const std::size_t memory_limit = memory_limit_;
    const std::size_t file_size_limit = file_size_limit_;
    const std::size_t process_limit = process_limit_;
    const bool unprivileged = unprivileged_ && ::getuid() == 0;

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        restore_signals_in_child();
        // The capture files are opened before the change of user: nobody could not create them in
        // the root directory, but can write through descriptors already open.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The exit status tells which step failed: 126 streams or directory, 125 a limit, 124 the
        // user, 127 execve. _exit leaves alone the stdio buffers and exit handlers copied from the
        // test process.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(cwd) != 0)
            ::_exit(126);
        ::close(in);
        ::close(out);
        ::close(err);
        if (memory_limit != 0) {
            const struct rlimit limit = {memory_limit, memory_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        }
        // The captured streams are regular files, so this limit holds for them as well.
        if (file_size_limit != 0) {
            const struct rlimit limit = {file_size_limit, file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
        }
        // The order matters: once setuid has given up root, setgroups and setgid would be refused.
        if (unprivileged &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid_t{65534}) != 0 || ::setuid(uid_t{65534}) != 0))
            ::_exit(124);
        if (process_limit != 0) {
            const struct rlimit limit = {process_limit, process_limit};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(125);
        }
        ::execve(binary, argv.data(), envp.data());
        ::_exit(127);
    }
    return running(this, pid, out_path, err_path);
}

running::running(const sandbox* box, pid_t pid, std::string out_path, std::string err_path)
    : box_(box), pid_(pid), out_path_(std::move(out_path)), err_path_(std::move(err_path)) {}

running::running(running&& other) noexcept
    : box_(other.box_),
      pid_(other.pid_),
      out_path_(std::move(other.out_path_)),
      err_path_(std::move(other.err_path_)) {
    // Marks the source as empty, so that its destructor does not kill the process that now belongs
    // to the new object.
    other.pid_ = -1;
}

// SIGKILL can not be caught, so the blocking waitpid has an end to wait for. It is repeated on
// EINTR, or the child would stay a zombie.
running::~running() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void running::signal(int sig) const {
    // After wait or a move pid_ is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) ::kill(pid_, sig);
}

run_result running::wait(int timeout_ms) {
    run_result result;
    if (pid_ <= 0) {
        ADD_FAILURE() << "wait() on a process that was already collected";
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    bool done = false;
    while (!done) {
        // Polling with WNOHANG, which returns 0 while the child runs, is what makes the deadline
        // possible.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            done = true;
        } else if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid failed: " << std::strerror(errno);
            pid_ = -1;
            return result;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "kelvo did not end within " << timeout_ms << " ms; killed";
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            done = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Once reaped, the number may go to another process, so it is forgotten before anything else
    // happens.
    pid_ = -1;
    // An exit with 3 gives 3 and a death by SIGINT gives 130. A run killed at the deadline
    // normally gives 137, with its output and files still collected.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    result.out = text(read_file(out_path_));
    result.err = text(read_file(err_path_));
    std::error_code ec;
    fs::remove(out_path_, ec);
    fs::remove(err_path_, ec);
    if (box_ != nullptr) result.files = box_->files();
    return result;
}

pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    // Until it is reaped, an ended child keeps its number as a zombie.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace kt
