// A run of channel messages stored into a track's records, and summed up as
// it is stored, so that pass 1 can settle the common run, all notes and
// controllers of the track's one channel, without a second look at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "smf/event_list.h"
#include "smf/midi.h"

namespace smf {

struct run_summary {
    // Every message of the run on one channel, that one; false too for a
    // run that was not summed up.
    bool one_channel = false;
    std::uint8_t channel = 0;
    // A note-on or note-off, and the time of the last one.
    bool has_note = false;
    std::int32_t last_note_time = 0;
    // A channel mode message (a control change of 120 or above).
    bool has_mode_message = false;
};

// The note keys of a track, as --repair watches them: a byte for each
// channel and note number, 1 while its last note event is a note-on of a
// velocity above 0, and one spare slot that every other message writes.
inline constexpr std::size_t note_key_slots = 16 * 128 + 1;

inline void watch_note(std::uint8_t* keys, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    const unsigned type = status & 0xF0u;
    const bool is_note = (type & 0xE0u) == note_off;
    const std::size_t key = is_note ? (static_cast<std::size_t>(status & 0x0Fu) << 7 | data1) : note_key_slots - 1;
    keys[key] = static_cast<std::uint8_t>(type == note_on && data2 != 0);
}

// Stores messages into records, a note-off (8n) as a note-on of velocity 0
// (9n), and gathers their summary without a branch: kept off the path that
// the decoding of each next message waits on, and in few operations.  With
// Watch, the note keys are kept too (watch_note).
template <bool Watch = false>
class run_summer {
public:
    run_summer() = default;
    explicit run_summer(std::uint8_t* keys) : keys_(keys) {}

    void store(event_node& out, std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        const auto off = static_cast<std::uint32_t>((status & 0xF0u) == note_off);
        out.time = static_cast<std::int32_t>(time);
        out.status = static_cast<std::uint8_t>(status | off << 4);
        out.data1 = data1;
        out.data2 = static_cast<std::uint8_t>(data2 & (off - 1u));
        // One channel when the bits of the channel are the same in all.
        any_bits_ |= status;
        all_bits_ &= status;
        last_note_ = (status & 0xE0u) == note_off ? time : last_note_;
        // Control changes 120 to 127: Bn 78..7F.
        modes_ |= static_cast<std::uint32_t>(((static_cast<std::uint32_t>(status & 0xF0u) << 8 | data1) - 0xB078u) < 8u);
        if constexpr (Watch) {
            watch_note(keys_, status, data1, data2);
        }
    }

    run_summary summary() const {
        run_summary s;
        s.one_channel = ((any_bits_ ^ all_bits_) & 0x0Fu) == 0;
        s.channel = static_cast<std::uint8_t>(any_bits_ & 0x0Fu);
        s.has_note = last_note_ != no_note;
        s.last_note_time = static_cast<std::int32_t>(last_note_);
        s.has_mode_message = modes_ != 0;
        return s;
    }

private:
    // No time comes near it: every time is below 2^28.
    static constexpr std::uint32_t no_note = 0xFFFFFFFFu;
    std::uint32_t any_bits_ = 0;
    std::uint32_t all_bits_ = 0xFFu;
    std::uint32_t last_note_ = no_note;
    std::uint32_t modes_ = 0;
    std::uint8_t* keys_ = nullptr;
};

// Appends at most `most` records to the list, as `fill(out)` stores them
// from out[0] on, giving how many it stored.  Room for `most` is made at
// once, every field 0, and what stays unfilled given back; the slot after
// the last one filled stays the closing sentinel.
template <class Fill>
std::size_t append_records(event_list& list, std::size_t most, Fill fill) {
    std::vector<event_node>& records = list.records();
    const std::size_t first_slot = records.size() - 1;
    records.resize(records.size() + most);
    const std::size_t taken = fill(records.data() + first_slot);
    records.resize(first_slot + taken + 1);
    return taken;
}

// Stores a run of channel messages from out[0] on, as `take(store)` hands
// them over, calling store(i, time, status, data1, data2) for each and
// giving how many it took: with `sum_up` folded and summed up into
// `summary`, and the note keys watched into `keys` when given; else as
// they come.
template <class Take>
std::size_t store_run(event_node* out, bool sum_up, run_summary& summary, Take take, std::uint8_t* keys = nullptr) {
    if (!sum_up) {
        return take([out](std::size_t i, std::uint32_t time, std::uint8_t status, std::uint8_t data1,
                          std::uint8_t data2) {
            out[i].time = static_cast<std::int32_t>(time);
            out[i].status = status;
            out[i].data1 = data1;
            out[i].data2 = data2;
        });
    }
    const auto summed = [&](auto summer) {
        const std::size_t taken = take([&summer, out](std::size_t i, std::uint32_t time, std::uint8_t status,
                                                      std::uint8_t data1, std::uint8_t data2) {
            summer.store(out[i], time, status, data1, data2);
        });
        summary = summer.summary();
        return taken;
    };
    return keys != nullptr ? summed(run_summer<true>(keys)) : summed(run_summer<false>());
}

// The same appended to the list, at most `most` of them.
template <class Take>
std::size_t append_run(event_list& list, std::size_t most, bool sum_up, run_summary& summary, Take take) {
    return append_records(list, most, [&](event_node* out) { return store_run(out, sum_up, summary, take); });
}

}  // namespace smf
