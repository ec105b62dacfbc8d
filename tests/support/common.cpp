/*
 * Supplies small songs, chunks and strings for tests, some as literal bytes and some through the
 * song builder. The item lists are inputs to that builder, while the chunk helpers lay out the
 * same structures by hand. The functions keep no state between calls, so each result depends on
 * its arguments, or on the file system in the case of the directory probe.
 */
#include "support/common.h"

#include <fcntl.h>
#include <unistd.h>

namespace kt {

words concat(words a, const words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes header_chunk(std::uint16_t tracks, std::uint16_t division) {
    return {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01,
            static_cast<std::uint8_t>(tracks >> 8), static_cast<std::uint8_t>(tracks),
            static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)};
}

// The length field is big-endian and counts the data alone: 11 bytes of data give 00 00 00 0B and
// a chunk of 19 bytes.
bytes track_chunk(const bytes& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    return as_bytes("MTrk") + bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)} +
           data;
}

std::vector<item> note_items() {
    return {delta(0), on(0, 60, 100), delta(10), rs(60, 0), delta(0), eot()};
}

bytes note_track() {
    return track_chunk({0x00, 0x90, 0x3C, 0x64, 0x0A, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
}

std::vector<item> first_track() {
    return {delta(0), on(0, 60, 100), delta(480), rs(60, 0), delta(0), eot()};
}

std::vector<item> second_track() {
    return {delta(0), on(1, 64, 90), delta(240), rs(64, 0), delta(0), eot()};
}

bytes two_track_song() { return smf(1, 480).track(first_track()).track(second_track()).bytes(); }

bytes song_with_empty_track() { return smf(1, 480).track(first_track()).track({delta(0), eot()}).bytes(); }

bytes song_without_empty_track() { return smf(1, 480).track(first_track()).bytes(); }

std::string fill_in_box(std::string text, const std::string& box) {
    // The search resumes behind the inserted path, so a path that itself contains the placeholder
    // is not expanded again and the loop ends.
    for (auto at = text.find("<box>"); at != std::string::npos; at = text.find("<box>", at + box.size()))
        text.replace(at, 5, box);
    return text;
}

bool offers_unnamed_files(const std::string& dir) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
#else
    (void)dir;
    return false;
#endif
}

bytes hundred_note_song() {
    std::vector<item> notes;
    for (int i = 0; i < 100; ++i) {
        notes.push_back(delta(10));
        // Velocities 100 and 0 alternate on one key, so each sounding note is closed 10 ticks
        // later.
        notes.push_back(on(0, 60, i % 2 == 0 ? 100 : 0));
    }
    notes.push_back(delta(0));
    notes.push_back(eot());
    return smf(1, 480).track(notes).bytes();
}

}  // namespace kt
