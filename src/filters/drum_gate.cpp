#include "filters/drum_gate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "filters/run_context.h"
#include "smf/event_list.h"
#include "smf/log_lines.h"
#include "smf/midi.h"
#include "smf/record_words.h"

namespace filters {

using namespace smf;

namespace {

// What the pairing leaves in `spare` for the placing: on a note-off that
// is a note-on's own, that it goes; on a note-on, how its next note event
// of its key stands.  0 on every other record, as the walks find it.
constexpr std::uint8_t taken_off = 1;
constexpr std::uint8_t next_at_same_tick = 2;
constexpr std::uint8_t struck_again = 4;

// Long walks let a pending interrupt in every 128 events.
void count_visit(run_context& ctx, std::uint32_t& visited) {
    if ((++visited & 0x7F) == 0) {
        ctx.diag.poll();
    }
}

// The records that find no free slot yet, in order: a ring in the list's
// spare vector (kept from track to track), doubled when full.
class record_queue {
public:
    explicit record_queue(std::vector<event_node>& storage) : slots_(storage) {
        if (slots_.size() < first_size || (slots_.size() & (slots_.size() - 1)) != 0) {
            slots_.assign(first_size, event_node{});
        }
        mask_ = slots_.size() - 1;
    }
    bool empty() const { return count_ == 0; }
    void push(const event_node& e) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) & mask_] = e;
        ++count_;
    }
    const event_node& pop() {
        const event_node& e = slots_[head_];
        head_ = (head_ + 1) & mask_;
        --count_;
        return e;
    }
    // What is left, in order, at the end of `records`.
    void append_to(std::vector<event_node>& records) {
        while (count_ != 0) records.push_back(pop());
    }

private:
    static constexpr std::size_t first_size = 64;

    void grow() {
        std::vector<event_node> larger(slots_.size() * 2);
        for (std::size_t i = 0; i != count_; ++i) larger[i] = slots_[(head_ + i) & mask_];
        slots_.swap(larger);
        head_ = 0;
        mask_ = slots_.size() - 1;
    }

    std::vector<event_node>& slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
};


// Where a walk that rebuilds a list in place stands: what is written goes
// to the slots already read.  Each record written beyond those (a new
// note-off, a note-off placed before the one it replaces is read) puts the
// writing one further ahead.  The rare turns (no slot free) take and give
// it by value, so that the walk keeps it in registers.
struct rebuild_state {
    event_node* records;
    std::size_t read;     // the record under the walk; its slot is free
    std::size_t written;  // the next slot written
    std::size_t end;      // the closing sentinel
    // The record at index i before the walk lies at i + shift when unread.
    std::size_t shift;
    bool late;  // records wait in the queue
};

// The fewest records a gap opens at once; each gap is at least as large as
// the ones before it together, so that the rest of a track moves a few
// times at most.
constexpr std::size_t min_gap = 1024;

// No slot is free for `e`: the unread rest moves up by a gap while the
// vector has room for it; past that, `e` waits in the queue.
[[gnu::noinline]] rebuild_state emit_late(rebuild_state s, const event_node e, std::vector<event_node>& records,
                                          record_queue& ahead) {
    const std::size_t room = records.capacity() - records.size();
    if (s.late || room < min_gap) {
        ahead.push(e);
        s.late = true;
        return s;
    }
    const std::size_t gap = std::min(room, std::max(min_gap, s.shift));
    records.insert(records.begin() + static_cast<std::ptrdiff_t>(s.read + 1), gap, event_node{});
    s.records = records.data();
    s.shift += gap;
    s.end += gap;
    s.read += gap;
    s.records[s.written++] = e;
    return s;
}

// The waiting records go to the slots read since.
[[gnu::noinline]] rebuild_state catch_up(rebuild_state s, record_queue& ahead) {
    while (!ahead.empty() && s.written <= s.read) {
        s.records[s.written++] = ahead.pop();
    }
    s.late = !ahead.empty();
    return s;
}

}  // namespace

void pair_note_offs(run_context& ctx) {
    // For each note-on, the next note event of its key: the one that a
    // search forward from it would meet, as an index in the note-on's ref,
    // and how it stands in its spare; a note-off met so is marked to go.
    // By channel too, although a track of pass 1 has only one.  A key with
    // no note-on waiting names the opening sentinel, which takes the link
    // in its stead (and is cleared at the end): the walk need not ask.
    std::vector<event_node>& records = ctx.track.events.records();
    const std::size_t end = records.size() - 1;  // the closing sentinel
    event_index waiting[16][128] = {};
    for (std::size_t from = 1; from != end;) {
        // A pending interrupt gets in every 128 events.
        if (from != 1) {
            ctx.diag.poll();
        }
        const std::size_t to = from + std::min<std::size_t>(128, end - from);
        for (std::size_t i = from; i != to; ++i) {
            event_node& e = records[i];
            if (kind_of(e.status) != note_on) {
                continue;
            }
            event_index& slot = waiting[channel_of(e.status)][e.data1];
            const auto here = static_cast<event_index>(i);
            // Arithmetic rather than branches: which way each goes follows
            // the music.
            const auto sounds = static_cast<std::uint32_t>(e.data2 != 0);
            event_node& on = records[slot];
            on.ref = here;
            on.spare = static_cast<std::uint8_t>(static_cast<std::uint32_t>(e.time == on.time) * next_at_same_tick |
                                                 sounds * struck_again);
            e.ref = 0;
            e.spare = static_cast<std::uint8_t>(static_cast<std::uint32_t>(slot != 0) & (sounds ^ 1u) & taken_off);
            slot = here & (0u - sounds);
        }
        from = to;
    }
    records[0] = event_node{};
}

