// The channel messages of a format-0 song held apart by channel until the
// split writes or replays each channel's track: 4 bytes a message (8 past a
// long pause), since the whole song is held at once and every page it takes
// is a page fault.  A word holds the first data byte in its low byte and
// the second in the next, as a record does, the kind (0 to 6 for 8n to En)
// above them and the delta time from the channel's last message on top.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "smf/event_list.h"
#include "smf/midi.h"
#include "smf/record_words.h"
#include "smf/run_summary.h"

namespace smf {

// A type of its own, so that a store into a block cannot alias the
// pointers.
struct held_word {
    std::uint32_t bits;
};

// The blocks of the channels of one song, carved in turn from regions that
// the system may back with huge pages (the first few, enough for a small
// song, are ordinary memory); a region goes back once every block carved
// from it is freed.
class held_pool {
public:
    // 64 KiB: what a channel may leave unused in its last block.
    static constexpr std::size_t block_words = 16384;

    held_pool() = default;
    held_pool(const held_pool&) = delete;
    held_pool& operator=(const held_pool&) = delete;
    ~held_pool();

    held_word* take_block();
    void give_back(held_word* block);

private:
    struct region {
        void* base;
        std::size_t blocks_out;
    };
    std::vector<region> regions_;
    // Blocks carved from the last region.
    std::size_t carved_ = 0;
    std::size_t small_blocks_ = 0;
};

// The messages of one channel, in time order.  The size of a power of two,
// so that a channel's lane is found by a shift.
class alignas(128) held_messages {
public:
    // A delta time takes 14 bits; this one, or a longer one, takes a word
    // more for the absolute time.
    static constexpr std::uint32_t long_pause = 0x3FFF;

    void add(const packed_message& m) { add(static_cast<std::uint32_t>(m.time), m.status, m.data1, m.data2); }
    void add(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        if (!add_in_block(time, status, data1, data2)) {
            start_block(static_cast<std::uint8_t>(status & 0x0F));
            add_in_block(time, status, data1, data2);
        }
    }
    // The same while the block under way has room, which is nearly always;
    // false, having held nothing, when a block must begin first.
    bool add_in_block(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        // Everything read before anything is stored: a store into a block
        // is taken to alias what is read after it.
        held_word* const next = next_;
        // Room for two words: a long pause takes both.
        if (next >= last_) {
            return false;
        }
        const std::uint32_t delta = time - last_time_;
        // The kind, 0 to 6 for 8n to En, is the status's bits 4 to 6.
        const std::uint32_t word = std::uint32_t{data1} | std::uint32_t{data2} << 8 |
                                   (std::uint32_t{status} & 0x70u) << (kind_at - 4);
        last_time_ = time;
        if (delta < long_pause) [[likely]] {
            next_ = next + 1;
            next[0].bits = word | delta << delta_at;
        } else {
            next_ = next + 2;
            next[0].bits = word | long_pause << delta_at;
            next[1].bits = time;
            ++pauses_;
        }
        return true;
    }

    bool empty() const { return blocks_.empty(); }

    // Worked out from the words held, so that holding a message counts
    // nothing.
    std::uint32_t count() const {
        const std::size_t in_last = blocks_.empty() ? 0 : static_cast<std::size_t>(next_ - blocks_.back().words.get());
        return static_cast<std::uint32_t>(words_before_ + in_last) - pauses_;
    }

    std::uint32_t left() const { return count() - taken_; }

    // The messages back in their order, at most `room` at a time, each
    // handed to `store(i, time, word)` (see kind_of() and the data bytes'
    // getters); gives how many (0 once all are taken).  Each block is freed
    // once read.
    template <class Store>
    std::size_t take_words(std::size_t room, Store store) {
        // In locals: the stores of the caller could alias the members.
        const held_word* read = read_;
        const held_word* read_end = read_end_;
        std::uint32_t time = read_time_;
        const std::size_t n = std::min<std::size_t>(room, left());
        std::size_t i = 0;
        while (i < n) {
            if (read == read_end) [[unlikely]] {
                next_read_block(read, read_end);
                continue;
            }
            // As many as are left to take, as far as the block goes, without
            // another check: a message takes a word at least, and a long
            // pause's two lie in one block.
            const held_word* const stop = read + std::min<std::size_t>(n - i, static_cast<std::size_t>(read_end - read));
            while (read < stop) {
                const std::uint32_t word = read->bits;
                ++read;
                const std::uint32_t delta = word >> delta_at;
                if (delta == long_pause) [[unlikely]] {
                    time = read->bits;
                    ++read;
                } else {
                    time += delta;
                }
                store(i++, time, word);
            }
        }
        read_ = read;
        read_end_ = read_end;
        read_time_ = time;
        taken_ += static_cast<std::uint32_t>(n);
        return n;
    }

    // 0 to 6 for 8n to En.
    static std::uint32_t kind_of(std::uint32_t word) { return word >> kind_at & 7u; }
    static std::uint8_t data1_of(std::uint32_t word) { return static_cast<std::uint8_t>(word & 0x7Fu); }
    static std::uint8_t data2_of(std::uint32_t word) { return static_cast<std::uint8_t>(word >> 8 & 0x7Fu); }

    // The same into packed messages.
    std::size_t take(packed_message* out, std::size_t room) {
        const std::uint32_t base = 0x80u + channel_;
        return take_words(room, [out, base](std::size_t i, std::uint32_t time, std::uint32_t word) {
            out[i] = {static_cast<std::int32_t>(time), static_cast<std::uint8_t>(base + (kind_of(word) << 4)),
                      data1_of(word), data2_of(word)};
        });
    }

