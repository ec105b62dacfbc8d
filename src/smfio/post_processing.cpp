#include "smfio/post_processing.h"

#include <cstdint>

#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/run_state.h"
#include "platform/interrupt.h"
#include "smfio/census.h"
#include "smfio/event_list.h"
#include "smfio/log_lines.h"
#include "smfio/midi.h"
#include "smfio/time_maps.h"

namespace smfio {

namespace {

constexpr std::int16_t drum_channel = 9;

bool is_note_on(const event_node& e) { return kind_of(e.status) == note_on && e.data2 != 0; }
bool is_note(const event_node& e) { return kind_of(e.status) == note_on; }

// Long walks let a pending interrupt in every 128 events.
void count_visit(std::uint32_t& visited) {
    if ((++visited & 0x7F) == 0) {
        platform::poll_keyboard();
    }
}

// Where a note-off goes: a tick after its note-on, or at the note-on's own
// tick when the two shared one.
std::int32_t note_off_time(const event_node& on, const event_node& next) {
    return next.time != on.time ? on.time + 1 : on.time;
}

// A track without notes may still set up a channel that another track
// plays: its program, volume or kit are heard.
bool track_is_empty_for_et() {
    const auto level = kelvo::options.Et;
    const bool sets_up_a_played_channel = track.track_channel != -1 && census.has_note[track.track_channel];
    return !track.track_has_note && !sets_up_a_played_channel &&
           (level == 1 || (level == 2 && !track.track_has_exclusive));
}

}  // namespace

void pair_note_offs() {
    std::uint32_t visited = 0;
    // For each note-on, the next note event of its key: the one that a
    // search forward from it would meet.  A note-off that an earlier
    // note-on takes never stands between, so one walk finds them all.
    // By channel too, although a track of pass 1 has only one.
    event_node* waiting[16][128] = {};
    for (event_node* e = track.events.first(); e != nullptr; e = e->next()) {
        count_visit(visited);
        if (!is_note(*e)) {
            continue;
        }
        event_node*& slot = waiting[channel_of(e->status)][e->data1];
        if (slot != nullptr) {
            slot->note_off = e;
        }
        slot = is_note_on(*e) ? e : nullptr;
    }
}

namespace {

// The note-off of a note-on, off the list: its own, moved to its time, or a
// new one when the key is struck again first.  The note-ons come in list
// order, so the warnings and the fatal error do too.
event_node* take_note_off(event_node& on) {
    event_list& events = track.events;
    event_node* next = on.note_off;
    if (next == nullptr) {
        kelvo::fatal_exit(2, "%10ld: error: note-OFF not found.\n", static_cast<long>(on.time));
    }
    if (next->data2 == 0) {
        next->time = note_off_time(on, *next);
        events.unlink(next);
        return next;
    }
    kelvo::warning_print("%10ld: warning: note-ON-ON...revised: step = %ld\n", static_cast<long>(on.time),
                         static_cast<long>(next->time));
    event_node* off = events.make_node();
    off->time = note_off_time(on, *next);
    off->status = on.status;
    off->data1 = on.data1;
    on.note_off = off;
    return off;
}

}  // namespace

void place_note_offs() {
    event_list& events = track.events;
    std::uint32_t visited = 0;
    // Each note-off goes before the first event after its note-on at its own
    // tick or later.  Taking it off and putting it back in one walk gives
    // the same list as taking all off first: a note-off still waiting for
    // its turn lies at or after the place found, and leaves it later.
    //
    // The note-offs a tick after the note-ons of one tick all go before the
    // first event of a later tick, each in front of the one placed before
    // it; `boundary` is that place (null: the end of the list) for the tick
    // `boundary_tick`, found once.
    event_node* boundary = nullptr;
    bool boundary_known = false;
    std::int32_t boundary_tick = 0;
    for (event_node* n = events.first(); n != nullptr; n = n->next()) {
        count_visit(visited);
        if (!is_note_on(*n)) {
            continue;
        }
        // The note-on keeps the note-off until it is on the list again, so
        // an interrupt in between frees it with the list.
        event_node* off = take_note_off(*n);
        n->note_off = off;
        if (off->time == n->time) {
            events.insert_before(n->next(), off);
        } else {
            if (!boundary_known || boundary_tick != n->time) {
                boundary = n->next();
                while (boundary != nullptr && boundary->time < off->time) {
                    count_visit(visited);
                    boundary = boundary->next();
                }
                boundary_known = true;
                boundary_tick = n->time;
            }
            events.insert_before(boundary, off);
            boundary = off;
        }
        n->note_off = nullptr;
    }
}

void finish_track() {
    if (kelvo::run.current_track == 1) {
        locate_measures();
    } else if (track_is_empty_for_et()) {
        track.events.clear();
    }
    if (track.track_channel == drum_channel && kelvo::options.Rg != 0) {
        log_track("reduce gate-time in this track\n");
        pair_note_offs();
        place_note_offs();
    }
}

}  // namespace smfio