void place_note_offs(run_context& ctx) {
    std::uint32_t visited = 0;
    // One walk in list order rebuilds the track in place (so the warnings
    // and the fatal error come in that order too).  A note-on's own
    // note-off (a note-on of velocity 0), still unread ahead of it, is
    // taken off when the walk reaches it (the pairing marked it); a key
    // struck again first gets a new one.  Either way the note-off has the
    // note-on's status and key.  It follows its note-on at once when they
    // share a tick; the note-offs a tick after the note-ons of one tick go
    // before the first event of a later tick, each in front of the one
    // placed before it.
    event_list& events = ctx.track.events;
    std::vector<event_node>& records = events.records();
    record_queue ahead(events.spare());
    // The walk's position in locals of their own, never addressed, so
    // that they stay in registers; the rare turns get and give them back.
    event_node* rec = records.data();
    std::size_t r = 1;
    std::size_t w = 1;
    std::size_t end = records.size() - 1;
    std::size_t shift = 0;
    bool late = false;
    const auto resume = [&](const rebuild_state t) {
        rec = t.records;
        r = t.read;
        w = t.written;
        end = t.end;
        shift = t.shift;
        late = t.late;
    };
    // A record written as its two words where it goes: put together field
    // by field and then copied whole, it would wait for its bytes.
    const auto emit_words = [&](std::uint64_t head, std::uint32_t ref) {
        if (!late && w <= r) [[likely]] {
            store_words(rec + w++, head, ref);
        } else {
            resume(emit_late({rec, r, w, end, shift, late}, as_record(head, ref), records, ahead));
        }
    };
    // The note-offs of a tick's note-ons, for the first event of a later
    // tick.
    std::vector<event_node> waiting_store(16);
    event_node* waiting = waiting_store.data();
    std::size_t waiting_count = 0;
    // The first tick they wait for; none while none waits.
    std::int32_t waiting_time = std::numeric_limits<std::int32_t>::max();
    const auto flush = [&] {
        while (waiting_count != 0) {
            const record_words off = load_words(waiting + --waiting_count);
            emit_words(off.head, off.ref);
        }
        waiting_time = std::numeric_limits<std::int32_t>::max();
    };
    for (; r != end; ++r) {
        count_visit(ctx, visited);
        // Read whole before a record written may take its slot.
        const record_words k = load_words(rec + r);
        if (late) [[unlikely]] {
            resume(catch_up({rec, r, w, end, shift, late}, ahead));
        }
        const auto spare = static_cast<std::uint8_t>(k.head >> spare_at);
        if (spare == taken_off) {
            continue;
        }
        const auto time = static_cast<std::int32_t>(static_cast<std::uint32_t>(k.head >> time_at));
        if (time >= waiting_time) {
            flush();
        }
        const bool is_note = kind_of(static_cast<std::uint8_t>(k.head >> status_at)) == note_on;
        if (!is_note || (k.head & data2_bits) == 0) {
            // A note-off that no note-on claimed would end a note no longer
            // sounding, or one struck again before it.
            if (is_note) [[unlikely]] {
                log_event(ctx.diag, time, "remove note-OFF without note-ON\n");
                ++ctx.changes.stray_note_offs;
                continue;
            }
            emit_words(k.head, k.ref);
            continue;
        }
        if (k.ref == 0) [[unlikely]] {
            // Never released: a drum note needs no more than a tick.
            warn_at<defect::note_off_not_found>(ctx.diag, time);
        } else if ((spare & struck_again) != 0) {
            warn_at_value(ctx.diag, defect::note_on_on, time, rec[k.ref + shift].time);
        }
        // The note-on goes out with its links cleared, and its note-off a
        // tick after it, or at its own tick when the two shared one (or
        // when no later tick is in range: a song must read back).
        emit_words(k.head & ~spare_bits, 0);
        const std::uint64_t off = k.head & ~(spare_bits | data2_bits);
        if ((spare & next_at_same_tick) != 0 || time == smf::latest_time) {
            emit_words(off, 0);
        } else {
            if (waiting_count == waiting_store.size()) [[unlikely]] {
                waiting_store.resize(waiting_count * 2);
                waiting = waiting_store.data();
            }
            store_words(waiting + waiting_count++, off + (std::uint64_t{1} << time_at), 0);
            waiting_time = time + 1;
        }
    }
    // The end: every slot is free now.
    flush();
    records.resize(w);
    ahead.append_to(records);
    records.emplace_back();
}

}  // namespace filters
