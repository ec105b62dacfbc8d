#include "filters/drum_gate.h"

#include <cstdint>

#include "filters/run_context.h"
#include "smf/event_list.h"
#include "smf/log_lines.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

bool is_note_on(const event_node& e) { return kind_of(e.status) == note_on && e.data2 != 0; }
bool is_note(const event_node& e) { return kind_of(e.status) == note_on; }

// Long walks let a pending interrupt in every 128 events.
void count_visit(run_context& ctx, std::uint32_t& visited) {
    if ((++visited & 0x7F) == 0) {
        ctx.diag.poll();
    }
}

// Where a note-off goes: a tick after its note-on, or at the note-on's own
// tick when the two shared one.
std::int32_t note_off_time(const event_node& on, const event_node& next) {
    return next.time != on.time ? on.time + 1 : on.time;
}


}  // namespace

void pair_note_offs(run_context& ctx) {
    std::uint32_t visited = 0;
    // For each note-on, the next note event of its key: the one that a
    // search forward from it would meet.  A note-off that an earlier
    // note-on takes never stands between, so one walk finds them all.
    // By channel too, although a track of pass 1 has only one.
    event_node* waiting[16][128] = {};
    for (event_node* e = ctx.track.events.first(); e != nullptr; e = e->next()) {
        count_visit(ctx, visited);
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
event_node* take_note_off(run_context& ctx, event_node& on) {
    event_list& events = ctx.track.events;
    event_node* next = on.note_off;
    if (next == nullptr) {
        fail_at(on.time, "note-OFF not found.");
    }
    if (next->data2 == 0) {
        next->time = note_off_time(on, *next);
        events.unlink(next);
        return next;
    }
    warn_at(ctx.diag, on.time, "note-ON-ON...revised: step = %ld", static_cast<long>(next->time));
    event_node* off = events.make_node();
    off->time = note_off_time(on, *next);
    off->status = on.status;
    off->data1 = on.data1;
    on.note_off = off;
    return off;
}

}  // namespace

void place_note_offs(run_context& ctx) {
    event_list& events = ctx.track.events;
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
        count_visit(ctx, visited);
        if (!is_note_on(*n)) {
            continue;
        }
        // The note-on keeps the note-off until it is on the list again, so
        // an interrupt in between frees it with the list.
        event_node* off = take_note_off(ctx, *n);
        n->note_off = off;
        if (off->time == n->time) {
            events.insert_before(n->next(), off);
        } else {
            if (!boundary_known || boundary_tick != n->time) {
                boundary = n->next();
                while (boundary != nullptr && boundary->time < off->time) {
                    count_visit(ctx, visited);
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

}  // namespace filters
