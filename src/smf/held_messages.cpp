/*
 * Supplies and takes back the blocks that hold the channels' messages. A pool's first 16 requests
 * are met from the heap, later ones by carving mapped regions front to back, and a slot given back
 * is not carved again. give_back() tells the two origins apart by address alone.
 */
#include "smf/held_messages.h"

#include <memory>
#include <new>

#include "platform/memory.h"

namespace smf {

namespace {

constexpr std::size_t block_bytes = held_pool::block_words * sizeof(held_word);
constexpr std::size_t blocks_per_region = platform::region_size / block_bytes;
// 1 MiB of ordinary blocks before the first region: a small song pays for
// no region it would barely use.
constexpr std::size_t most_small_blocks = 16;

}  // namespace

held_pool::~held_pool() {
    for (const region& r : regions_) {
        platform::unmap_region(r.base);
    }
}

held_word* held_pool::take_block() {
    void* block = nullptr;
    if (small_blocks_ < most_small_blocks) {
        block = ::operator new(block_bytes);
        ++small_blocks_;
    } else {
        if (regions_.empty() || carved_ == blocks_per_region) {
            // Room is made first, so that push_back cannot throw and lose a region just mapped.
            regions_.reserve(regions_.size() + 1);
            regions_.push_back({platform::map_region(), 0});
            carved_ = 0;
        }
        region& r = regions_.back();
        block = static_cast<std::byte*>(r.base) + carved_ * block_bytes;
        ++carved_;
        ++r.blocks_out;
    }
    held_word* const words = static_cast<held_word*>(block);
    std::uninitialized_default_construct_n(words, held_pool::block_words);
    return words;
}

void held_pool::give_back(held_word* block) {
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    for (std::size_t i = 0; i < regions_.size(); ++i) {
        const auto base = reinterpret_cast<std::uintptr_t>(regions_[i].base);
        // The unsigned subtraction wraps for a block below the base, so one comparison tests both
        // ends.
        if (at - base < platform::region_size) {
            // The last region stays while blocks may still be carved.
            if (--regions_[i].blocks_out == 0 && (i + 1 != regions_.size() || carved_ == blocks_per_region)) {
                platform::unmap_region(regions_[i].base);
                // When the last region goes, carved_ stays at blocks_per_region, so the full
                // region now at the back is not carved further.
                regions_.erase(regions_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return;
        }
    }
    ::operator delete(block);
}

}  // namespace smf
