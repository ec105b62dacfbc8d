// The channel messages of one channel of a format-0 song, held until the
// split writes or replays the channel's track: 4 bytes a message (5 past a
// long pause), since the whole song is held at once and every page it takes
// is a page fault.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "smf/event_list.h"

namespace filters {

class held_messages {
    // A type of its own, so that a store into a block cannot alias the
    // members.
    struct held_word {
        std::uint32_t bits;
    };

public:
    // Messages of one channel, in time order.
    void add(const smf::packed_message& message) {
        if (!add_in_block(message)) {
            start_block(static_cast<std::uint8_t>(message.status & 0x0F));
            add_in_block(message);
        }
    }
    // The same while the block under way has room, which is nearly always;
    // false, having held nothing, when a block must begin first.
    bool add_in_block(const smf::packed_message& message) {
        // Everything read before anything is stored: a store into a block
        // is taken to alias what is read after it.
        held_word* const next = next_;
        if (end_ - next < 2) {
            return false;
        }
        const auto time = static_cast<std::uint32_t>(message.time);
        const std::uint32_t delta = time - last_time_;
        const std::uint32_t word = std::uint32_t{message.data1} | std::uint32_t{message.data2} << 7 |
                                   (static_cast<std::uint32_t>(message.status >> 4) - 8u) << 14;
        last_time_ = time;
        ++count_;
        if (delta < long_pause) [[likely]] {
            next_ = next + 1;
            next[0].bits = word | delta << 17;
        } else {
            next_ = next + 2;
            next[0].bits = word | long_pause << 17;
            next[1].bits = time;
        }
        return true;
    }

    std::uint32_t count() const { return count_; }

    std::uint32_t left() const { return count_ - taken_; }

    // The messages back in their order, at most `room` at a time, each
    // handed to `store(i, time, status, data1, data2)`; gives how many (0
    // once all are taken).  Each block is freed once read.
    template <class Store>
    std::size_t take(std::size_t room, Store store) {
        // In locals: the stores of the caller could alias the members.
        const held_word* read = read_;
        const held_word* read_end = read_end_;
        std::uint32_t time = read_time_;
        const std::size_t n = std::min<std::size_t>(room, count_ - taken_);
        for (std::size_t i = 0; i < n;) {
            if (read == read_end || (read->bits >> 14 & 7u) == filler) {
                if (read_block_ != 0) {
                    blocks_[read_block_ - 1].reset();
                }
                read = blocks_[read_block_].get();
                read_end = read + block_words;
                ++read_block_;
                continue;
            }
            const std::uint32_t word = read->bits;
            ++read;
            const std::uint32_t delta = word >> 17;
            if (delta == long_pause) {
                time = read->bits;
                ++read;
            } else {
                time += delta;
            }
            store(i++, time, static_cast<std::uint8_t>(0x80u + ((word >> 14 & 7u) << 4) + channel_),
                  static_cast<std::uint8_t>(word & 0x7Fu), static_cast<std::uint8_t>(word >> 7 & 0x7Fu));
        }
        read_ = read;
        read_end_ = read_end;
        read_time_ = time;
        taken_ += static_cast<std::uint32_t>(n);
        return n;
    }

    // The same into packed messages.
    std::size_t take(smf::packed_message* out, std::size_t room) {
        return take(room, [out](std::size_t i, std::uint32_t time, std::uint8_t status, std::uint8_t data1,
                                std::uint8_t data2) {
            out[i] = {static_cast<std::int32_t>(time), status, data1, data2};
        });
    }

private:
    // 1 MiB a block: few calls for memory, and only the pages used are
    // touched.
    static constexpr std::size_t block_words = 262144;
    // A delta time of 15 bits; this one says that the absolute time follows
    // in a word of its own.
    static constexpr std::uint32_t long_pause = 0x7FFF;
    // No kind of channel message (those are 0 to 6, for 8n to En): the
    // rest of the block is unused.
    static constexpr std::uint32_t filler = 7;

    void start_block(std::uint8_t channel) {
        if (next_ != end_) {
            next_->bits = filler << 14;
        }
        blocks_.push_back(std::make_unique_for_overwrite<held_word[]>(block_words));
        next_ = blocks_.back().get();
        end_ = next_ + block_words;
        channel_ = channel;
    }

    // Those add() uses first, together.
    held_word* next_ = nullptr;
    held_word* end_ = nullptr;
    std::uint32_t last_time_ = 0;
    std::uint32_t count_ = 0;
    std::vector<std::unique_ptr<held_word[]>> blocks_;
    std::uint8_t channel_ = 0;
    // Where take() is.
    std::size_t read_block_ = 0;
    const held_word* read_ = nullptr;
    const held_word* read_end_ = nullptr;
    std::uint32_t read_time_ = 0;
    std::uint32_t taken_ = 0;
};

}  // namespace filters
