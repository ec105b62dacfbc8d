#include "smfio/channel_split.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/messages.h"
#include "kelvo/run_state.h"
#include "platform/interrupt.h"
#include "smfio/byte_stream.h"
#include "smfio/event_list.h"
#include "smfio/header.h"
#include "smfio/log_lines.h"
#include "smfio/midi.h"
#include "smfio/track_reader.h"
#include "smfio/track_writer.h"

namespace smfio {

namespace {

struct split_state {
    // The first track of the song written: what the first track read keeps
    // (format 1) or every event of no channel (format 0), then the events
    // moved into it, in the order they came.  Made for the split and
    // dropped, with the nodes it holds in store, once written: pass 1 keeps
    // the track list's, made for the later tracks.
    std::unique_ptr<event_list> conductor;
    // Its last event of its own; null while it has none.
    event_node* last_own = nullptr;
    // Its end-of-track's time as read, under --keep-length.
    std::int32_t conductor_end = 0;
    std::int64_t conductor_position = 0;
    std::int64_t later_tracks_position = 0;
};

split_state split;

constexpr std::uint32_t most_tracks = 65535;

// Long walks let a pending interrupt in every 128 events.
void count_visit(std::uint32_t& visited) {
    if ((++visited & 0x7F) == 0) {
        platform::poll_keyboard();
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

channel_order channels_of(const event_list& events) {
    channel_order order;
    std::uint32_t visited = 0;
    for (const event_node* e = events.first(); e != nullptr; e = e->next()) {
        count_visit(visited);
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
void log_split(const channel_order& order, bool conductor, std::uint32_t first_number) {
    if (!kelvo::log_is_open()) {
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
    log_track(text.c_str());
}

// A list owns its nodes, so an event moves to another list as a copy.
void move_event(event_list& from, event_node* event, event_list& to) {
    event_node* copy = to.append();
    copy->time = event->time;
    copy->status = event->status;
    copy->data1 = event->data1;
    copy->data2 = event->data2;
    copy->data = std::move(event->data);
    from.unlink(event);
    from.release(event);
}

// The number the next track written will have: the first track comes last
// in the file but is track 1.
std::uint32_t next_later_number() { return std::uint32_t{header.tracks_written} + 2; }

void check_room() {
    if (next_later_number() > most_tracks) {
        kelvo::fatal_exit(2, "error: too many tracks after the split (more than %lu).\n",
                          static_cast<unsigned long>(most_tracks));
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

// A channel message held for a later chunk: the list is walked once in its
// own order (which is the order of memory for a track just read), and the
// later chunks are written from these, not from nodes spread over the list.
struct packed_message {
    std::int32_t time;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

// Distributes the track being read as `d` says: what goes to the first track
// stays on its list, the rest is written and freed.  The later chunks are
// sorted into place by counting, each in list order.
void distribute(const channel_order& order, const distribution& d) {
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

    event_list& events = track.events;
    std::uint32_t visited = 0;
    std::optional<chunk_writer> walk_chunk;
    if (d.walk_chunk) {
        check_room();
        walk_chunk.emplace();
    }
    for (event_node* e = events.first(); e != nullptr;) {
        count_visit(visited);
        event_node* following = e->next();
        const int goes = is_channel_status(e->status) ? d.of_channel[channel_of(e->status)] : d.of_others;
        if (goes != to_first_track) {
            if (goes >= 0) {
                later[next[goes]++] = {e->time, e->status, e->data1, e->data2};
            } else {
                walk_chunk->put(*e);
            }
            events.unlink(e);
            events.release(e);
        }
        e = following;
    }
    if (walk_chunk) {
        walk_chunk->finish(track.end_time);
    }
    for (int c = 0; c < d.later_chunks; ++c) {
        check_room();
        chunk_writer chunk;
        for (std::uint32_t i = start[c]; i < start[c + 1]; ++i) {
            const packed_message& m = later[i];
            chunk.put_channel_message(m.time, m.status, m.data1, m.data2);
        }
        chunk.finish(track.end_time);
    }
}

void write_rest() {
    check_room();
    event_list& events = track.events;
    chunk_writer chunk;
    for (; !events.empty(); events.drop_first()) {
        chunk.put(*events.first());
    }
    chunk.finish(track.end_time);
}

// What is left of the format-0 track or the first track of format 1 (which
// comes before any event moved into it) is the first track: its list, with
// the nodes, changes hands.
void keep_rest_as_conductor() {
    split.conductor->swap(track.events);
    split.last_own = split.conductor->last();
    split.conductor_end = track.end_time;
}

void move_to_first_track() {
    event_list& events = track.events;
    std::uint32_t visited = 0;
    for (event_node* e = events.first(); e != nullptr;) {
        count_visit(visited);
        event_node* following = e->next();
        if (belongs_to_first_track(*e)) {
            log_event(e->time, "%s moved to track 01\n", name_of(*e));
            move_event(events, e, *split.conductor);
        }
        e = following;
    }
}

void split_format_0() {
    const channel_order order = channels_of(track.events);
    log_split(order, true, next_later_number());
    distribute(order, by_channel(order, false, to_first_track));
    keep_rest_as_conductor();
}

void split_format_1_track(bool first) {
    const channel_order order = channels_of(track.events);
    if (order.count > 1) {
        log_split(order, false, first ? 1 : next_later_number());
    }
    if (first) {
        if (order.count > 1) {
            distribute(order, by_channel(order, true, to_first_track));
        }
        keep_rest_as_conductor();
        return;
    }
    if (order.has_first_track_events) {
        move_to_first_track();
    }
    if (order.count > 1) {
        distribute(order, by_channel(order, true, into_walk_chunk));
    } else {
        write_rest();
    }
}

// Each moved event goes after the conductor's own events of its tick, and
// after those moved before it to that tick: a stable sort of the few moved
// ones and one merge.
void place_moved_events() {
    event_list& list = *split.conductor;
    event_node* first_moved = split.last_own == nullptr ? list.first() : split.last_own->next();
    if (first_moved == nullptr) {
        return;
    }
    std::vector<event_node*> moved;
    for (event_node* e = first_moved; e != nullptr; e = e->next()) {
        moved.push_back(e);
    }
    std::stable_sort(moved.begin(), moved.end(),
                     [](const event_node* a, const event_node* b) { return a->time < b->time; });
    // Nothing from here on can end the run, so no node is left on no list.
    for (event_node* e : moved) {
        list.unlink(e);
    }
    event_node* position = list.first();
    for (event_node* e : moved) {
        while (position != nullptr && position->time <= e->time) {
            position = position->next();
        }
        list.insert_before(position, e);
    }
}

void write_conductor(fileio::file_record& to) {
    place_moved_events();
    split.last_own = nullptr;
    split.conductor_position = fileio::file_tell(to);
    event_list& list = *split.conductor;
    chunk_writer chunk;
    for (; !list.empty(); list.drop_first()) {
        chunk.put(*list.first());
    }
    chunk.finish(split.conductor_end);
    split.conductor.reset();
    fileio::file_seek(to, track_count_offset);
    write_u16(header.tracks_written);
}

}  // namespace

void split_song(fileio::file_record& to) {
    const std::uint16_t tracks = header.track_count;
    const bool format_0 = header.format == 0;
    if (format_0 && tracks != 1) {
        kelvo::fatal_exit(2, "error: format 0 with %u tracks.\n", static_cast<unsigned>(tracks));
    }
    split.conductor = std::make_unique<event_list>();
    header.format = 1;
    header.tracks_to_write = 0;  // filled in once the split is done
    write_header(to);
    split.later_tracks_position = fileio::file_tell(to);
    auto& run = kelvo::run;
    run.current_track = 0;
    while (++run.current_track <= static_cast<std::int32_t>(tracks)) {
        kelvo::log_print("***** Track %02d *****\n", static_cast<int>(run.current_track));
        read_track();
        if (format_0) {
            split_format_0();
        } else {
            split_format_1_track(run.current_track == 1);
        }
    }
    write_conductor(to);
}

void seek_split_track(std::int32_t number) {
    if (number == 1) {
        fileio::file_seek(*stream.reading_file, split.conductor_position);
    } else if (number == 2) {
        fileio::file_seek(*stream.reading_file, split.later_tracks_position);
    }
}

void reset_split() {
    split.conductor.reset();
    split.last_own = nullptr;
    split.conductor_end = 0;
    split.conductor_position = 0;
    split.later_tracks_position = 0;
}

}  // namespace smfio
