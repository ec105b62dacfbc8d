#include "filters/lead_in.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "filters/exclusive_filter.h"
#include "filters/run_context.h"
#include "smf/event_list.h"
#include "smf/header.h"
#include "smf/log_lines.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

// A continuation is an F7 packet that goes on with an exclusive begun
// before it (a GS Reset among them): it goes out with that exclusive, whose
// bytes and time on the line it counts in.
enum kind : std::uint8_t { plain_meta, tempo_meta, signature_meta, message, exclusive, gs_reset, continuation };

bool is_meta(std::uint8_t k) { return k <= signature_meta; }
// -Ec puts these on the new bar line rather than one tick before it.
bool is_grid(std::uint8_t k) { return k == tempo_meta || k == signature_meta; }

std::uint8_t kind_of_event(const event_list& events, const event_node& e, std::uint32_t& value) {
    value = 0;
    if (e.status == meta_status) {
        const data_view data = events.data(e);
        if (e.data1 == tempo_change && data.length == 3) {
            value = (std::uint32_t{data.bytes[0]} << 16) | (std::uint32_t{data.bytes[1]} << 8) | data.bytes[2];
            return tempo_meta;
        }
        return e.data1 == time_signature ? signature_meta : plain_meta;
    }
    if (e.status == exclusive_status || e.status == f7_packet_status) {
        const data_view data = events.data(e);
        // An exclusive goes out as F0 and its data; a packet as its data.
        value = data.length + (e.status == exclusive_status ? 1 : 0);
        if (is_gs_reset(events, e)) {
            return gs_reset;
        }
        // Only a whole exclusive asks the module for time.
        return data.length != 0 && data.bytes[data.length - 1] == 0xF7 ? exclusive : message;
    }
    value = 1 + static_cast<std::uint32_t>(data_byte_count(e.status));
    return message;
}

// Real time along a song's ticks, the tempo changes entered in the order a
// player meets them; in microseconds.
class song_clock {
public:
    explicit song_clock(std::int32_t division) : division_(division) {}

    std::int64_t usec_at(std::int32_t tick) const {
        return start_usec_ + (std::int64_t{tick} - start_tick_) * tempo_ / division_;
    }
    // The first tick from `earliest` on whose time is `usec` or later.
    std::int32_t tick_at(std::int64_t usec, std::int32_t earliest) const {
        if (usec_at(earliest) >= usec) {
            return earliest;
        }
        const long double ticks =
            static_cast<long double>(usec - start_usec_) * division_ / static_cast<long double>(tempo_);
        std::int64_t t = start_tick_ + static_cast<std::int64_t>(std::ceil(ticks));
        t = std::clamp<std::int64_t>(t, earliest, std::int64_t{latest_time} + 1);
        while (t > earliest && usec_at(static_cast<std::int32_t>(t - 1)) >= usec) {
            --t;
        }
        while (t <= latest_time && usec_at(static_cast<std::int32_t>(t)) < usec) {
            ++t;
        }
        // Past the latest time: the plan is given up.
        return static_cast<std::int32_t>(t);
    }
    void change_tempo(std::int32_t tick, std::uint32_t usec_per_quarter) {
        start_usec_ = usec_at(tick);
        start_tick_ = tick;
        tempo_ = std::max<std::int64_t>(usec_per_quarter, 1);
    }
    std::int64_t tempo() const { return tempo_; }

private:
    std::int64_t division_;
    std::int64_t start_tick_ = 0;
    std::int64_t start_usec_ = 0;
    std::int64_t tempo_ = 500000;
};

bool before_in_track_order(const lead_in_event& a, const lead_in_event& b) {
    return a.track != b.track ? a.track < b.track : a.order < b.order;
}

