#include "filters/channel_split.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "filters/end_of_track.h"
#include "filters/run_context.h"
#include "smf/byte_stream.h"
#include "smf/event_list.h"
#include "smf/header.h"
#include "smf/held_messages.h"
#include "smf/log_lines.h"
#include "smf/midi.h"
#include "smf/track_reader.h"
#include "smf/track_writer.h"

namespace filters {

using namespace smf;

namespace {


constexpr std::uint32_t most_tracks = 65535;
// The channel messages written at once, between two polls.
constexpr std::uint32_t piece = 16384;
// The held messages of a format-0 song taken back at once, between two
// polls.
constexpr std::size_t held_piece = 1024;

// Long walks let a pending interrupt in every 128 events.
void count_visit(run_context& ctx, std::uint32_t& visited) {
    if ((++visited & 0x7F) == 0) {
        ctx.diag.poll();
    }
}

// The meta events that only the first track may hold.
bool belongs_to_first_track(const event_node& e) {
    return e.status == meta_status && (e.data1 == tempo_change || e.data1 == time_signature);
}

const char* name_of(const event_node& e) { return e.data1 == tempo_change ? "TEMPO CHANGE" : "BEAT CHANGE"; }

struct channel_order {
    std::uint8_t channels[16] = {};
    int count = 0;
    std::uint32_t events_of[16] = {};
    bool has_first_track_events = false;
};

channel_order channels_of(run_context& ctx, const event_list& events) {
    channel_order order;
    std::uint32_t visited = 0;
    for (const event_node* e = events.first(); e != nullptr; e = e->next()) {
        count_visit(ctx, visited);
        if (is_channel_status(e->status)) {
            const std::uint8_t channel = channel_of(e->status);
            if (order.events_of[channel]++ == 0) {
                order.channels[order.count++] = channel;
            }
        } else if (belongs_to_first_track(*e)) {
            order.has_first_track_events = true;
        }
    }
    return order;
}

// "          : split: conductor -> track 01, channel 1 -> track 02, ...":
// channels counted from 1, tracks numbered as in the song written.
void log_split(run_context& ctx, const channel_order& order, bool conductor, std::uint32_t first_number) {
    if (!ctx.diag.logging()) {
        return;
    }
    std::string text = "split:";
    if (conductor) {
        text += " conductor -> track 01,";
    }
    char part[40];
    for (int i = 0; i < order.count; ++i) {
        std::snprintf(part, sizeof part, " channel %d -> track %02u,", order.channels[i] + 1,
                      static_cast<unsigned>(first_number + static_cast<std::uint32_t>(i)));
        text += part;
    }
    text.back() = '\n';
    log_track(ctx.diag, text.c_str());
}

// An event copied to the end of another list, its data into that list's
// arena.
void copy_event(const event_list& from, const event_node& event, event_list& to) {
    event_node* copy = data_byte_count(event.status) == 0 ? to.append(event.status, event.data1, from.data(event))
                                                           : to.append();
    copy->time = event.time;
    copy->status = event.status;
    copy->data1 = event.data1;
    copy->data2 = event.data2;
}

// The number the next track written will have: the first track comes last
// in the file but is track 1.
std::uint32_t next_later_number(run_context& ctx) { return std::uint32_t{ctx.header.tracks_written} + 2; }

void check_room(run_context& ctx) {
    if (next_later_number(ctx) > most_tracks) {
        fail<defect::too_many_tracks>(static_cast<unsigned long>(most_tracks));
    }
}

// Where the events of the track being read go, by channel and for those of
// no channel: to the first track, into the chunk written during the walk
// over the list, or into the n-th of the chunks written after it.
constexpr int to_first_track = -1;
constexpr int into_walk_chunk = -2;

struct distribution {
    int of_channel[16] = {};
    int of_others = to_first_track;
    int later_chunks = 0;
    bool walk_chunk = false;
};

// The channels take the later chunks in the order of their first events;
// with `first_with_others` the first channel goes where the events of no
// channel go.
distribution by_channel(const channel_order& order, bool first_with_others, int others_go) {
    distribution d;
    d.of_others = others_go;
    d.walk_chunk = others_go == into_walk_chunk;
    for (int i = 0; i < order.count; ++i) {
        d.of_channel[order.channels[i]] = i == 0 && first_with_others ? others_go : d.later_chunks++;
    }
    return d;
}

// A channel message held for a later chunk (smf::packed_message): the list
// is walked once in its own order, and the later chunks are written from
// these, not from records spread over the list.

// Distributes the track being read as `d` says: what goes to the first track
// stays on its list, the rest is written and freed.  The later chunks are
// sorted into place by counting, each in list order.
void distribute(run_context& ctx, const channel_order& order, const distribution& d) {
    std::uint32_t start[17] = {};
    for (int i = 0; i < order.count; ++i) {
        const int chunk = d.of_channel[order.channels[i]];
        if (chunk >= 0) {
            start[chunk + 1] += order.events_of[order.channels[i]];
        }
    }
    for (int c = 0; c < d.later_chunks; ++c) {
        start[c + 1] += start[c];
    }
    // Default-initialized: every slot is written before it is read.
    const std::unique_ptr<packed_message[]> later(new packed_message[start[d.later_chunks]]);
    std::uint32_t next[16];
    std::copy(start, start + 16, next);

    event_list& events = ctx.track.events;
    std::vector<event_node>& records = events.records();
    std::uint32_t visited = 0;
    std::optional<chunk_writer> walk_chunk;
    if (d.walk_chunk) {
        check_room(ctx);
        walk_chunk.emplace(ctx);
    }
    // What stays moves up in place; the data it refers to stay where they
    // are in the arena.
    auto kept = records.begin() + 1;
    for (auto e = records.begin() + 1; e != records.end() - 1; ++e) {
        count_visit(ctx, visited);
        const int goes = is_channel_status(e->status) ? d.of_channel[channel_of(e->status)] : d.of_others;
        if (goes == to_first_track) {
            *kept++ = *e;
        } else if (goes >= 0) {
            later[next[goes]++] = {e->time, e->status, e->data1, e->data2};
        } else {
            walk_chunk->put(*e, events);
        }
    }
    *kept++ = records.back();
    records.erase(kept, records.end());
    if (walk_chunk) {
        walk_chunk->finish(ctx.state.end_time);
    }
    for (int c = 0; c < d.later_chunks; ++c) {
        check_room(ctx);
        chunk_writer chunk(ctx);
        for (std::uint32_t i = start[c]; i < start[c + 1]; i += piece) {
            ctx.diag.poll();
            chunk.put_channel_messages(later.get() + i, std::min(piece, start[c + 1] - i));
        }
        chunk.finish(ctx.state.end_time);
    }
}

void write_rest(run_context& ctx) {
    check_room(ctx);
    event_list& events = ctx.track.events;
    chunk_writer chunk(ctx);
    chunk.put_all(events, ctx.diag);
    chunk.finish(ctx.state.end_time);
    events.clear();
}

// What is left of the format-0 track or the first track of format 1 (which
// comes before any event moved into it) is the first track: its list, with
// the nodes, changes hands.
void keep_rest_as_conductor(run_context& ctx) {
    ctx.split.conductor->swap(ctx.track.events);
    ctx.split.own_events = ctx.split.conductor->size();
    ctx.split.conductor_end = ctx.state.end_time;
}

void move_to_first_track(run_context& ctx) {
    event_list& events = ctx.track.events;
    std::vector<event_node>& records = events.records();
    std::uint32_t visited = 0;
    auto kept = records.begin() + 1;
    for (auto e = records.begin() + 1; e != records.end() - 1; ++e) {
        count_visit(ctx, visited);
        if (belongs_to_first_track(*e)) {
            log_event(ctx.diag, e->time, "%s moved to track 01\n", name_of(*e));
            copy_event(events, *e, *ctx.split.conductor);
        } else {
            *kept++ = *e;
        }
    }
    *kept++ = records.back();
    records.erase(kept, records.end());
}

// A format-0 song's channel messages, nearly all of it, never become
// records: the reader holds them apart by channel as it decodes them, in
// blocks that never move, and each channel's chunk is written from its
// blocks.  Everything else goes to the list, which becomes the first track.
class channel_holder final : public event_handler {
public:
    channel_holder(run_context& ctx, event_handler& others) : ctx_(ctx), others_(others) {}

