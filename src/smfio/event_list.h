// The one track in memory: a doubly linked list of events behind a sentinel,
// and the state of the track being processed.
#pragma once

#include <cstdint>
#include <memory>

namespace smfio {

struct event_node {
    std::int32_t time = 0;
    // 0x80..0xEF channel message, 0xF0 exclusive, 0xF7 packet, 0xFF meta.
    std::uint8_t status = 0;
    // Channel message: first data byte; meta event: its type; else 0.
    std::uint8_t data1 = 0;
    // Channel message: second data byte or 0; F0, F7, FF: the data length.
    std::uint16_t data2 = 0;
    // F0, F7, FF: exactly data2 bytes.
    std::unique_ptr<std::uint8_t[]> data;
    event_node* next = nullptr;
    event_node* prev = nullptr;
};

// Nodes are recycled from track to track: one allocation per event costs more
// than reading and writing the event's bytes.
class node_pool {
public:
    node_pool() = default;
    node_pool(const node_pool&) = delete;
    node_pool& operator=(const node_pool&) = delete;
    ~node_pool();

    event_node* take();
    void give(event_node* node);

private:
    event_node* free_ = nullptr;
    event_node* blocks_ = nullptr;  // chained through the first node's prev
};

// Owns its nodes; a node owns its data block.
class event_list {
public:
    event_list() = default;
    event_list(const event_list&) = delete;
    event_list& operator=(const event_list&) = delete;
    ~event_list() { clear(); }

    event_node* list_head() { return &sentinel_; }
    event_node* first() const { return sentinel_.next; }
    bool empty() const { return sentinel_.next == nullptr; }

    // A new last node; its fields are left for the caller.
    event_node* append();
    // Takes the last node off and frees it with its data block.
    void drop_last();
    // Takes the first node off and frees it with its data block.
    void drop_first();
    void clear();

    event_node* list_tail = &sentinel_;

private:
    event_node sentinel_;
    node_pool pool_;
};

struct track_context {
    // Absolute time of the event being read; wraps at 32 bits.
    std::int32_t current_time = 0;
    event_list events;
    // The channel 0..15 of the track; -1 while none was seen.
    std::int16_t track_channel = -1;
    bool track_has_note = false;
    bool track_has_exclusive = false;
    event_node* controller_last[128] = {};
    event_node* last_pressure_event = nullptr;
    event_node* last_bend_event = nullptr;
    bool select_used[2] = {false, false};
};

extern track_context track;

// Starts an empty list and clears the per-track state.
void reset_track();

// A new last event stamped with current_time.
event_node* append_event();

void drop_last_event();

}  // namespace smfio
