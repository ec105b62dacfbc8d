#include "filters/drum_gate.h"

#include <cstdint>
#include <deque>
#include <vector>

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
    // search forward from it would meet, as an index in the note-on's ref.
    // By channel too, although a track of pass 1 has only one.
    event_list& events = ctx.track.events;
    event_index waiting[16][128] = {};
    for (event_node* e = events.first(); e != nullptr; e = e->next()) {
        count_visit(ctx, visited);
        if (!is_note(*e)) {
            continue;
        }
        event_index& slot = waiting[channel_of(e->status)][e->data1];
        const event_index here = events.index_of(e);
        if (slot != 0) {
            events.at(slot)->ref = here;
        }
        e->ref = 0;
        slot = is_note_on(*e) ? here : 0;
    }
}

void place_note_offs(run_context& ctx) {
    event_list& events = ctx.track.events;
    std::uint32_t visited = 0;
    // One walk in list order rebuilds the track in place (so the warnings
    // and the fatal error come in that order too).  A note-on's own
    // note-off (a note-on of velocity 0), still unread ahead of it, is
    // marked in `spare` and taken off when the walk reaches it; a key
    // struck again first gets a new one.  Either way the note-off has the
    // note-on's status and key.  It follows its note-on at once when they
    // share a tick; the note-offs a tick after the note-ons of one tick go
    // before the first event of a later tick, each in front of the one
    // placed before it.  What is written goes to the slots already read;
    // what finds none free yet (a note-off placed before the one it
    // replaces is read, a new one) waits in `ahead`, in order.
    std::vector<event_node>& records = events.records();
    const std::size_t end = records.size() - 1;  // the closing sentinel
    std::deque<event_node> ahead;
    std::size_t w = 1;
    std::size_t r = 1;
    const auto emit = [&](const event_node& e) {
        if (ahead.empty() && w <= r) {
            records[w++] = e;
        } else {
            ahead.push_back(e);
        }
    };
    std::vector<event_node> waiting;
    std::int32_t waiting_time = 0;
    const auto flush = [&] {
        for (auto e = waiting.rbegin(); e != waiting.rend(); ++e) emit(*e);
        waiting.clear();
    };
    for (; r != end; ++r) {
        count_visit(ctx, visited);
        event_node kept = records[r];
        while (!ahead.empty() && w <= r) {
            records[w++] = ahead.front();
            ahead.pop_front();
        }
        if (kept.spare != 0) {
            continue;
        }
        if (!waiting.empty() && kept.time >= waiting_time) {
            flush();
        }
        if (!is_note_on(kept)) {
            emit(kept);
            continue;
        }
        if (kept.ref == 0) {
            fail_at(kept.time, "note-OFF not found.");
        }
        event_node& next = records[kept.ref];
        if (next.data2 == 0) {
            next.spare = 1;
        } else {
            warn_at(ctx.diag, kept.time, "note-ON-ON...revised: step = %ld", static_cast<long>(next.time));
        }
        event_node off;
        off.time = note_off_time(kept, next);
        off.status = kept.status;
        off.data1 = kept.data1;
        kept.ref = 0;
        emit(kept);
        if (off.time == kept.time) {
            emit(off);
        } else {
            waiting.push_back(off);
            waiting_time = off.time;
        }
    }
    // The end: every slot is free now.
    flush();
    records.resize(w);
    records.insert(records.end(), ahead.begin(), ahead.end());
    records.emplace_back();
}

}  // namespace filters
