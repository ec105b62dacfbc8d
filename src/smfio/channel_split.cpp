#include "smfio/channel_split.h"

#include <algorithm>
#include <cstdio>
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
    // moved into it, in the order they came.
    event_list conductor;
    // Its last event of its own; null while it has none.
    event_node* last_own = nullptr;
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

struct channel_order {
    std::uint8_t channels[16] = {};
    int count = 0;
    bool has_first_track_events = false;
};

channel_order channels_of(const event_list& events) {
    channel_order order;
    bool seen[16] = {};
    std::uint32_t visited = 0;
    for (const event_node* e = events.first(); e != nullptr; e = e->next()) {
        count_visit(visited);
        if (is_channel_status(e->status)) {
            const std::uint8_t channel = channel_of(e->status);
            if (!seen[channel]) {
                seen[channel] = true;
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
    std::uint32_t number = first_number;
    char part[40];
    if (conductor) {
        text += " conductor -> track 01,";
    }
    for (int i = 0; i < order.count; ++i) {
        std::snprintf(part, sizeof part, " channel %d -> track %02u,", order.channels[i] + 1,
                      static_cast<unsigned>(number));
        text += part;
        ++number;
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

// Writes the events of `channel` of the track being read, and with `others`
// those of no channel, as one chunk, and frees them; the rest stay in order.
void write_channel(std::uint8_t channel, bool others) {
    check_room();
    event_list& events = track.events;
    chunk_writer chunk;
    std::uint32_t visited = 0;
    for (event_node* e = events.first(); e != nullptr;) {
        count_visit(visited);
        event_node* next = e->next();
        const bool taken = is_channel_status(e->status) ? channel_of(e->status) == channel : others;
        if (taken) {
            chunk.put(*e);
            events.unlink(e);
            events.release(e);
        }
        e = next;
    }
    chunk.finish();
}

void write_rest() {
    check_room();
    event_list& events = track.events;
    chunk_writer chunk;
    for (; !events.empty(); events.drop_first()) {
        chunk.put(*events.first());
    }
    chunk.finish();
}

void keep_rest_as_conductor() {
    event_list& events = track.events;
    std::uint32_t visited = 0;
    while (!events.empty()) {
        count_visit(visited);
        move_event(events, events.first(), split.conductor);
    }
    split.last_own = split.conductor.last();
}

void move_to_first_track() {
    event_list& events = track.events;
    std::uint32_t visited = 0;
    for (event_node* e = events.first(); e != nullptr;) {
        count_visit(visited);
        event_node* next = e->next();
        if (belongs_to_first_track(*e)) {
            log_event(e->time, "%s moved to track 01\n", e->data1 == tempo_change ? "TEMPO CHANGE" : "BEAT CHANGE");
            move_event(events, e, split.conductor);
        }
        e = next;
    }
}

void split_format_0() {
    const channel_order order = channels_of(track.events);
    log_split(order, true, next_later_number());
    for (int i = 0; i < order.count; ++i) {
        write_channel(order.channels[i], false);
    }
    keep_rest_as_conductor();
}

void split_format_1_track(bool first) {
    const channel_order order = channels_of(track.events);
    if (order.count > 1) {
        log_split(order, false, first ? 1 : next_later_number());
    }
    if (first) {
        for (int i = 1; i < order.count; ++i) {
            write_channel(order.channels[i], false);
        }
        keep_rest_as_conductor();
        return;
    }
    if (order.has_first_track_events) {
        move_to_first_track();
    }
    for (int i = 0; i + 1 < order.count; ++i) {
        write_channel(order.channels[i], i == 0);
    }
    write_rest();
}

// Each moved event goes after the conductor's own events of its tick, and
// after those moved before it to that tick: a stable sort of the few moved
// ones and one merge.
void place_moved_events() {
    event_list& list = split.conductor;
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
    // Nothing below can end the run: no node is ever on no list when it does.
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
    split.conductor_position = fileio::file_tell(to);
    event_list& list = split.conductor;
    chunk_writer chunk;
    for (; !list.empty(); list.drop_first()) {
        chunk.put(*list.first());
    }
    chunk.finish();
    split.last_own = nullptr;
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
    split.conductor.clear();
    split.last_own = nullptr;
    split.conductor_position = 0;
    split.later_tracks_position = 0;
}

}  // namespace smfio
