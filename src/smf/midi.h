// The MIDI vocabulary shared by the reader, the writer and the filters.
#pragma once

#include <cstdint>

namespace smf {

// The high four bits of a channel message's status byte.
enum kind : std::uint8_t {
    note_off = 0x80,
    note_on = 0x90,
    key_pressure = 0xA0,
    control_change = 0xB0,
    program_change = 0xC0,
    channel_pressure = 0xD0,
    pitch_bend = 0xE0,
};

// Status bytes of the events that are not channel messages.
inline constexpr std::uint8_t exclusive_status = 0xF0;
inline constexpr std::uint8_t f7_packet_status = 0xF7;
inline constexpr std::uint8_t meta_status = 0xFF;

enum meta_type : std::uint8_t {
    sequence_number = 0x00,
    text_event = 0x01,
    copyright_notice = 0x02,
    track_name = 0x03,
    marker = 0x06,
    last_text_type = 0x0F,
    end_of_track = 0x2F,
    tempo_change = 0x51,
    time_signature = 0x58,
};

inline constexpr std::uint8_t kind_of(std::uint32_t status) { return static_cast<std::uint8_t>(status & 0xF0); }
inline constexpr std::uint8_t channel_of(std::uint32_t status) { return static_cast<std::uint8_t>(status & 0x0F); }
inline constexpr bool is_channel_status(std::uint32_t status) { return status >= 0x80 && status < 0xF0; }

// Data bytes of a channel message by its kind; 0 for the 0xF kinds (those
// are handled one by one).
// One table for the whole program: a constexpr array inside the function
// would be built on the stack at every call.
inline constexpr std::uint8_t data_byte_counts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
inline constexpr int data_byte_count(std::uint32_t status) { return data_byte_counts[(status >> 4) & 0x0F]; }

// Controllers the filters treat specially.
inline constexpr std::uint8_t data_entry_msb = 6;
inline constexpr std::uint8_t panpot = 10;
inline constexpr std::uint8_t data_entry_lsb = 38;
inline constexpr std::uint8_t hold_1 = 64;
inline constexpr std::uint8_t sostenuto = 66;
inline constexpr std::uint8_t nrpn_lsb = 98;
inline constexpr std::uint8_t nrpn_msb = 99;
inline constexpr std::uint8_t rpn_lsb = 100;
inline constexpr std::uint8_t rpn_msb = 101;
inline constexpr std::uint8_t reset_all_controllers = 121;

// Where a player of game songs jumps back to: controller 111, EMIDI's
// controllers 116 and 118, or a marker "loopStart"; a marker "loopEnd"
// tells where it jumps from.  Marker texts in any case.
inline constexpr std::uint8_t loop_start = 111;
inline constexpr std::uint8_t emidi_track_loop_start = 116;
inline constexpr std::uint8_t emidi_global_loop_start = 118;
inline constexpr bool is_loop_start_controller(std::uint8_t controller) {
    return controller == loop_start || controller == emidi_track_loop_start || controller == emidi_global_loop_start;
}
inline constexpr char loop_start_text[] = "loopstart";
inline constexpr char loop_end_text[] = "loopend";
// The marker's text is `lower` (a lower-case text), in any case.
inline bool marker_text_is(const std::uint8_t* bytes, std::uint32_t length, const char* lower) {
    std::uint32_t i = 0;
    for (; i < length && lower[i] != '\0'; ++i) {
        const std::uint8_t b = bytes[i];
        if ((b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b) != static_cast<std::uint8_t>(lower[i])) {
            return false;
        }
    }
    return i == length && lower[i] == '\0';
}

// The Roland GS Reset after its F0, the closing F7 included.
inline constexpr std::uint8_t gs_reset_body[10] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

}  // namespace smf