    void begin_track() override {
        others_.begin_track();
        // The messages held here never reach a watch behind: it is given
        // them as they are held.
        held_.note_keys = others_.note_keys();
    }
    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        held_.hold(static_cast<std::uint32_t>(ctx_.track.current_time), status, data1, data2);
        last_time_ = ctx_.track.current_time;
        channel_last_ = true;
    }
    held_channels* held_for_run() override { return &held_; }
    void channel_records(track_context& track, std::size_t count, const run_summary&) override {
        if (count != 0) {
            last_time_ = track.current_time;
            channel_last_ = true;
        }
    }
    void meta_event(std::uint8_t type, data_view data) override {
        others_.meta_event(type, data);
        channel_last_ = false;
    }
    void exclusive(data_view data) override {
        others_.exclusive(data);
        channel_last_ = false;
    }
    void f7_packet(data_view data) override {
        others_.f7_packet(data);
        channel_last_ = false;
    }
    void end_track() override { check_end_of_track(ctx_, last_time_, channel_last_); }

    // One chunk for each channel, in the order of their first events, each
    // channel's blocks freed once written.
    void write_channels() {
        channel_order order;
        for (int i = 0; i < held_.count(); ++i) {
            const std::uint8_t channel = held_.channel(i);
            order.channels[order.count++] = channel;
            order.events_of[channel] = held_.of(channel).count();
        }
        log_split(ctx_, order, true, next_later_number(ctx_));
        ++ctx_.changes.Sc;
        for (int i = 0; i < order.count; ++i) {
            const std::uint8_t channel = order.channels[i];
            // They never reach the handler that counts the song's events.
            ctx_.events_in += order.events_of[channel];
            check_room(ctx_);
            held_messages& held = held_.of(channel);
            if (ctx_.split.in_memory) {
                // Counted and shown as if written: pass 1 takes it from here.
                chunk_writer::announce(ctx_);
                ctx_.split.channels.push_back(std::move(held));
                continue;
            }
            chunk_writer chunk(ctx_);
            packed_message part[held_piece];
            for (std::size_t n = held.take(part, held_piece); n != 0; n = held.take(part, held_piece)) {
                ctx_.diag.poll();
                chunk.put_channel_messages(part, n);
            }
            chunk.finish(ctx_.state.end_time);
            held = held_messages{};
        }
    }

private:
    run_context& ctx_;
    event_handler& others_;
    held_channels held_;
    std::int32_t last_time_ = -1;
    bool channel_last_ = false;
};

void split_format_1_track(run_context& ctx, bool first) {
    const channel_order order = channels_of(ctx, ctx.track.events);
    if (order.count > 1) {
        log_split(ctx, order, false, first ? 1 : next_later_number(ctx));
        ++ctx.changes.Sc;
    }
    if (first) {
        if (order.count > 1) {
            distribute(ctx, order, by_channel(order, true, to_first_track));
        }
        keep_rest_as_conductor(ctx);
        return;
    }
    if (order.has_first_track_events) {
        move_to_first_track(ctx);
    }
    if (order.count > 1) {
        distribute(ctx, order, by_channel(order, true, into_walk_chunk));
    } else {
        write_rest(ctx);
    }
}

// Each moved event goes after the conductor's own events of its tick, and
// after those moved before it to that tick: a stable sort of the few moved
// ones and one merge.
void place_moved_events(run_context& ctx) {
    std::vector<event_node>& records = ctx.split.conductor->records();
    const auto own_end = records.begin() + 1 + ctx.split.own_events;
    const auto moved_end = records.end() - 1;
    if (own_end == moved_end) {
        return;
    }
    const auto earlier = [](const event_node& a, const event_node& b) { return a.time < b.time; };
    std::stable_sort(own_end, moved_end, earlier);
    std::vector<event_node>& merged = ctx.split.conductor->spare();
    merged.clear();
    merged.reserve(records.size());
    merged.push_back(records.front());
    // Ties go to the conductor's own events, which come first.
    std::merge(records.begin() + 1, own_end, own_end, moved_end, std::back_inserter(merged), earlier);
    merged.push_back(records.back());
    records.swap(merged);
}

void write_conductor(run_context& ctx) {
    place_moved_events(ctx);
    ctx.split.own_events = 0;
    if (ctx.split.in_memory) {
        chunk_writer::announce(ctx);
        return;
    }
    ctx.split.conductor_position = ctx.out.position();
    chunk_writer chunk(ctx);
    chunk.put_all(*ctx.split.conductor, ctx.diag);
    chunk.finish(ctx.split.conductor_end);
    ctx.split.conductor.reset();
    ctx.out.patch_u16(track_count_offset, ctx.header.tracks_written);
}

}  // namespace

