#include "smf/event_list.h"

#include <new>
#include <utility>

#include "platform/sanitizer.h"

namespace smf {

static_assert(sizeof(void*) != 8 || sizeof(event_node) == 48, "a node should stay small");

namespace {

constexpr std::size_t pool_block_nodes = 4096;

#if defined(KELVO_ADDRESS_SANITIZER)
// Plain allocations, so that the sanitizer sees every node's life.
constexpr bool pooled = false;
#else
constexpr bool pooled = true;
#endif

[[noreturn]] void memory_exhausted() { throw std::bad_alloc(); }

}  // namespace

node_pool::~node_pool() {
    for (event_node* block : blocks_) {
        delete[] block;
    }
}

event_node* node_pool::take_slowly() {
    if (!pooled) {
        auto* node = new (std::nothrow) event_node;
        if (node == nullptr) {
            memory_exhausted();
        }
        ++out_;
        return node;
    }
    event_node* node = free_;
    if (node != nullptr) {
        free_ = node->next_;
        node->next_ = nullptr;
        ++out_;
        return node;
    }
    if (block_ < blocks_.size() && slot_ == pool_block_nodes) {
        ++block_;
        slot_ = 0;
    }
    if (block_ == blocks_.size()) {
        blocks_.reserve(blocks_.size() + 1);
        auto* block = new (std::nothrow) event_node[pool_block_nodes];
        if (block == nullptr) {
            memory_exhausted();
        }
        blocks_.push_back(block);
        slot_ = 0;
    }
    fresh_ = blocks_[block_] + slot_;
    fresh_end_ = blocks_[block_] + pool_block_nodes;
    slot_ = pool_block_nodes;
    return take();
}

bool node_pool::takes_all_back() const { return pooled; }

void node_pool::all_back() {
    free_ = nullptr;
    block_ = slot_ = 0;
    fresh_ = fresh_end_ = nullptr;
    out_ = 0;
}

void node_pool::give(event_node* node) {
    if (!pooled) {
        delete node;
        return;
    }
    *node = event_node{};
    if (--out_ == 0) {
        all_back();
        return;
    }
    node->next_ = free_;
    free_ = node;
}

void node_pool::swap(node_pool& other) noexcept {
    blocks_.swap(other.blocks_);
    std::swap(block_, other.block_);
    std::swap(slot_, other.slot_);
    std::swap(free_, other.free_);
    std::swap(fresh_, other.fresh_);
    std::swap(fresh_end_, other.fresh_end_);
    std::swap(out_, other.out_);
}

event_node* event_list::make_node() { return pool_.take(); }



void event_list::free_node(event_node* node) {
    // A note-off held off the list dies with the note-on that holds it.
    if (node->note_off != nullptr && !node->note_off->linked_) {
        free_node(node->note_off);
    }
    pool_.give(node);
}

void event_list::release(event_node* node) { free_node(node); }

void event_list::drop_last() {
    event_node* last = tail_;
    unlink(last);
    free_node(last);
}

void event_list::drop_first() {
    event_node* node = sentinel_.next_;
    unlink(node);
    free_node(node);
}

void event_list::swap(event_list& other) noexcept {
    std::swap(sentinel_.next_, other.sentinel_.next_);
    std::swap(tail_, other.tail_);
    // A first node points back at its list's sentinel, and an empty list's
    // tail is its own sentinel: both must name the list they are on now.
    const auto settle = [](event_list& list, const event_list& was) {
        if (list.tail_ == &was.sentinel_) {
            list.tail_ = &list.sentinel_;
        }
        if (list.sentinel_.next_ != nullptr) {
            list.sentinel_.next_->prev_ = &list.sentinel_;
        }
    };
    settle(*this, other);
    settle(other, *this);
    pool_.swap(other.pool_);
}

void event_list::clear() {
    if (!pool_.takes_all_back()) {
        while (!empty()) {
            drop_first();
        }
        return;
    }
    // Every node out is on the list or a note-off that a note-on on it
    // holds: freeing their data blocks gives them all back at once.
    for (event_node* node = sentinel_.next_; node != nullptr; node = node->next_) {
        node->data.bytes.reset();
        if (node->note_off != nullptr && !node->note_off->linked_) {
            node->note_off->data.bytes.reset();
        }
    }
    sentinel_.next_ = nullptr;
    tail_ = &sentinel_;
    pool_.all_back();
}

}  // namespace smf
