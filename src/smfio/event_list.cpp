#include "smfio/event_list.h"

#include <new>

#include "kelvo/messages.h"

namespace smfio {

track_context track;

event_node* event_list::append() {
    auto* node = new (std::nothrow) event_node;
    if (node == nullptr) {
        kelvo::fatal_exit(2, "error: Memory exhausted.\n");
    }
    node->prev = list_tail;
    list_tail->next = node;
    list_tail = node;
    return node;
}

void event_list::drop_last() {
    event_node* last = list_tail;
    list_tail = last->prev;
    list_tail->next = nullptr;
    delete last;
}

std::unique_ptr<event_node> event_list::pop_first() {
    event_node* node = sentinel_.next;
    sentinel_.next = node->next;
    if (node->next != nullptr) {
        node->next->prev = &sentinel_;
    } else {
        list_tail = &sentinel_;
    }
    node->next = nullptr;
    node->prev = nullptr;
    return std::unique_ptr<event_node>(node);
}

void event_list::clear() {
    event_node* node = sentinel_.next;
    while (node != nullptr) {
        event_node* next = node->next;
        delete node;
        node = next;
    }
    sentinel_.next = nullptr;
    list_tail = &sentinel_;
}

void reset_track() {
    track.events.clear();
    track.track_channel = -1;
    for (auto& last : track.controller_last) {
        last = nullptr;
    }
    track.last_pressure_event = nullptr;
    track.last_bend_event = nullptr;
    track.select_used[0] = track.select_used[1] = false;
    track.track_has_note = false;
    track.track_has_exclusive = false;
}

event_node* append_event() {
    event_node* node = track.events.append();
    node->time = track.current_time;
    return node;
}

void drop_last_event() { track.events.drop_last(); }

}  // namespace smfio