// -Ec: the events of the second measure go to the last tick of the first,
// the tempo changes and time signatures among them to the bar line behind
// the rest, and later ones a measure earlier; as cut_second_measure does.
void cut_like_the_measure_cut(run_context& ctx, std::vector<lead_in_event>& events) {
    const std::int32_t start = ctx.song.measure2_start;
    const std::int32_t end = ctx.song.measure3_start;
    auto track_begin = events.begin();
    while (track_begin != events.end()) {
        auto track_end = track_begin;
        while (track_end != events.end() && track_end->track == track_begin->track) {
            ++track_end;
        }
        auto cut_begin = track_begin;
        while (cut_begin != track_end && cut_begin->time < start) {
            ++cut_begin;
        }
        auto cut_end = cut_begin;
        while (cut_end != track_end && cut_end->time < end) {
            ++cut_end;
        }
        const auto grid_begin =
            std::stable_partition(cut_begin, cut_end, [](const lead_in_event& e) { return !is_grid(e.kind); });
        for (auto e = cut_begin; e != cut_end; ++e) {
            e->time = e < grid_begin ? start - 1 : start;
        }
        for (auto e = cut_end; e != track_end; ++e) {
            e->time -= end - start;
        }
        std::uint32_t order = 0;
        for (auto e = track_begin; e != track_end; ++e) {
            e->order = order++;
        }
        track_begin = track_end;
    }
}

std::int32_t cut_time(const run_context& ctx, std::int32_t t) {
    const std::int32_t start = ctx.song.measure2_start;
    const std::int32_t end = ctx.song.measure3_start;
    return t < start ? t : t < end ? start - 1 : t - (end - start);
}

// The order in which a player sends them: by tick, then by track, then as
// they stand in the track.
std::vector<std::uint32_t> player_order(const std::vector<lead_in_event>& events) {
    std::vector<std::uint32_t> order(events.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&events](std::uint32_t a, std::uint32_t b) {
        const lead_in_event& x = events[a];
        const lead_in_event& y = events[b];
        return x.time != y.time ? x.time < y.time : before_in_track_order(x, y);
    });
    return order;
}

// --reset-room: when the next message after the first GS Reset comes
// sooner than asked, it and everything after it move later by the ticks
// missing at the tempo in force there.  The meta events between the two
// stay: nothing is sent for them.
void make_reset_room(run_context& ctx, std::vector<lead_in_event>& events, const std::vector<std::uint32_t>& order) {
    lead_in_state& lead = ctx.song.lead_in;
    song_clock clock(ctx.header.division);
    std::size_t at = 0;
    while (at < order.size() && events[order[at]].kind != gs_reset) {
        const lead_in_event& e = events[order[at]];
        if (e.kind == tempo_meta) {
            clock.change_tempo(e.time, e.value);
        }
        ++at;
    }
    if (at == order.size()) {
        return;
    }
    const lead_in_event& reset = events[order[at]];
    const std::int64_t reset_usec = clock.usec_at(reset.time);
    std::size_t next = at + 1;
    for (; next < order.size() && (is_meta(events[order[next]].kind) || events[order[next]].kind == continuation);
         ++next) {
        const lead_in_event& e = events[order[next]];
        if (e.kind == tempo_meta) {
            clock.change_tempo(e.time, e.value);
        }
    }
    // Without a message between them, the next one is the first note.
    const std::int32_t next_time = next < order.size() ? events[order[next]].time : lead.lead_end;
    const std::int64_t wanted = std::int64_t{ctx.opt.reset_room} * 1000;
    const std::int64_t missing = wanted - (clock.usec_at(next_time) - reset_usec);
    if (missing <= 0) {
        return;
    }
    const std::int64_t ticks = clock.tick_at(clock.usec_at(next_time) + missing, next_time) - std::int64_t{next_time};
    lead.room_track = reset.track;
    lead.room_time = next_time;
    lead.room_ticks = static_cast<std::int32_t>(ticks);
    lead.room_usec = ticks * clock.tempo() / ctx.header.division;
    for (std::size_t i = next; i < order.size(); ++i) {
        lead_in_event& e = events[order[i]];
        if (!e.leading) {
            e.roomed += lead.room_ticks;
        }
    }
    lead.shift += lead.room_ticks;
    ++ctx.changes.reset_room;
}

