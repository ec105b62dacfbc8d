// The one track in memory: its events as small records in order, in one
// vector reused from track to track, and the bytes of its exclusives and
// meta events in one arena beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smf {

// The bytes of an exclusive, an F7 packet or a meta event: as the reader
// hands them to the filters (valid until the reader's next byte), or as a
// list holds them (valid until the list changes).
struct data_view {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;  // at most 65535
};

// One event.  The records of a list lie in order between two sentinels of
// status 0, so that the neighbours of an event are found without links.
struct event_node {
    std::int32_t time = 0;
    // 0x80..0xEF channel message, 0xF0 exclusive, 0xF7 packet, 0xFF meta;
    // 0 only in the sentinels.
    std::uint8_t status = 0;
    // Channel message: first data byte; meta event: its type; else 0.
    std::uint8_t data1 = 0;
    // Channel message: second data byte, or 0 for one with a single byte.
    std::uint8_t data2 = 0;
    std::uint8_t spare = 0;
    // F0, F7, FF: where the data lie in the list's arena.  Free in a
    // channel message, for a walk's link.
    std::uint32_t ref = 0;

    event_node* next() { return this[1].status != 0 ? this + 1 : nullptr; }
    const event_node* next() const { return this[1].status != 0 ? this + 1 : nullptr; }
    // Null for the first event.
    event_node* prev() { return this[-1].status != 0 ? this - 1 : nullptr; }
    const event_node* prev() const { return this[-1].status != 0 ? this - 1 : nullptr; }
};

// A channel message held apart from any list: as the reader hands a run of
// them over, as the split holds them.
struct packed_message {
    std::int32_t time;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

// An index of an event in its list, from 1; 0 names none.  Unlike a
// pointer, it survives the list's growth.
using event_index = std::uint32_t;

// Pointers to events stay valid until the list grows (append, insert):
// what must outlive that is kept as an index.
class event_list {
public:
    event_list() : records_(2) {}
    event_list(const event_list&) = delete;
    event_list& operator=(const event_list&) = delete;

    event_node* first() { return empty() ? nullptr : &records_[1]; }
    const event_node* first() const { return empty() ? nullptr : &records_[1]; }
    // The last event; null when the list is empty.
    event_node* last() { return empty() ? nullptr : &records_.back() - 1; }
    const event_node* last() const { return empty() ? nullptr : &records_.back() - 1; }
    bool empty() const { return records_.size() == 2; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(records_.size() - 2); }

    event_node* at(event_index index) { return &records_[index]; }
    const event_node* at(event_index index) const { return &records_[index]; }
    event_index index_of(const event_node* node) const {
        return static_cast<event_index>(node - records_.data());
    }

    // Bytes the arena holds: two for each data block, and its bytes.
    std::size_t arena_size() const { return arena_.size(); }
    // Room for `count` events in all, so that reading a track does not copy
    // its records as they grow.
    void reserve(std::size_t count) { records_.reserve(count + 2); }

    // A new last event, every field 0.
    event_node* append() {
        records_.emplace_back();
        return &records_.back() - 1;
    }
    // A new last channel message.
    event_node* append(std::int32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        records_.emplace_back();
        event_node* node = &records_.back() - 1;
        node->time = time;
        node->status = status;
        node->data1 = data1;
        node->data2 = data2;
        return node;
    }
    // A new last event with data, copied into the arena.
    event_node* append(std::uint8_t status, std::uint8_t data1, data_view data);
    // A new event with data before the one at `position` (or at the end).
    event_node* insert(event_index position, std::int32_t time, std::uint8_t status, data_view data);

    data_view data(const event_node& event) const {
        const std::uint8_t* at = arena_.data() + event.ref;
        return {at + 2, static_cast<std::uint32_t>(at[0] | (at[1] << 8))};
    }
    // The data of `event` in place, for a change of the same length.
    std::uint8_t* data_bytes(const event_node& event) { return arena_.data() + event.ref + 2; }

    // Takes the last event off; its data go too when they were the
    // arena's last.
    void drop_last();
    // Takes the first `count` events off (a track written as it is read);
    // the data of the rest are moved to the arena's start.  Indices of the
    // rest fall by `count`.
    void drop_first(std::uint32_t count);
    void clear() {
        // The two sentinels stay.
        records_.erase(records_.begin() + 2, records_.end());
        records_[1] = event_node{};
        arena_.clear();
    }
    // Exchanges the events of the two lists, with their data.
    void swap(event_list& other) noexcept {
        records_.swap(other.records_);
        arena_.swap(other.arena_);
    }

    // For the walks that rebuild a track (the drum processing, the measure
    // cut, the split): the records with their sentinels at both ends, and
    // a spare vector they can build into and swap with.
    std::vector<event_node>& records() { return records_; }
    std::vector<event_node>& spare() { return spare_; }

private:
    std::vector<event_node> records_;
    std::vector<event_node> spare_;
    std::vector<std::uint8_t> arena_;
};

static_assert(sizeof(event_node) == 12, "a record should stay small: the track in memory is mostly records");

// The largest absolute time, the largest delta time that four bytes carry:
// every delta time written fits a standard quantity, and no sum of a time
// with a measure length or a tick overflows.
inline constexpr std::int32_t latest_time = 0x0FFFFFFF;

}  // namespace smf
