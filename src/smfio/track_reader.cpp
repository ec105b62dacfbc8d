#include "smfio/track_reader.h"

#include "kelvo/messages.h"
#include "kelvo/run_state.h"
#include "smfio/byte_stream.h"
#include "smfio/channel_filter.h"
#include "smfio/end_of_track.h"
#include "smfio/event_list.h"
#include "smfio/exclusive_filter.h"
#include "smfio/meta_filter.h"

namespace smfio {

namespace {

constexpr std::uint32_t longest_data_block = 65535;

// Skips chunks of other types.  They use up no track number, so a file whose
// header counts only its "MTrk" chunks keeps its last track.
void find_track_chunk() {
    for (;;) {
        std::uint32_t matched = 0;
        for (const char c : std::string_view("MTrk")) {
            if (read_byte() != static_cast<std::uint8_t>(c)) {
                break;
            }
            ++matched;
        }
        if (matched == 4) {
            return;
        }
        kelvo::warning_print("   warning: unknown block type...truncated.\n");
        // The rest of the type, as far as it was left unread.
        for (std::uint32_t i = matched + 1; i < 4; ++i) {
            read_byte();
        }
        stream.chunk_remaining = read_u32();
        skip_rest_of_chunk();
    }
}

}  // namespace

data_block read_data_block() {
    const std::uint32_t length = read_varlen();
    data_block block;
    block.length = length;
    if (length > longest_data_block) {
        kelvo::warning_print("%10ld: warning: message too long...truncated.\n",
                             static_cast<long>(track.current_time));
        block.length = longest_data_block;
    }
    block.bytes = kelvo::checked_alloc(block.length);
    for (std::uint32_t i = 0; i < block.length; ++i) {
        block.bytes[i] = read_byte();
    }
    for (std::uint32_t i = block.length; i < length; ++i) {
        read_byte();
    }
    return block;
}

void read_track() {
    kelvo::console_print("\rReading - Track %02d", static_cast<int>(kelvo::run.current_track));
    find_track_chunk();
    stream.chunk_remaining = read_u32();
    track.current_time = 0;
    reset_track();
    std::uint32_t running_status = 0;
    while (stream.chunk_remaining != 0) {
        track.current_time =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(track.current_time) + read_varlen());
        const std::uint8_t byte = read_byte();
        const bool is_data = byte < 0x80;
        if (is_data) {
            if (running_status == 0) {
                kelvo::fatal_exit(2, "error: unexpected running status.\n");
            }
        } else {
            // Every status byte becomes the running status, F0, F7 and FF
            // included, so a data byte after them is refused below.
            running_status = byte;
        }
        const int count = data_byte_count(running_status);
        if (count > 0) {
            // Data bytes are taken as they come, even with bit 7 set.
            const std::uint8_t data1 = is_data ? byte : read_byte();
            const std::uint8_t data2 = count == 2 ? read_byte() : 0;
            filter_channel_message(static_cast<std::uint8_t>(running_status), data1, data2);
            continue;
        }
        switch (byte) {
            case 0xFF: {
                const std::uint8_t type = read_byte();
                data_block block = read_data_block();
                filter_meta_event(type, block.length, std::move(block.bytes));
                break;
            }
            case 0xF0: {
                data_block block = read_data_block();
                filter_exclusive(block.length, std::move(block.bytes));
                break;
            }
            case 0xF7: {
                data_block block = read_data_block();
                filter_f7_packet(block.length, std::move(block.bytes));
                break;
            }
            default:
                kelvo::fatal_exit(2, "error: unexpected byte.\n");
        }
    }
    check_end_of_track();
}

}  // namespace smfio