// --pace: each message waits until the line has sent the one before and,
// after an exclusive, the module has had its time; what waits keeps the
// player's order.  Returns where the first note now stands.
std::int32_t pace(run_context& ctx, std::vector<lead_in_event>& events, const std::vector<std::uint32_t>& order,
                  std::int32_t note_time) {
    const lead_in_state& lead = ctx.song.lead_in;
    const std::int64_t reset_gap =
        (ctx.opt.reset_room != 0 ? std::int64_t{ctx.opt.reset_room} : reset_room_default) * 1000;
    song_clock clock(ctx.header.division);
    std::int64_t line_free = 0;
    std::int32_t previous_time = 0;
    std::uint16_t previous_track = 0;
    // The first tick an event of `track` may take and still come after the
    // one before it in the player's order.
    const auto earliest = [&](std::int32_t wanted, std::uint16_t track) {
        return std::max(wanted, previous_time + (track < previous_track ? 1 : 0));
    };
    // Where the exclusive under way went: its packets follow it at once.
    std::int32_t head_moved = 0;
    for (const std::uint32_t i : order) {
        lead_in_event& e = events[i];
        if (e.kind == continuation) {
            const std::int32_t t = std::max(earliest(e.roomed, e.track), head_moved);
            e.moved = t;
            if (t != e.roomed) {
                ++ctx.changes.paced;
            }
            previous_time = t;
            previous_track = e.track;
            continue;
        }
        if (e.leading) {
            // First in the player's order at tick 0 when it is the tempo.
            if (e.kind == tempo_meta) {
                clock.change_tempo(0, e.value);
            }
            continue;
        }
        std::int32_t t = earliest(e.roomed, e.track);
        if (!is_meta(e.kind)) {
            t = clock.tick_at(line_free, t);
            const std::int64_t start = clock.usec_at(t);
            line_free = start + std::int64_t{e.value} * usec_per_line_byte + (e.kind == exclusive ? exclusive_gap_usec : 0);
            // The reset's room counts from its start, as --reset-room's does.
            if (e.kind == gs_reset) {
                line_free = std::max(line_free, start + reset_gap);
            }
            head_moved = t;
        } else if (e.kind == tempo_meta) {
            clock.change_tempo(t, e.value);
        }
        e.moved = t;
        if (t != e.roomed) {
            ++ctx.changes.paced;
        }
        previous_time = t;
        previous_track = e.track;
    }
    return clock.tick_at(line_free, earliest(note_time, lead.note_track));
}

// The first note's time in microseconds, the lead-in's tempo changes at
// their times `time` or `moved`.
std::int64_t note_usec(const run_context& ctx, const std::vector<lead_in_event>& events,
                       const std::vector<std::uint32_t>& order, std::int32_t lead_in_event::*time,
                       std::int32_t note_time) {
    song_clock clock(ctx.header.division);
    for (const std::uint32_t i : order) {
        if (events[i].kind == tempo_meta) {
            clock.change_tempo(events[i].*time, events[i].value);
        }
    }
    return clock.usec_at(note_time);
}

}  // namespace

