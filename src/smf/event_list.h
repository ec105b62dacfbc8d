// The one track in memory: a doubly linked list of events behind a sentinel,
// and the state of the track being processed.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <vector>

namespace smf {

// The bytes of an exclusive, an F7 packet or a meta event, as read, as
// handed to the filters and as held by a node.
struct data_block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t length = 0;  // at most 65535
};

class event_list;

struct event_node {
    std::int32_t time = 0;
    // 0x80..0xEF channel message, 0xF0 exclusive, 0xF7 packet, 0xFF meta.
    std::uint8_t status = 0;
    // Channel message: first data byte; meta event: its type; else 0.
    std::uint8_t data1 = 0;
    // Channel message: second data byte, or 0 for one with a single byte.
    std::uint8_t data2 = 0;

private:
    // Here, so that the node packs into 48 bytes: the track in memory is
    // mostly nodes.
    bool linked_ = false;

public:
    // F0, F7, FF.
    data_block data;
    // A drum note-on's note-off while the drum processing has it off the
    // list (the node belongs to the note-on until it is put back).
    event_node* note_off = nullptr;

    event_node* next() const { return next_; }
    // Null for the first node: the sentinel before it is no event.
    event_node* prev() const { return prev_ != nullptr && prev_->linked_ ? prev_ : nullptr; }
    bool linked() const { return linked_; }

private:
    friend class event_list;
    friend class node_pool;
    event_node* next_ = nullptr;
    event_node* prev_ = nullptr;
};

// Nodes are recycled from track to track: one allocation per event costs more
// than reading and writing the event's bytes.  Once every node is back, the
// next ones are handed out again in address order, so that the walks over a
// track run through memory the way a cache likes, however the last track's
// list was reordered.
class node_pool {
public:
    node_pool() = default;
    node_pool(const node_pool&) = delete;
    node_pool& operator=(const node_pool&) = delete;
    ~node_pool();

    // A node with every field at its default.  The next fresh node of the
    // block under way is the quick case; everything else is take_slowly().
    event_node* take() {
        if (fresh_ == fresh_end_ || free_ != nullptr) {
            return take_slowly();
        }
        event_node* node = fresh_++;
        // A node of a block may hold what its last event left (all_back()
        // resets none); its data block is gone already.
        node->time = 0;
        node->status = node->data1 = node->data2 = 0;
        node->linked_ = false;
        node->data.length = 0;
        node->note_off = nullptr;
        node->next_ = node->prev_ = nullptr;
        ++out_;
        return node;
    }
    void give(event_node* node);
    // Every node is back, their data blocks freed by the caller: the next
    // ones come in address order again, and none is reset until it is
    // taken.  Only where the nodes live in the pool's blocks.
    bool takes_all_back() const;
    void all_back();
    void swap(node_pool& other) noexcept;

private:
    event_node* take_slowly();

    std::vector<event_node*> blocks_;
    // The block (and the slot in it, all of it once fresh_ runs there)
    // where the next fresh nodes come from.
    std::size_t block_ = 0;
    std::size_t slot_ = 0;
    event_node* fresh_ = nullptr;
    event_node* fresh_end_ = nullptr;
    event_node* free_ = nullptr;  // given back while others are still out
    std::size_t out_ = 0;
};

// Owns its nodes, and the note-offs its note-ons hold off the list; a node
// owns its data block.
class event_list {
public:
    event_list() = default;
    event_list(const event_list&) = delete;
    event_list& operator=(const event_list&) = delete;
    ~event_list() { clear(); }

    event_node* first() const { return sentinel_.next_; }
    // The last event; null when the list is empty.
    event_node* last() const { return tail_ == &sentinel_ ? nullptr : tail_; }
    bool empty() const { return sentinel_.next_ == nullptr; }

    // A new last node; its fields are left for the caller.
    event_node* append() {
        event_node* node = pool_.take();
        node->prev_ = tail_;
        tail_->next_ = node;
        tail_ = node;
        node->linked_ = true;
        return node;
    }
    // A node on no list, to be inserted or owned through a note-on.
    event_node* make_node();
    // Links a node that is on no list immediately before `position`, or at
    // the end when `position` is null.
    void insert_before(event_node* position, event_node* node) {
        event_node* before = position == nullptr ? tail_ : position->prev_;
        node->prev_ = before;
        node->next_ = position;
        before->next_ = node;
        if (position == nullptr) {
            tail_ = node;
        } else {
            position->prev_ = node;
        }
        node->linked_ = true;
    }
    // Takes a node off the list without freeing it.
    void unlink(event_node* node) {
        node->prev_->next_ = node->next_;
        if (node->next_ == nullptr) {
            tail_ = node->prev_;
        } else {
            node->next_->prev_ = node->prev_;
        }
        node->next_ = node->prev_ = nullptr;
        node->linked_ = false;
    }
    // Frees a node that is on no list, with its data block.
    void release(event_node* node);
    // Takes the last or the first node off and frees it.
    void drop_last();
    void drop_first();
    void clear();
    // Exchanges the events of the two lists, with the nodes that hold them.
    void swap(event_list& other) noexcept;

private:
    void free_node(event_node* node);

    event_node sentinel_;
    event_node* tail_ = &sentinel_;
    node_pool pool_;
};

// The largest absolute time, the largest delta time that four bytes carry:
// every delta time written fits a standard quantity, and no sum of a time
// with a measure length or a tick overflows.
inline constexpr std::int32_t latest_time = 0x0FFFFFFF;

}  // namespace smf
