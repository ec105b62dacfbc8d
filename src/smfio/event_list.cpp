/*
 * Keeps the events of the track in memory as a linked list whose nodes come from a recycling pool.
 * Appending takes a node from the pool and links it at the tail. Dropping unlinks a node and gives
 * it back, so later tracks reuse the same memory. The sentinel in front spares most code a case
 * for the empty list.
 */
#include "smfio/event_list.h"

#include <new>

#include "kelvo/messages.h"

namespace smfio {

track_context track;

namespace {

constexpr std::size_t pool_block_nodes = 4096;

#if defined(__SANITIZE_ADDRESS__)
// Plain allocations, so that the sanitizer sees every node's life.
constexpr bool pooled = false;
#else
constexpr bool pooled = true;
#endif

}  // namespace

node_pool::~node_pool() {
    // Whole blocks go at once, so no node may still be in use; the list's destructor clears it
    // before its pool is destroyed.
    while (blocks_ != nullptr) {
        event_node* next = blocks_->prev;
        delete[] blocks_;
        blocks_ = next;
    }
}

event_node* node_pool::take() {
    if (!pooled) {
        auto* node = new (std::nothrow) event_node;
        if (node == nullptr) {
            kelvo::fatal_exit(2, "error: Memory exhausted.\n");
        }
        return node;
    }
    if (free_ == nullptr) {
        auto* block = new (std::nothrow) event_node[pool_block_nodes + 1];
        if (block == nullptr) {
            kelvo::fatal_exit(2, "error: Memory exhausted.\n");
        }
        // The block's first node only links the blocks.
        block->prev = blocks_;
        blocks_ = block;
        // Runs backwards so that the free list hands out block[1] first and block[4096] last, in
        // address order.
        for (std::size_t i = pool_block_nodes; i > 0; --i) {
            block[i].next = free_;
            free_ = &block[i];
        }
    }
    event_node* node = free_;
    free_ = node->next;
    // The other fields are blank already: a new node has its defaults, and give() resets a
    // returned one, which also frees its data.
    node->next = nullptr;
    return node;
}

void node_pool::give(event_node* node) {
    if (!pooled) {
        delete node;
        return;
    }
    *node = event_node{};
    node->next = free_;
    free_ = node;
}

event_node* event_list::append() {
    event_node* node = pool_.take();
    node->prev = list_tail;
    list_tail->next = node;
    list_tail = node;
    return node;
}

// The list must not be empty, since the sentinel has no predecessor.
void event_list::drop_last() {
    event_node* last = list_tail;
    list_tail = last->prev;
    list_tail->next = nullptr;
    pool_.give(last);
}

void event_list::drop_first() {
    event_node* node = sentinel_.next;
    sentinel_.next = node->next;
    if (node->next != nullptr) {
        node->next->prev = &sentinel_;
    } else {
        // The dropped node was the tail too; without this the next append would link onto a
        // recycled node.
        list_tail = &sentinel_;
    }
    pool_.give(node);
}

void event_list::clear() {
    while (!empty()) {
        drop_first();
    }
}

void reset_track() {
    track.events.clear();
    track.track_channel = -1;
    // Nodes given back above may be reused, so no pointer to the former track's events may remain.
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
