// Every defect the reader and the filters report, by kind: its text, its
// grade and where its location comes from live in one table, so that the
// command line and a collection decide on the kind (the hint, the where
// line) and a message can be reworded without breaking them.  A text is
// formatted only when its defect occurs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace smf {

enum class defect : std::uint8_t {
    none,
    // The header.
    unknown_header,
    header_too_short,
    header_too_long,
    // A chunk's events.
    unknown_chunk,
    unexpected_eof,
    running_status_at_start,     // a data byte before any status
    running_status_after_system, // a data byte after a meta event or an exclusive
    status_in_data,              // a byte of 80H or above among a channel message's data
    meta_type_high,              // a meta type of 80H or above
    stray_status,                // F1-F6, F8-FE: no place in a file
    time_out_of_range,           // a delta time past the latest time
    message_too_long,
    early_end_of_track,
    bytes_after_tracks,
    // The song as the filters take it.
    format0_unsplit,  // format 0 without the split, which would take it
    unsupported_format,
    smpte_division,
    zero_division,
    no_tracks,
    format0_tracks,
    too_many_tracks,
    multiple_channels,
    bad_meta_format,
    misplaced_meta,       // a tempo or time signature outside the first track
    song_end_out_of_range,  // the GS Reset's measure boundary past the latest time
    gs_reset_interval,
    illegal_end_of_track,
    odd_location,
    note_off_not_found,
    note_on_on,
    internal_error,
    memory_exhausted,
    // A defect --repair mended (smf/repairs.h): the text is its line.
    repaired,
};

enum class grade : std::uint8_t { warning, fatal };

enum class shape : std::uint8_t {
    // The format is the whole line, its line feed included.
    plain,
    // "<time, ten columns>: error: " or "warning: ", the format, a line feed.
    timed,
};

// What a failure's `where` names.
enum class place : std::uint8_t {
    none,
    // The track and the byte offset of the byte just read (or of the end),
    // worked out by the reader as the failure passes it.
    byte_offset,
    // The track alone, given where it fails.
    track,
};

struct defect_info {
    defect kind;
    // A word for the kind, as a record of repairs would name it.
    std::string_view name;
    smf::grade grade;
    smf::shape shape;
    smf::place place;
    // As printf takes it: the arguments it names are the defect's own.
    const char* format;
};

inline constexpr defect_info defect_table[] = {
    {defect::none, "none", grade::warning, shape::plain, place::none, ""},
    {defect::unknown_header, "unknown_header", grade::fatal, shape::plain, place::none, "error: unknown header.\n"},
    {defect::header_too_short, "header_too_short", grade::fatal, shape::plain, place::none,
     "error: illegal length of MThd block.\n"},
    {defect::header_too_long, "header_too_long", grade::warning, shape::plain, place::none,
     "warning: illegal length of MThd block...truncated.\n"},
    {defect::unknown_chunk, "unknown_chunk", grade::warning, shape::plain, place::none,
     "   warning: unknown block type...truncated.\n"},
    {defect::unexpected_eof, "unexpected_eof", grade::fatal, shape::plain, place::byte_offset,
     "error: unexpected EOF.\n"},
    {defect::running_status_at_start, "running_status_at_start", grade::fatal, shape::plain, place::byte_offset,
     "error: unexpected running status.\n"},
    {defect::running_status_after_system, "running_status_after_system", grade::fatal, shape::plain,
     place::byte_offset, "error: unexpected byte.\n"},
    {defect::status_in_data, "status_in_data", grade::fatal, shape::plain, place::byte_offset,
     "error: unexpected byte.\n"},
    {defect::meta_type_high, "meta_type_high", grade::fatal, shape::plain, place::byte_offset,
     "error: unexpected byte.\n"},
    {defect::stray_status, "stray_status", grade::fatal, shape::plain, place::byte_offset,
     "error: unexpected byte.\n"},
    {defect::time_out_of_range, "time_out_of_range", grade::fatal, shape::plain, place::byte_offset,
     "error: time out of range (beyond %ld ticks).\n"},
    {defect::message_too_long, "message_too_long", grade::warning, shape::timed, place::none,
     "message too long...truncated."},
    {defect::early_end_of_track, "early_end_of_track", grade::warning, shape::timed, place::none,
     "end-of-track before the end of the track...removed."},
    {defect::bytes_after_tracks, "bytes_after_tracks", grade::warning, shape::plain, place::none,
     "warning: unexpected byte(s) after valid datum...truncated.\n"},
    {defect::format0_unsplit, "format0_unsplit", grade::fatal, shape::plain, place::none,
     "error: not supported format %d.\n"},
    {defect::unsupported_format, "unsupported_format", grade::fatal, shape::plain, place::none,
     "error: not supported format %d.\n"},
    {defect::smpte_division, "smpte_division", grade::fatal, shape::plain, place::none,
     "error: SMPTE division is not supported.\n"},
    {defect::zero_division, "zero_division", grade::fatal, shape::plain, place::none, "error: illegal division 0.\n"},
    {defect::no_tracks, "no_tracks", grade::fatal, shape::plain, place::none, "error: nil track.\n"},
    {defect::format0_tracks, "format0_tracks", grade::fatal, shape::plain, place::none,
     "error: format 0 with %u tracks.\n"},
    {defect::too_many_tracks, "too_many_tracks", grade::fatal, shape::plain, place::none,
     "error: too many tracks after the split (more than %lu).\n"},
    {defect::multiple_channels, "multiple_channels", grade::fatal, shape::timed, place::track,
     "multiple channels in a track."},
    {defect::bad_meta_format, "bad_meta_format", grade::fatal, shape::timed, place::none, "bad format: %s"},
    {defect::misplaced_meta, "misplaced_meta", grade::fatal, shape::timed, place::track, "located bad track: %s"},
    // Located as the reader's own failure of the same words always was.
    {defect::song_end_out_of_range, "song_end_out_of_range", grade::fatal, shape::plain, place::byte_offset,
     "error: time out of range (beyond %ld ticks).\n"},
    {defect::gs_reset_interval, "gs_reset_interval", grade::warning, shape::plain, place::none,
     "   warning: GS reset was inserted at beginning, but maybe\n\t      the interval between next message is "
     "insufficient.\n"},
    {defect::illegal_end_of_track, "illegal_end_of_track", grade::warning, shape::plain, place::none,
     "   warning: illegal eod-of-track...truncated\n"},
    {defect::odd_location, "odd_location", grade::warning, shape::timed, place::none, "odd location: %s"},
    {defect::note_off_not_found, "note_off_not_found", grade::warning, shape::timed, place::none,
     "note-OFF not found...added one tick later"},
    // The step is written after the text by hand (warn_at_value).
    {defect::note_on_on, "note_on_on", grade::warning, shape::timed, place::none, "note-ON-ON...revised: step = "},
    {defect::internal_error, "internal_error", grade::fatal, shape::plain, place::none, "error: internal error.\n"},
    {defect::memory_exhausted, "memory_exhausted", grade::fatal, shape::plain, place::none,
     "error: Memory exhausted.\n"},
    {defect::repaired, "repaired", grade::warning, shape::plain, place::none, "%s"},
};

