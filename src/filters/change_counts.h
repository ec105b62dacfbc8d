// What a run changed, by option, and how many events went in and out: for
// a collection's report and the summary of a dry run.
#pragma once

#include <cstdint>
#include <span>

namespace filters {

// Each counts where its filter logs a change.
struct change_counts {
    std::uint64_t Ec = 0;  // tracks whose 2nd measure was cut
    std::uint64_t Et = 0;  // tracks dropped
    std::uint64_t Fe = 0;  // exclusives and F7 packets removed
    std::uint64_t Ft = 0;  // meta events removed
    std::uint64_t Fr = 0;  // redundant events removed (merges among them)
    std::uint64_t Gb = 0;  // GS Resets inserted at the beginning
    std::uint64_t Ge = 0;  // GS Resets inserted at the ending
    std::uint64_t Rg = 0;  // drum tracks whose gate times were cut
    std::uint64_t Rp = 0;  // pans revised
    std::uint64_t Sc = 0;  // tracks split
    std::uint64_t stray_note_offs = 0;  // -Rg: note-offs that no note-on claimed, removed
    // Without --keep-length: how much earlier the song ends, its tracks cut
    // to their last events (in ticks).
    std::uint64_t ticks_trimmed = 0;
    // --reset-room and --pace, which the report shows apart: the room made
    // after the first GS Reset (0 or 1), the events of the lead-in paced,
    // and how much later the first note now comes.
    std::uint64_t reset_room = 0;
    std::uint64_t paced = 0;
    std::uint64_t ticks_added = 0;
    std::uint64_t usec_added = 0;

    bool operator==(const change_counts&) const = default;
};

// Every count with its option's name, in the order of the option table,
// then the counts that belong to no option alone.
struct change_field {
    const char* name;
    std::uint64_t change_counts::*count;
};
inline constexpr change_field change_fields[] = {
    {"Ec", &change_counts::Ec}, {"Et", &change_counts::Et}, {"Fe", &change_counts::Fe}, {"Ft", &change_counts::Ft},
    {"Fr", &change_counts::Fr}, {"Gb", &change_counts::Gb}, {"Ge", &change_counts::Ge}, {"Rg", &change_counts::Rg},
    {"Rp", &change_counts::Rp}, {"Sc", &change_counts::Sc}, {"stray_note_offs", &change_counts::stray_note_offs},
    {"ticks_trimmed", &change_counts::ticks_trimmed},
};

inline change_counts& operator+=(change_counts& sum, const change_counts& more) {
    for (const change_field& field : change_fields) {
        sum.*field.count += more.*field.count;
    }
    sum.reset_room += more.reset_room;
    sum.paced += more.paced;
    sum.ticks_added += more.ticks_added;
    sum.usec_added += more.usec_added;
    return sum;
}

// The events of an SMF as the writer writes it, end-of-track events
// included, read by the track decoder; a chunk cut short counts the whole
// events it holds.
std::uint64_t count_events(std::span<const std::uint8_t> song);

}  // namespace filters
