/*
 * Appends each meta event to the current track's list and, in pass 1, decides whether it stays, is
 * merged into an earlier one, is removed or ends the run. Text meets -Ft first; tempo changes and
 * time signatures are then held against the song's maps, whose last entry is what is in force. An
 * event is judged after it is appended, so removing it means taking the last one off the list. The
 * maps outlast a track, while the merge targets belong to its state.
 */
#include "filters/meta_filter.h"

#include <algorithm>
#include <utility>

#include "filters/channel_filter.h"
#include "filters/exclusive_filter.h"
#include "filters/run_context.h"
#include "filters/time_maps.h"
#include "smf/log_lines.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

constexpr const char* tempo_name = "TEMPO CHANGE";
constexpr const char* beat_name = "BEAT CHANGE";

// Tracks count from 1; tempo changes and time signatures enter the maps from this one alone.
bool in_first_track(run_context& ctx) { return ctx.current_track == 1; }

[[noreturn]] void bad_format(run_context& ctx, const char* name) {
    fail_at<defect::bad_meta_format>(ctx.current_track, ctx.track.current_time, name);
}

[[noreturn]] void located_bad_track(run_context& ctx, const char* name) {
    fail_at<defect::misplaced_meta>(ctx.current_track, ctx.track.current_time, name);
}

bool is_loop_marker(std::uint8_t type, data_view data) {
    return type == marker && (marker_text_is(data.bytes, data.length, loop_start_text) ||
                              marker_text_is(data.bytes, data.length, loop_end_text));
}

// -Ft: where a text event serves nothing.  True when it went.  A loop
// point serves a player wherever it stands.
bool drop_useless_text(run_context& ctx, std::uint8_t type, data_view data) {
    if (is_loop_marker(type, data)) {
        return false;
    }
    const std::int32_t time = ctx.track.current_time;
    const bool first = in_first_track(ctx);
    const bool bad_location = ((type == sequence_number || type == copyright_notice) && !(first && time == 0)) ||
                              (type == marker && !first);
    const char* reason = nullptr;
    if (bad_location) {
        reason = "bad location";
    } else if (type >= text_event && type <= last_text_type) {
        // At tick 0 the first track keeps the types from text_event to track_name, any other track
        // just its track_name. Later text goes, whatever the track.
        const bool kept = time == 0 && type >= text_event && type <= track_name && (first || type == track_name);
        if (!kept) {
            reason = "useless text";
        }
    }
    if (reason == nullptr) {
        return false;
    }
    log_event(ctx.diag, time, "META EVENT: FF %02X .. : %s\n", static_cast<unsigned>(type), reason);
    ++ctx.changes.Ft;
    ctx.drop_last_event();
    return true;
}

// A second change at the tick of the map's last entry, in the first track,
// takes the place of the first: the earlier event gets the new data (of the
// same length, which both passed).
void merge_into(event_list& events, event_index earlier, const event_node& added) {
    const data_view data = events.data(added);
    std::copy(data.bytes, data.bytes + data.length, events.data_bytes(*events.at(earlier)));
}

// Checks the tempo change and enters it, or merges or removes it.
void enter_tempo(run_context& ctx, event_node& event) {
    event_list& events = ctx.track.events;
    const data_view data = events.data(event);
    if (data.length != 3) {
        bad_format(ctx, tempo_name);
    }
    // High byte first: 07 A1 20 gives 0x07A120, 500,000 microseconds a quarter.
    const std::int32_t value = (data.bytes[0] << 16) | (data.bytes[1] << 8) | data.bytes[2];
    if (value == 0) {
        bad_format(ctx, tempo_name);
    }
    const std::int32_t time = ctx.track.current_time;
    tempo_entry& last = ctx.song.tempo_map.back();
    // The map must hold a starting entry, as back() is taken before anything is pushed. While that
    // is the only one, no merge target is set, so a first tempo change at tick 0 is entered, not
    // merged.
    if (ctx.opt.Fr != 0 && ctx.song.tempo_map.size() > 1) {
        bool redundant = false;
        if (last.time == time && last.usec_per_quarter != value && in_first_track(ctx)) {
            // Logged before the entry is overwritten, because the line shows the old value too.
            log_merged(ctx.diag, time, tempo_name, shown_as::tempo, static_cast<std::uint32_t>(last.usec_per_quarter),
                       static_cast<std::uint32_t>(value));
            merge_into(events, ctx.state.tempo_merge_target, event);
            last.usec_per_quarter = value;
            redundant = true;
        } else if (ctx.opt.Fr == 1 && last.usec_per_quarter == value) {
            redundant = true;
        }
        if (redundant) {
            log_removed(ctx.diag, time, tempo_name, shown_as::tempo, static_cast<std::uint32_t>(value));
            ++ctx.changes.Fr;
            ctx.drop_last_event();
            return;
        }
    }
    // Comes after the -Fr check: at level 1 a later track's repeat of the value in force has been
    // removed by now, and does not end the run.
    if (!in_first_track(ctx)) {
        located_bad_track(ctx, tempo_name);
    }
    ctx.song.tempo_map.push_back({time, value});
    // An index, not a pointer, since the records sit in a vector that moves as it grows.
    // track_filters lowers it when events are written out early.
    ctx.state.tempo_merge_target = events.index_of(&event);
}