void note_lead_in(run_context& ctx) {
    lead_in_state& lead = ctx.song.lead_in;
    const event_list& events = ctx.track.events;
    const auto track = static_cast<std::uint16_t>(ctx.header.tracks_written + 1);
    lead_in_track head;
    if (ctx.opt.Gb != 0) {
        const event_node* e = events.first();
        for (; e != nullptr && e->status == meta_status && e->time == 0; e = e->next()) {
            ++head.leading_metas;
        }
        for (e = events.first(); e != nullptr && e->time < ctx.song.measure2_start; e = e->next()) {
            head.has_gs_reset = head.has_gs_reset || is_gs_reset(events, *e);
        }
    }
    lead.tracks.push_back(head);
    std::uint32_t place = 0;
    bool leading = true;
    // The exclusive whose F7 packets are still to come: its place among
    // the noted events.
    std::size_t open_head = static_cast<std::size_t>(-1);
    for (const event_node* e = events.first(); e != nullptr && e->time < lead.note_time; e = e->next(), ++place) {
        leading = leading && e->status == meta_status && e->time == 0;
        if (kind_of(e->status) == note_on && e->data2 != 0) {
            lead.note_time = e->time;
            lead.note_track = track;
            break;
        }
        lead_in_event noted;
        noted.time = e->time;
        noted.order = place;
        noted.track = track;
        noted.kind = kind_of_event(events, *e, noted.value);
        noted.leading = leading;
        if (e->status == f7_packet_status && open_head != static_cast<std::size_t>(-1)) {
            lead_in_event& begun = lead.events[open_head];
            begun.value += noted.value;
            const data_view data = events.data(*e);
            const bool closes = data.length != 0 && data.bytes[data.length - 1] == 0xF7;
            if (closes) {
                // A whole exclusive at last: it asks the module for time.
                begun.kind = begun.kind == gs_reset ? gs_reset : exclusive;
                open_head = static_cast<std::size_t>(-1);
            }
            noted.kind = continuation;
        } else if (e->status == exclusive_status) {
            const data_view data = events.data(*e);
            const bool closed = data.length != 0 && data.bytes[data.length - 1] == 0xF7;
            open_head = closed ? static_cast<std::size_t>(-1) : lead.events.size();
        } else if (e->status != meta_status) {
            open_head = static_cast<std::size_t>(-1);
        }
        lead.events.push_back(noted);
    }
}

void plan_lead_in(run_context& ctx) {
    lead_in_state& lead = ctx.song.lead_in;
    std::vector<lead_in_event>& events = lead.events;
    // Without a note there is no music to make room for.
    if (lead.note_time == INT32_MAX) {
        events.clear();
        return;
    }
    // Noted while the first note was not yet known: only what a player sends
    // before it stays.
    std::erase_if(events, [&lead](const lead_in_event& e) {
        return e.time > lead.note_time || (e.time == lead.note_time && e.track > lead.note_track);
    });
    // The GS Reset that -Gb inserts, as it will stand.
    const std::int32_t reset_track = ctx.song.gs_reset_track;
    if (ctx.opt.Gb != 0 && reset_track >= 1 && static_cast<std::size_t>(reset_track) <= lead.tracks.size() &&
        !lead.tracks[static_cast<std::size_t>(reset_track - 1)].has_gs_reset &&
        (lead.note_time > 0 || reset_track <= lead.note_track)) {
        const std::uint32_t place = lead.tracks[static_cast<std::size_t>(reset_track - 1)].leading_metas;
        for (lead_in_event& e : events) {
            if (e.track == reset_track && e.order >= place) {
                ++e.order;
            }
        }
        lead_in_event reset;
        reset.order = place;
        reset.track = static_cast<std::uint16_t>(reset_track);
        reset.kind = gs_reset;
        reset.value = 1 + static_cast<std::uint32_t>(std::size(gs_reset_body));
        events.push_back(reset);
        lead.inserted_reset_has_room = true;
    }
    std::sort(events.begin(), events.end(), before_in_track_order);
    lead.lead_end = lead.note_time;
    if (ctx.opt.Ec != 0 && !ctx.song.measure2_busy) {
        cut_like_the_measure_cut(ctx, events);
        lead.lead_end = cut_time(ctx, lead.note_time);
    }
    for (lead_in_event& e : events) {
        e.roomed = e.time;
        e.moved = e.time;
    }
    const std::vector<std::uint32_t> order = player_order(events);
    if (ctx.opt.reset_room != 0) {
        make_reset_room(ctx, events, order);
    }
    if (ctx.opt.pace) {
        const std::int32_t wanted = lead.lead_end + lead.shift;
        lead.shift += pace(ctx, events, order, wanted) - wanted;
    } else {
        for (lead_in_event& e : events) {
            e.moved = e.roomed;
        }
    }
    // A song that would end past the latest time a delta time reaches keeps
    // its times: better a song without the room than no song.
    if (std::int64_t{ctx.song.song_end_time} + lead.shift > latest_time) {
        log_track(ctx.diag, "no room for the lead-in: the song would end past the latest time\n");
        for (lead_in_event& e : events) {
            e.roomed = e.time;
            e.moved = e.time;
        }
        lead.shift = 0;
        lead.room_ticks = 0;
        lead.inserted_reset_has_room = false;
        ctx.changes.reset_room = 0;
        ctx.changes.paced = 0;
    }
    lead.delay_usec = note_usec(ctx, events, order, &lead_in_event::moved, lead.lead_end + lead.shift) -
                      note_usec(ctx, events, order, &lead_in_event::time, lead.lead_end);
    ctx.changes.ticks_added = static_cast<std::uint64_t>(lead.shift);
    ctx.changes.usec_added = static_cast<std::uint64_t>(std::max<std::int64_t>(lead.delay_usec, 0));
    for (std::uint32_t i = 0; i < events.size(); ++i) {
        lead_in_track& track = lead.tracks[events[i].track - 1u];
        if (track.count == 0) {
            track.first = i;
        }
        ++track.count;
        track.moves = track.moves || events[i].moved != events[i].time;
    }
}

