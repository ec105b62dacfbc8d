// The header chunk "MThd", and the MacBinary prefix or the RIFF "RMID"
// container that may stand around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace smf {

struct stream_context;

struct song_header {
    std::int16_t format = 0;
    // Unsigned 16-bit, as the SMF standard has it: more than 32767 tracks are
    // read, not taken for a negative count.
    std::uint16_t track_count = 0;
    // What the header being written says; lowered for every dropped track.
    std::uint16_t tracks_to_write = 0;
    // Carried through unchanged.
    std::uint16_t division = 0;
    // Track chunks written to the current file.
    std::uint16_t tracks_written = 0;
    // For a song read out of a RIFF container: the reader's position at the
    // end of its "data" chunk; else 0.
    std::uint64_t riff_data_end = 0;
};

// The offset of the track count in the file being written.
inline constexpr std::uint64_t track_count_offset = 10;

// Reads the header from the reader's source; it is left at the first track
// chunk.
void read_header(stream_context& ctx);
// Once the header's tracks are read: whether the input holds more of the
// song, which is told by one byte.  What follows the "data" chunk of a RIFF
// container belongs to the container.
bool bytes_after_tracks(stream_context& ctx);
// The 14 bytes of the header, at the start of the writer's sink.
void write_header(stream_context& ctx);

// Whether `bytes` hold `tag` ("MThd", "RIFF", ...) at `offset`; false for
// an offset at or past their end.
bool tag_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view tag);

// How many of a file's first bytes begins_a_song looks at.
inline constexpr std::size_t song_start_size = 132;
// Whether a file that begins with these bytes (its first song_start_size,
// or all of a shorter file) holds a song in one of the wrappings that
// read_header takes: "MThd", a RIFF "RMID" container, or a MacBinary header
// of type "Midi" before "MThd".
bool begins_a_song(std::span<const std::uint8_t> start);

}  // namespace smf