void split_song(run_context& ctx, event_handler& filters, bool in_memory) {
    const std::uint16_t tracks = ctx.header.track_count;
    const bool format_0 = ctx.header.format == 0;
    if (format_0 && tracks != 1) {
        fail<defect::format0_tracks>(static_cast<unsigned>(tracks));
    }
    ctx.split.conductor = std::make_unique<event_list>();
    ctx.split.in_memory = in_memory && format_0;
    ctx.header.format = 1;
    ctx.header.tracks_to_write = 0;  // filled in once the split is done
    if (ctx.split.in_memory) {
        ctx.header.tracks_written = 0;
    } else {
        write_header(ctx);
        ctx.split.later_tracks_position = ctx.out.position();
    }
    ctx.current_track = 0;
    while (++ctx.current_track <= static_cast<std::int32_t>(tracks)) {
        log_print(ctx.diag, "***** Track %02d *****\n", static_cast<int>(ctx.current_track));
        if (format_0) {
            channel_holder holder(ctx, filters);
            read_track(ctx, holder);
            holder.write_channels();
            keep_rest_as_conductor(ctx);
        } else {
            read_track(ctx, filters);
            split_format_1_track(ctx, ctx.current_track == 1);
        }
    }
    write_conductor(ctx);
}

namespace {

// A run of a channel's held messages, as hand_over_run() takes it.
struct held_run {
    static constexpr bool may_hold = false;