bool lead_in_moves_track(const run_context& ctx) {
    const lead_in_state& lead = ctx.song.lead_in;
    if (!ctx.opt.times_lead_in()) {
        return false;
    }
    if (lead.shift != 0) {
        return true;
    }
    const auto k = static_cast<std::size_t>(ctx.current_track);
    return k >= 1 && k <= lead.tracks.size() && lead.tracks[k - 1].moves;
}

void move_lead_in(run_context& ctx) {
    lead_in_state& lead = ctx.song.lead_in;
    if (!lead_in_moves_track(ctx)) {
        return;
    }
    const auto k = static_cast<std::size_t>(ctx.current_track);
    event_node* e = ctx.track.events.first();
    if (k <= lead.tracks.size()) {
        const lead_in_track& track = lead.tracks[k - 1];
        for (std::uint32_t i = track.first; i < track.first + track.count; ++i, e = e->next()) {
            const lead_in_event& planned = lead.events[i];
            // The plan was made from the song as pass 1 wrote it; a track
            // that reads back otherwise is a fault of this program.
            if (e == nullptr || e->time != planned.time) {
                fail<defect::internal_error>();
            }
            if (planned.moved != planned.roomed) {
                log_event(ctx.diag, planned.time, "paced to %ld\n", static_cast<long>(planned.moved));
            }
            e->time = planned.moved;
        }
    }
    if (lead.room_ticks != 0 && lead.room_track == ctx.current_track) {
        log_event(ctx.diag, lead.room_time, "room after GS Reset: %ld ticks (%ld ms) added\n",
                  static_cast<long>(lead.room_ticks), static_cast<long>((lead.room_usec + 500) / 1000));
    }
    if (lead.shift != 0 && ctx.current_track == 1) {
        log_event(ctx.diag, lead.lead_end, "song starts %ld ticks (%ld ms) later\n", static_cast<long>(lead.shift),
                  static_cast<long>((lead.delay_usec + 500) / 1000));
    }
    for (; e != nullptr; e = e->next()) {
        e->time += lead.shift;
    }
    if (ctx.state.end_time >= lead.lead_end && ctx.state.end_time != 0) {
        ctx.state.end_time += lead.shift;
    }
}

}  // namespace filters
