#include "smf/event_list.h"

#include <algorithm>

namespace smf {

namespace {

// The arena holds each block's length in two bytes before it.
std::uint32_t put_data(std::vector<std::uint8_t>& arena, data_view data) {
    const auto at = static_cast<std::uint32_t>(arena.size());
    arena.resize(arena.size() + 2 + data.length);
    std::uint8_t* p = arena.data() + at;
    p[0] = static_cast<std::uint8_t>(data.length & 0xFF);
    p[1] = static_cast<std::uint8_t>((data.length >> 8) & 0xFF);
    if (data.length != 0) std::copy(data.bytes, data.bytes + data.length, p + 2);
    return at;
}

}  // namespace

event_node* event_list::append(std::uint8_t status, std::uint8_t data1, data_view data) {
    const std::uint32_t ref = put_data(arena_, data);
    event_node* node = append();
    node->status = status;
    node->data1 = data1;
    node->ref = ref;
    return node;
}

event_node* event_list::insert(event_index position, std::int32_t time, std::uint8_t status, data_view data) {
    const std::uint32_t ref = put_data(arena_, data);
    event_node node;
    node.time = time;
    node.status = status;
    node.ref = ref;
    const auto where = position == 0 ? records_.end() - 1 : records_.begin() + position;
    return &*records_.insert(where, node);
}

void event_list::drop_last() {
    const event_node& last = records_[records_.size() - 2];
    if (last.status >= 0xF0 && last.ref + 2u + data(last).length == arena_.size()) {
        arena_.resize(last.ref);
    }
    records_.pop_back();
    records_.back() = event_node{};
}

void event_list::drop_first(std::uint32_t count) {
    records_.erase(records_.begin() + 1, records_.begin() + 1 + count);
    // What stays is the events of one tick, a few: their data are copied
    // rather than the arena kept growing with the whole track's.
    std::vector<std::uint8_t> kept;
    for (std::size_t i = 1; i + 1 < records_.size(); ++i) {
        event_node& e = records_[i];
        if (e.status >= 0xF0) {
            e.ref = put_data(kept, data(e));
        }
    }
    arena_.swap(kept);
}

}  // namespace smf