inline constexpr std::size_t defect_count = std::size(defect_table);

constexpr bool table_in_order() {
    for (std::size_t i = 0; i < defect_count; ++i) {
        if (static_cast<std::size_t>(defect_table[i].kind) != i) {
            return false;
        }
    }
    return true;
}
static_assert(table_in_order(), "defect_table lists the kinds in the order of the enum");

constexpr const defect_info& info(defect kind) { return defect_table[static_cast<std::size_t>(kind)]; }

// The arguments a format names, so that a defect's caller is checked as a
// printf format literal would be.
namespace format_check {

enum class arg : std::uint8_t { int_, unsigned_, long_, unsigned_long, string, other };

template <class T>
constexpr arg arg_of() {
    if constexpr (std::is_same_v<T, int>) {
        return arg::int_;
    } else if constexpr (std::is_same_v<T, unsigned>) {
        return arg::unsigned_;
    } else if constexpr (std::is_same_v<T, long>) {
        return arg::long_;
    } else if constexpr (std::is_same_v<T, unsigned long>) {
        return arg::unsigned_long;
    } else if constexpr (std::is_same_v<T, const char*>) {
        return arg::string;
    } else {
        return arg::other;
    }
}

// Whether `format` names exactly `count` arguments of the types `args`.
constexpr bool takes(const char* format, const arg* args, std::size_t count) {
    std::size_t used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        if (*p == '%') {
            continue;
        }
        while (*p == '-' || (*p >= '0' && *p <= '9')) {
            ++p;
        }
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            ++p;
        }
        arg wanted = arg::other;
        if (*p == 'd') {
            wanted = is_long ? arg::long_ : arg::int_;
        } else if (*p == 'u') {
            wanted = is_long ? arg::unsigned_long : arg::unsigned_;
        } else if (*p == 's' && !is_long) {
            wanted = arg::string;
        }
        if (wanted == arg::other || used == count || args[used] != wanted) {
            return false;
        }
        ++used;
    }
    return used == count;
}

template <class... Args>
constexpr bool takes(const char* format) {
    constexpr arg args[sizeof...(Args) + 1] = {arg_of<Args>()..., arg::other};
    return takes(format, args, sizeof...(Args));
}

}  // namespace format_check

template <defect Kind, grade Grade, shape Shape, class... Args>
constexpr bool fits() {
    return info(Kind).grade == Grade && info(Kind).shape == Shape &&
           format_check::takes<std::decay_t<Args>...>(info(Kind).format);
}

}  // namespace smf