// Works as enter_tempo does, but compares all four data bytes, so a signature that differs only in
// its last two is no repeat. The map keeps just the measure length; the bytes stay in
// current_time_signature.
void enter_time_signature(run_context& ctx, event_node& event) {
    event_list& events = ctx.track.events;
    const data_view data = events.data(event);
    if (data.length != 4) {
        bad_format(ctx, beat_name);
    }
    const std::int32_t ticks_per_measure = measure_length(ctx, data.bytes[0], data.bytes[1]);
    // Refusing 0 here also keeps it out of the map, where it would later be a divisor.
    if (ticks_per_measure == 0) {
        bad_format(ctx, beat_name);
    }
    const std::int32_t time = ctx.track.current_time;
    std::uint8_t* current = ctx.song.current_time_signature;
    const bool repeats = std::equal(current, current + 4, data.bytes);
    if (ctx.opt.Fr != 0 && ctx.song.beat_map.size() > 1) {
        beat_entry& last = ctx.song.beat_map.back();
        bool redundant = false;
        if (last.time == time && !repeats && in_first_track(ctx)) {
            log_merged(ctx.diag, time, beat_name, current, data.bytes, 4);
            std::copy(data.bytes, data.bytes + 4, current);
            last.ticks_per_measure = ticks_per_measure;
            merge_into(events, ctx.state.beat_merge_target, event);
            redundant = true;
        } else if (ctx.opt.Fr == 1 && repeats) {
            redundant = true;
        }
        if (redundant) {
            // By now `current` equals the event's data in both cases: it was copied on a merge and
            // matched on a repeat.
            log_removed(ctx.diag, time, beat_name, current, 4);
            ++ctx.changes.Fr;
            ctx.drop_last_event();
            return;
        }
    }
    if (!in_first_track(ctx)) {
        located_bad_track(ctx, beat_name);
    }
    const beat_entry& last = ctx.song.beat_map.back();
    // Bar lines are counted from the last entry. With that at tick 0 and 1920 ticks a measure, a
    // change at 3840 fits, while one at 4000 is 160 ticks off: it draws a warning and is entered
    // all the same.
    if ((time - last.time) % last.ticks_per_measure != 0) {
        warn_at<defect::odd_location>(ctx.diag, time, beat_name);
    }
    std::copy(data.bytes, data.bytes + 4, current);
    ctx.song.beat_map.push_back({time, ticks_per_measure});
    ctx.state.beat_merge_target = events.index_of(&event);
}

}  // namespace

void filter_meta_event(run_context& ctx, std::uint8_t type, data_view data) {
    if (ctx.pass_number == 1) {
        // Done before the append, so that this event is the last in the list when drop_last_event
        // is called.
        settle_open_exclusive(ctx);
    }
    event_node* event = ctx.track.events.append(meta_status, type, data);
    event->time = ctx.track.current_time;
    if (ctx.pass_number != 1) {
        return;
    }
    if (ctx.opt.Ft != 0 && type <= last_text_type && drop_useless_text(ctx, type, data)) {
        return;
    }
    // After a jump back to a loop start the song's last values stand in for
    // those set before it: what -Fr remembers goes, as at a GS Reset.
    if (type == marker && ctx.opt.Fr != 0 && marker_text_is(data.bytes, data.length, loop_start_text)) {
        forget_redundancy(ctx);
    }
    if (type == tempo_change) {
        enter_tempo(ctx, *event);
    } else if (type == time_signature) {
        enter_time_signature(ctx, *event);
    }
}

}  // namespace filters