    // At most `room` of them into records, as the reader stores a run: with
    // `fold_and_sum_up` a note-off (8n) as a note-on of velocity 0 (9n) and
    // summed up into `summary` (as run_summer does, for a run all of one
    // channel), else as they were read.  Into records whose every field is
    // 0, as append_records() makes them: each gets its first word whole,
    // made from the held word.
    std::size_t take_records(event_node* out, std::size_t room, bool fold_and_sum_up, run_summary& summary) {
        const std::uint32_t base = 0x80u + channel_;
        if (!fold_and_sum_up) {
            return take_words(room, [out, base](std::size_t i, std::uint32_t time, std::uint32_t word) {
                store_head(out + i, channel_head(time, base + (kind_of(word) << 4), word & both_data));
            });
        }
        // By kind: the status a record gets, a note-off's that of a note-on,
        // and the data bytes it keeps, a note-off's first alone.
        std::uint32_t status_of[8];
        std::uint32_t data_of[8];
        for (std::uint32_t kind = 0; kind != 8; ++kind) {
            status_of[kind] = base + ((kind == 0 ? 1 : kind) << 4);
            data_of[kind] = kind == 0 ? 0x7Fu : both_data;
        }
        constexpr std::uint32_t no_note = 0xFFFFFFFFu;
        std::uint32_t last_note = no_note;
        std::uint32_t modes = 0;
        const std::size_t n = take_words(room, [&](std::size_t i, std::uint32_t time, std::uint32_t word) {
            const std::uint32_t kind = kind_of(word);
            store_head(out + i, channel_head(time, status_of[kind], word & data_of[kind]));
            // Kind 0 is a note-off, 1 a note-on.
            last_note = kind < 2 ? time : last_note;
            // A control change (kind 3) of 120 to 127: the data byte's four
            // high bits set.
            modes |= static_cast<std::uint32_t>((word & (7u << kind_at | 0x78u)) == (3u << kind_at | 0x78u));
        });
        summary.one_channel = n != 0;
        summary.channel = static_cast<std::uint8_t>(n != 0 ? channel_ : 0);
        summary.has_note = last_note != no_note;
        summary.last_note_time = static_cast<std::int32_t>(last_note);
        summary.has_mode_message = modes != 0;
        return n;
    }

    // Its blocks come from `pool`, shared with other channels.
    void use_pool(std::shared_ptr<held_pool> pool) { pool_ = std::move(pool); }

private:
    static constexpr unsigned kind_at = 15;
    static constexpr unsigned delta_at = 18;
    static constexpr std::uint32_t both_data = 0x7F7Fu;

    // Each block keeps the pool it came from.
    struct give_back {
        std::shared_ptr<held_pool> pool;
        void operator()(held_word* words) const { pool->give_back(words); }
    };
    struct block {
        std::unique_ptr<held_word[], give_back> words;
        // The words held in it, once a later block has begun.
        std::size_t used = 0;
    };

    void start_block(std::uint8_t channel) {
        if (!blocks_.empty()) {
            blocks_.back().used = static_cast<std::size_t>(next_ - blocks_.back().words.get());
            words_before_ += blocks_.back().used;
        }
        if (!pool_) {
            pool_ = std::make_shared<held_pool>();
        }
        blocks_.push_back({std::unique_ptr<held_word[], give_back>(pool_->take_block(), give_back{pool_})});
        next_ = blocks_.back().words.get();
        last_ = next_ + (held_pool::block_words - 1);
        channel_ = channel;
    }

    // The block after the one read, which is freed; the last one ends
    // where holding stopped.
    void next_read_block(const held_word*& read, const held_word*& read_end) {
        if (read_block_ != 0) {
            blocks_[read_block_ - 1].words.reset();
        }
        const block& b = blocks_[read_block_];
        read = b.words.get();
        ++read_block_;
        read_end = read_block_ == blocks_.size() ? next_ : read + b.used;
    }

    // Those add() uses first, together.
    held_word* next_ = nullptr;
    // The block's last word: a message begins before it.
    held_word* last_ = nullptr;
    std::uint32_t last_time_ = 0;
    // Messages that took a word more.
    std::uint32_t pauses_ = 0;
    // The words held in the blocks before the last one.
    std::size_t words_before_ = 0;
    std::vector<block> blocks_;
    std::shared_ptr<held_pool> pool_;
    std::uint8_t channel_ = 0;
    // Where take_words() is.
    std::size_t read_block_ = 0;
    const held_word* read_ = nullptr;
    const held_word* read_end_ = nullptr;
    std::uint32_t read_time_ = 0;
    std::uint32_t taken_ = 0;
};

// The 16 channels, and the order of their first messages.
class held_channels {
public:
    held_channels() {
        const auto pool = std::make_shared<held_pool>();
        for (held_messages& held : of_) {
            held.use_pool(pool);
        }
    }

    void hold(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        if (note_keys != nullptr) {
            watch_note(note_keys, status, data1, data2);
        }
        held_messages& held = of_[status & 0x0Fu];
        if (!held.add_in_block(time, status, data1, data2)) [[unlikely]] {
            hold_in_new_block(held, time, status, data1, data2);
        }
    }

    // Under --repair, where the watch keeps the note keys of what is held
    // (watch_note); null: not watched.
    std::uint8_t* note_keys = nullptr;

    // The channels held, in the order of their first messages.
    int count() const { return count_; }
    std::uint8_t channel(int i) const { return order_[i]; }
    held_messages& of(std::uint8_t channel) { return of_[channel]; }

private:
    void hold_in_new_block(held_messages& held, std::uint32_t time, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2) {
        if (held.empty()) {
            order_[count_++] = static_cast<std::uint8_t>(status & 0x0Fu);
        }
        held.add(time, status, data1, data2);
    }

    held_messages of_[16];
    std::uint8_t order_[16] = {};
    int count_ = 0;
};

}  // namespace smf
