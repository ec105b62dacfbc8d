#include "smfio/track_reader.h"

#include <utility>

#include "kelvo/messages.h"
#include "kelvo/run_state.h"
#include "smfio/byte_stream.h"
#include "smfio/channel_filter.h"
#include "smfio/end_of_track.h"
#include "smfio/event_list.h"
#include "smfio/exclusive_filter.h"
#include "smfio/meta_filter.h"
#include "smfio/midi.h"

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
    // Files of empty exclusives would otherwise cost a block each.
    if (block.length != 0) block.bytes = kelvo::checked_alloc(block.length);
    for (std::uint32_t i = 0; i < block.length; ++i) {
        block.bytes[i] = read_byte();
    }
    for (std::uint32_t i = block.length; i < length; ++i) {
        read_byte();
    }
    return block;
}

namespace {

// A byte with bit 7 set where a data byte belongs would turn into a status
// byte in every other reader.
std::uint8_t read_data_byte() {
    const std::uint8_t byte = read_byte();
    if (byte >= 0x80) {
        kelvo::fatal_exit(2, "error: unexpected byte.\n");
    }
    return byte;
}

void advance_time(std::uint32_t delta) {
    const auto time = static_cast<std::uint32_t>(track.current_time);
    if (delta > static_cast<std::uint32_t>(latest_time) - time) {
        kelvo::fatal_exit(2, "error: time out of range (beyond %ld ticks).\n", static_cast<long>(latest_time));
    }
    track.current_time = static_cast<std::int32_t>(time + delta);
}

}  // namespace

void read_track() {
    kelvo::console_print("\rReading - Track %02d", static_cast<int>(kelvo::run.current_track));
    find_track_chunk();
    const std::uint32_t chunk_length = read_u32();
    stream.chunk_remaining = chunk_length;
    reset_track();
    std::uint32_t running_status = 0;
    while (stream.chunk_remaining != 0) {
        advance_time(read_varlen());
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
            const std::uint8_t data1 = is_data ? byte : read_data_byte();
            const std::uint8_t data2 = count == 2 ? read_data_byte() : 0;
            filter_channel_message(static_cast<std::uint8_t>(running_status), data1, data2);
            continue;
        }
        switch (byte) {
            case meta_status: {
                // Meta types stop at 7FH.
                const std::uint8_t type = read_data_byte();
                data_block data = read_data_block();
                // Every other reader would end the track here and lose the
                // events after it; they stay, the end-of-track goes.  (A
                // count above the chunk's length has run past its end.)
                if (type == end_of_track && stream.chunk_remaining != 0 && stream.chunk_remaining < chunk_length) {
                    kelvo::warning_print("%10ld: warning: end-of-track before the end of the track...removed.\n",
                                         static_cast<long>(track.current_time));
                    break;
                }
                filter_meta_event(type, std::move(data));
                break;
            }
            case exclusive_status:
                filter_exclusive(read_data_block());
                break;
            case f7_packet_status:
                filter_f7_packet(read_data_block());
                break;
            default:
                kelvo::fatal_exit(2, "error: unexpected byte.\n");
        }
    }
    check_end_of_track();
}

}  // namespace smfio
