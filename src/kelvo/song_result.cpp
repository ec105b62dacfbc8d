/*
 * Copies the core's counts and messages into a song, and when the status is not 0 adds a message
 * and a hint for the refusal.
 */
#include "kelvo/song_result.h"

#include <string>

#include "kelvo/collection_text.h"
#include "kelvo/hints.h"

namespace kelvo {

void take_result(song& s, const filters::clean_result& result, const filters::settings& opt) {
    s.events_in = result.events_in;
    s.events_out = result.events_out;
    s.changes = result.changes;
    s.repairs = result.repairs;
    s.warnings = items_of(result.messages);
    if (result.status != 0) {
        // The defect that ended the run is the last of the messages.
        if (result.error == smf::defect::none || s.warnings.empty()) {
            s.message = "error: refused.";
        } else {
            // Moved out of the warnings, so that it is not told twice: of three messages, two stay
            // warnings.
            s.message = s.warnings.back();
            s.warnings.pop_back();
        }
        if (!result.where.empty()) {
            s.message += " (" + result.where + ")";
        }
        s.hint = std::string(result.no_song ? not_midi_hint : hint_for(result.error, opt));
    }
}

}  // namespace kelvo
