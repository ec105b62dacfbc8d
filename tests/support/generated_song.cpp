/*
 * Makes large Standard MIDI Files and sizes them so that one run of the program lasts about a
 * requested time. Songs come either from a separate generator process, whose output file is read
 * back, or from a single track built in memory. To hit a duration, a song of 1 MiB is run and
 * timed first, and its size is then scaled in proportion. Finished songs stay in function-local
 * maps, so a repeated request returns a copy without spawning or timing anything.
 */
#include "support/generated_song.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

extern char** environ;

namespace kt {

bytes generated_song(std::size_t size, int tracks) {
    static std::map<std::pair<std::size_t, int>, bytes> made;
    const auto key = std::make_pair(size, tracks);
    if (const auto found = made.find(key); found != made.end()) return found->second;

    sandbox box;
    const std::string file = box.path() + "/song.mid";
    std::vector<std::string> words = {KELVO_GEN_LARGE_SMF, file, std::to_string(size), std::to_string(tracks)};
    std::vector<char*> argv;
    // The pointers go into the strings of `words`, so that vector must stay unchanged until the
    // spawn.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, KELVO_GEN_LARGE_SMF, nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("can not start " + std::string(KELVO_GEN_LARGE_SMF));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the song generator failed");
    std::ifstream in(file, std::ios::binary);
    bytes song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return made.emplace(key, std::move(song)).first->second;
}

bytes song_of_run_time(double seconds) {
    static std::map<double, bytes> made;
    if (const auto found = made.find(seconds); found != made.end()) return found->second;
    constexpr std::size_t probe = 1 << 20;
    sandbox box;
    box.write("song.mid", generated_song(probe, 16));
    const auto start = std::chrono::steady_clock::now();
    const run_result r = box.run({"-Gb", "song.mid"}, {{"TMP", box.path()}});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.status != 0) throw std::runtime_error("kelvo failed on a generated song: " + r.out);
    // Run time is taken as proportional to size: 2 s wanted and 0.5 s measured give 4 MiB. The
    // floor of 1 ms keeps the divisor above zero.
    const auto size = static_cast<std::size_t>(static_cast<double>(probe) * seconds / std::max(took, 1e-3));
    return made.emplace(seconds, generated_song(std::clamp<std::size_t>(size, 128 << 10, 16 << 20), 16))
        .first->second;
}

namespace {

bytes one_track_song(std::size_t size) {
    // The opening note-on sets the running status 0x90, which lets the loop below leave the status
    // byte out.
    bytes events = {0x00, 0x90, 0x3C, 0x64};
    events.reserve(size + 16);
    for (std::size_t i = 0; events.size() < size; ++i) {
        const auto key = static_cast<std::uint8_t>(0x30 + i % 24);
        // After 10 ticks velocity 0 ends the key, then the key sounds again at once.
        events.insert(events.end(), {0x0A, key, 0x00, 0x00, key, 0x64});
        // The controller event replaces the running status, so 0x90 is written again before the
        // next pass. A pass adds at most 14 bytes, which the 16 spare bytes reserved above cover.
        if (i % 8 == 0) events.insert(events.end(), {0x00, 0xB0, 0x07, static_cast<std::uint8_t>(0x40 + i % 32), 0x00, 0x90, key, 0x00});
    }
    return smf(1, 480).track({raw(events), delta(0), eot()}).bytes();
}

}  // namespace

bytes one_track_song_of_run_time(double seconds) {
    static std::map<double, bytes> made;
    if (const auto found = made.find(seconds); found != made.end()) return found->second;
    constexpr std::size_t probe = 1 << 20;
    sandbox box;
    // The probe has the same make-up as the final song, so its time per byte carries over.
    box.write("song.mid", one_track_song(probe));
    const auto start = std::chrono::steady_clock::now();
    const run_result r = box.run({"-Gb", "song.mid"}, {{"TMP", box.path()}});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.status != 0) throw std::runtime_error("kelvo failed on a one-track song: " + r.out);
    const auto size = static_cast<std::size_t>(static_cast<double>(probe) * seconds / std::max(took, 1e-3));
    return made.emplace(seconds, one_track_song(std::clamp<std::size_t>(size, 128 << 10, 16 << 20))).first->second;
}

}  // namespace kt
