/*
 * Builds small songs from builder items and fills a path into expected texts. Each note is ended
 * by two raw data bytes, which rely on the running status of the note-on before them.
 */
#include "support/cli_common.h"

namespace kt {

std::vector<item> first_track() {
    return {delta(0), on(0, 60, 100), delta(480), raw({60, 0}), delta(0), eot()};
}

std::vector<item> second_track() {
    return {delta(0), on(1, 64, 90), delta(240), raw({64, 0}), delta(0), eot()};
}

bytes two_track_song() { return smf(1, 480).track(first_track()).track(second_track()).bytes(); }

bytes song_with_empty_track() { return smf(1, 480).track(first_track()).track({delta(0), eot()}).bytes(); }

bytes song_without_empty_track() { return smf(1, 480).track(first_track()).bytes(); }

std::string fill_in_box(std::string text, const std::string& box) {
    // Searching on after the inserted path keeps a path that itself contains the placeholder from
    // looping forever.
    for (auto at = text.find("<box>"); at != std::string::npos; at = text.find("<box>", at + box.size()))
        text.replace(at, 5, box);
    return text;
}

}  // namespace kt
