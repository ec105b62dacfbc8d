/*
 * Turns a song into raw samples by running FluidSynth as a child process on files in the sandbox.
 * The song and an empty configuration are written first, then the program is spawned with its
 * output streams sent to a file, waited for, and its samples and messages read back. Success is
 * judged from the exit status, the samples and the messages together. A counter shared by the
 * whole process keeps the file names of successive renders apart.
 */
#include "support/render.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace kt {

namespace {

// A file that can not be opened reads as empty; render() counts empty samples as a failure.
bytes read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& name, const bytes& data) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("can not write " + name);
}

int render_counter = 0;

// An empty path means that configuring found nothing; any other path was found then but fails the
// access check now.
std::string missing(const std::string& what, const std::string& path, const std::string& package) {
    if (path.empty())
        return what + " was not found when the build was configured: install " + package +
               " (tools/deps.sh does) and configure again";
    return what + " was found at " + path + " when the build was configured, and is no longer there";
}

// An empty configuration file of the box's own, so that no user's or
// system's one takes part.  Reverb and chorus stay on unless asked: they
// are as deterministic as the rest.
std::vector<std::string> render_command(const std::string& config, const std::string& song,
                                        const std::string& output, effects fx) {
    // The first word is both the program's path and its argv[0].
    std::vector<std::string> words = {KELVO_FLUIDSYNTH, "-n", "-i", "-q", "-f", config,
            "-o", "synth.cpu-cores=1", "-o", "synth.device-id=16", "-o", "player.timing-source=sample",
            "-r", "44100", "-F", output, "-T", "raw", "-O", "float"};
    if (fx == effects::off) {
        words.insert(words.end(), {"-R", "0", "-C", "0"});
    }
    words.insert(words.end(), {KELVO_SOUNDFONT, song});
    return words;
}

}  // namespace

std::string synthesizer_missing() {
    const std::string program = KELVO_FLUIDSYNTH;
    const std::string soundfont = KELVO_SOUNDFONT;
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return missing("fluidsynth", program, "fluidsynth");
    if (soundfont.empty() || ::access(soundfont.c_str(), R_OK) != 0)
        return missing("TimGM6mb.sf2", soundfont, "timgm6mb-soundfont");
    return "";
}

bytes render(const sandbox& box, const bytes& song, effects fx) {
    const std::string stem = box.path() + "/render-" + std::to_string(render_counter++);
    const std::string song_file = stem + ".mid";
    const std::string output = stem + ".raw";
    const std::string messages = stem + ".txt";
    const std::string config = box.path() + "/fluidsynth.cfg";
    write_file(song_file, song);
    write_file(config, {});

    std::vector<std::string> words = render_command(config, song_file, output, fx);
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must stay unchanged until the spawn has
    // returned.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // This must follow the opening of 1: descriptor 2 then shares that file and its offset, so
    // neither stream overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (failed != 0) throw std::runtime_error("can not start fluidsynth: " + std::string(std::strerror(failed)));
    int status = 0;
    // A signal may interrupt the wait; without the retry, status would still be 0 and pass for a
    // normal exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bytes samples = read_file(output);
    const std::string said = text(read_file(messages));
    // The files go before the checks, so a throw below leaves none of the three behind. With `ec`,
    // a failed removal does not throw and hide FluidSynth's own messages.
    std::error_code ec;
    for (const std::string& name : {song_file, output, messages}) fs::remove(name, ec);
    // It reports a file it can not read, and still ends with status 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || samples.empty() ||
        said.find("error") != std::string::npos)
        throw std::runtime_error("fluidsynth failed (status " + std::to_string(status) + "): " + said);
    return samples;
}

}  // namespace kt