    std::size_t records(event_node* out, const record_target& target, run_summary& summary, std::uint32_t& time) {
        const std::size_t n = held.take_records(out, longest_record_run, target.fold_and_sum_up, summary);
        if (target.note_keys != nullptr) {
            for (std::size_t i = 0; i < n; ++i) {
                watch_note(target.note_keys, out[i].status, out[i].data1, out[i].data2);
            }
        }
        time = static_cast<std::uint32_t>(out[n - 1].time);
        return n;
    }
    std::size_t packed(packed_message* out, std::uint32_t& time) {
        const std::size_t n = held.take(out, longest_record_run);
        time = static_cast<std::uint32_t>(out[n - 1].time);
        return n;
    }

    held_messages& held;
};

// A channel's held messages as the reader hands a run over: decoded
// straight into the list the handler names, in runs of the reader's
// length, else as packed messages.
void replay_channel(run_context& ctx, event_handler& handler, held_messages& held) {
    std::uint32_t since_poll = 0;
    held_run take{held};
    while (held.left() != 0) {
        if ((since_poll += longest_record_run) >= held_piece) {
            since_poll = 0;
            ctx.diag.poll();
        }
        hand_over_run(ctx.track, handler, take);
    }
}

}  // namespace

void read_split_track(run_context& ctx, event_handler& handler, std::int32_t number) {
    if (!ctx.split.in_memory) {
        if (number == 1) {
            ctx.in.seek(ctx.split.conductor_position);
        } else if (number == 2) {
            ctx.in.seek(ctx.split.later_tracks_position);
        }
        read_track(ctx, handler);
        return;
    }
    // What the reader does around a chunk's events, then the events as it
    // would have decoded them from the chunk written, each track's own
    // freed as it is taken.
    progress_print(ctx.diag, "\rReading - Track %02d", static_cast<int>(number));
    const bool conductor = number == 1;
    std::unique_ptr<event_list> list;
    held_messages held;
    if (conductor) {
        list = std::move(ctx.split.conductor);
    } else {
        held = std::move(ctx.split.channels[static_cast<std::size_t>(number - 2)]);
    }
    track_context& track = ctx.track;
    track.events.clear();
    try {
        // With the end-of-track; no more than the reader reserves at most.
        track.events.reserve(std::min<std::uint32_t>((conductor ? list->size() : held.count()) + 1, 1u << 24));
    } catch (const std::bad_alloc&) {
        // As the reader: the track then grows as it is taken.
    }
    track.current_time = 0;
    handler.begin_track();
    // The end-of-track goes where the writer would have put it: at the
    // track's end, or at its last event when that is later.
    std::int32_t end = ctx.split.conductor_end;
    if (conductor) {
        std::uint32_t visited = 0;
        for (const event_node* e = list->first(); e != nullptr; e = e->next()) {
            if ((++visited & 0xFFF) == 0) {
                ctx.diag.poll();
            }
            track.current_time = e->time;
            if (is_channel_status(e->status)) {
                handler.channel_message(e->status, e->data1, e->data2);
            } else if (e->status == meta_status) {
                handler.meta_event(e->data1, list->data(*e));
            } else if (e->status == exclusive_status) {
                handler.exclusive(list->data(*e));
            } else {
                handler.f7_packet(list->data(*e));
            }
            end = std::max(end, e->time);
        }
    } else {
        replay_channel(ctx, handler, held);
        end = std::max(end, track.current_time);
    }
    track.current_time = end;
    handler.meta_event(end_of_track, data_view{});
    handler.end_track();
}

}  // namespace filters
