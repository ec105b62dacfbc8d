#include "filters/channel_filter.h"

#include <algorithm>
#include <array>
#include <vector>

#include "filters/census.h"
#include "filters/exclusive_filter.h"
#include "filters/run_context.h"
#include "filters/time_maps.h"
#include "smf/event_list.h"
#include "smf/log_lines.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

// How -Fr treats a controller.
enum controller_class : std::uint8_t {
    not_examined = 0,
    switch_class = 1,
    continuous = 2,
    select_class = 3,
    // A loop start: a player jumps back to it from the song's end, so it
    // starts the memory afresh as a GS Reset does.
    loop_start_class = 4,
};

struct controller_info {
    const char* name = "undefined";
    controller_class type = not_examined;
};

constexpr std::array<controller_info, 128> make_controller_table() {
    std::array<controller_info, 128> table{};
    table[0] = {"BANK SELECT MSB", not_examined};
    table[1] = {"MODULATION", continuous};
    table[5] = {"PORTAMENTO TIME", continuous};
    table[6] = {"DATA ENTRY MSB", continuous};
    table[7] = {"VOLUME", continuous};
    table[10] = {"PANPOT", continuous};
    table[11] = {"EXPRESSION", continuous};
    table[32] = {"BANK SELECT LSB", not_examined};
    table[38] = {"DATA ENTRY LSB", continuous};
    table[64] = {"HOLD1", switch_class};
    table[65] = {"PORTAMENTO", switch_class};
    table[66] = {"SOSTENUTE", switch_class};
    table[67] = {"SOFT", switch_class};
    table[84] = {"PORTAMENT CONTROL", not_examined};
    table[91] = {"REVERB SEND LEVEL", continuous};
    table[93] = {"CHORUS SEND LEVEL", continuous};
    table[98] = {"NRPN LSB", select_class};
    table[99] = {"NRPN MSB", select_class};
    table[100] = {"RPN LSB", select_class};
    table[101] = {"RPN MSB", select_class};
    table[loop_start] = {"undefined", loop_start_class};
    table[emidi_track_loop_start] = {"undefined", loop_start_class};
    table[emidi_global_loop_start] = {"undefined", loop_start_class};
    return table;
}

constexpr std::array<controller_info, 128> controllers = make_controller_table();

constexpr const char* pressure_name = "CHANNEL PRESSURE";
constexpr const char* bend_name = "PITCH BEND CHANGE";
constexpr std::uint8_t pan_63 = 0x3F;
constexpr std::uint8_t pan_64 = 0x40;

// How a compared value is read from an event, written back and shown.
enum class value_kind { controller, pressure, bend };

std::uint32_t value_of(const event_node& event, value_kind kind) {
    switch (kind) {
        case value_kind::controller:
            return event.data2;
        case value_kind::pressure:
            return event.data1;
        case value_kind::bend:
            return static_cast<std::uint32_t>(event.data2) * 128 + event.data1;
    }
    return 0;
}

void store_value(event_node& event, value_kind kind, std::uint32_t value) {
    switch (kind) {
        case value_kind::controller:
            event.data2 = static_cast<std::uint8_t>(value);
            break;
        case value_kind::pressure:
            event.data1 = static_cast<std::uint8_t>(value);
            break;
        case value_kind::bend:
            event.data1 = static_cast<std::uint8_t>(value & 0x7F);
            event.data2 = static_cast<std::uint8_t>((value >> 7) & 0x7F);
            break;
    }
}

shown_as shape_of(value_kind kind) { return kind == value_kind::bend ? shown_as::bend : shown_as::hex_byte; }

// Level 1 takes a value that repeats the last one kept, at a later tick, for
// redundant; but not where another track sets the channel too (it may have
// changed it in between), nor across a GS Reset of any track, which puts
// every channel back to its defaults.
bool drops_repeats(run_context& ctx, const event_node& kept) {
    return ctx.opt.Fr == 1 && !ctx.census.shared(ctx.state.track_channel) &&
           !ctx.census.reset_between(ctx.current_track, kept.time, ctx.track.current_time);
}

// A pedal let go and pressed again at one tick releases the notes it held:
// the pair is two messages to a module, not one.
bool is_repedal(std::uint8_t controller, std::uint32_t before, std::uint32_t value) {
    return (controller == hold_1 || controller == sostenuto) && before < 0x40 && value >= 0x40;
}

void revise_pan(run_context& ctx, event_node& event) {
    log_merged(ctx.diag, ctx.track.current_time, controllers[panpot].name, shown_as::hex_byte, pan_63, pan_64);
    ++ctx.changes.Rp;
    event.data2 = pan_64;
}

// The rule shared by channel pressure, pitch bend, switches and continuous
// controllers, for the new event `added` at its place `at` in the list.
// True when it is to go.
bool drop_if_redundant(run_context& ctx, event_node* added, event_index at, event_index& last_kept, const char* name,
                       value_kind kind) {
    event_list& events = ctx.track.events;
    event_node* prev = last_kept != 0 ? events.at(last_kept) : nullptr;
    const std::uint32_t value = value_of(*added, kind);
    bool redundant = false;
    const bool same_tick = prev != nullptr && prev->time == ctx.track.current_time;
    if (same_tick && kind == value_kind::controller && is_repedal(added->data1, value_of(*prev, kind), value)) {
        // Both stay; the later one is what comes next is compared with.
    } else if (same_tick) {
        const std::uint32_t before = value_of(*prev, kind);
        if (before != value) {
            log_merged(ctx.diag, ctx.track.current_time, name, shape_of(kind), before, value);
            store_value(*prev, kind, value);
        }
        redundant = true;
    } else if (prev != nullptr && drops_repeats(ctx, *prev) && value_of(*prev, kind) == value) {
        redundant = true;
    }
    if (redundant) {
        log_removed(ctx.diag, ctx.track.current_time, name, shape_of(kind), value);
        ++ctx.changes.Fr;
        return true;
    }
    last_kept = at;
    return false;
}

// RPN and NRPN selects: a select is merged into the one before it at its
// tick only while that selection has not been used.
bool drop_if_redundant_select(run_context& ctx, const event_node* added, event_index at, std::uint8_t controller) {
    auto& memory = ctx.state.memory;
    event_list& events = ctx.track.events;
    const std::uint8_t value = added->data2;
    const bool lsb = (controller & 1) == 0;
    const std::uint8_t slot = lsb ? nrpn_lsb : nrpn_msb;
    bool& used = memory.select_used[controller & 1];
    event_node* prev = memory.controller_last[slot] != 0 ? events.at(memory.controller_last[slot]) : nullptr;
    const char* name = controllers[controller].name;
    bool redundant = false;
    if (prev != nullptr && prev->time == ctx.track.current_time) {
        if (value == prev->data2) {
            redundant = true;
        } else if (!used) {
            log_merged(ctx.diag, ctx.track.current_time, name, shown_as::hex_byte, prev->data2, value);
            prev->data2 = value;
            redundant = true;
        }
    } else if (prev != nullptr && drops_repeats(ctx, *prev) && value == prev->data2) {
        redundant = true;
    }
    if (redundant) {
        log_removed(ctx.diag, ctx.track.current_time, name, shown_as::hex_byte, value);
        ++ctx.changes.Fr;
        return true;
    }
    memory.controller_last[slot] = at;
    // The first data entry after a new selection always stays.
    memory.controller_last[data_entry_msb] = 0;
    memory.controller_last[data_entry_lsb] = 0;
    used = (controller == rpn_lsb || controller == rpn_msb) && value == 127;
    return false;
}

// True when -Fr removes the control change.
bool filter_control_change(run_context& ctx, event_node& event, event_index at) {
    const std::uint8_t controller = event.data1;
    auto& memory = ctx.state.memory;
    switch (controllers[controller].type) {
        case not_examined:
            return false;
        case switch_class:
            event.data2 = event.data2 <= 63 ? 0 : 127;
            [[fallthrough]];
        case continuous: {
            const bool dropped = drop_if_redundant(ctx, &event, at, memory.controller_last[controller],
                                                   controllers[controller].name, value_kind::controller);
            if (!dropped && (controller == data_entry_msb || controller == data_entry_lsb)) {
                memory.select_used[0] = memory.select_used[1] = true;
            }
            return dropped;
        }
        case select_class:
            return drop_if_redundant_select(ctx, &event, at, controller);
        case loop_start_class:
            forget_redundancy(ctx);
            return false;
    }
    return false;
}

void mark_note(run_context& ctx, std::int32_t time) {
    ctx.state.track_has_note = true;
    const auto& options = ctx.opt;
    if (options.Ge != 0 && time > ctx.song.last_note_on_time) {
        ctx.song.last_note_on_time = time;
    }
    if (options.Ec != 0) {
        mark_second_measure(ctx, time);
    }
}

// Pass 1: the filter of the message's kind, for the message at its place
// `at` in the list, the last one kept (where it may have moved up in a run
// that lost messages).  False when it goes.
bool filter_message(run_context& ctx, event_node& event, event_index at) {
    const bool fr = ctx.opt.Fr != 0;
    auto& memory = ctx.state.memory;
    switch (kind_of(event.status)) {
        case note_off:
            event.status = static_cast<std::uint8_t>(note_on | channel_of(event.status));
            event.data2 = 0;
            [[fallthrough]];
        case note_on:
            mark_note(ctx, event.time);
            break;
        case control_change:
            // -Fr compares the pan a module gets: a pan of 63 revised
            // again the second time would stand twice, and the song cleaned
            // once more would lose it.
            if (ctx.opt.Rp != 0 && event.data1 == panpot && event.data2 == pan_63) {
                revise_pan(ctx, event);
            }
            if (fr && filter_control_change(ctx, event, at)) {
                return false;
            }
            if (event.data1 == reset_all_controllers) {
                forget_redundancy(ctx);
            }
            break;
        case channel_pressure:
            if (fr && drop_if_redundant(ctx, &event, at, memory.last_pressure_event, pressure_name,
                                        value_kind::pressure)) {
                return false;
            }
            break;
        case pitch_bend:
            if (fr && drop_if_redundant(ctx, &event, at, memory.last_bend_event, bend_name, value_kind::bend)) {
                return false;
            }
            break;
        default:
            break;
    }
    return true;
}

// What mark_note() does for a run, in locals: whether a note came, the
// latest note under -Ge, and under -Ec whether a note of a later track lies
// in the second measure (the measures are fixed once the first track is
// read).  settle() hands them to the context.
class run_marks {
public:
    explicit run_marks(const run_context& ctx)
        : ge_(ctx.opt.Ge != 0),
          latest_note_(ctx.song.last_note_on_time),
          second_open_(ctx.opt.Ec != 0 && ctx.current_track != 1 && !ctx.song.measure2_busy),
          second_start_(ctx.song.measure2_start),
          third_start_(ctx.song.measure3_start),
          watches_(ge_ || second_open_) {}

    void note(std::int32_t time) {
        has_note_ = true;
        // One test a note when neither -Ge nor -Ec watches the notes.
        if (!watches_) {
            return;
        }
        if (ge_ && time > latest_note_) {
            latest_note_ = time;
        }
        if (second_open_ && second_start_ <= time && time < third_start_) {
            second_open_ = false;
            second_busy_ = true;
        }
    }
    // Whether a note's time matters beyond the latest one.
    bool watches_second_measure() const { return second_open_; }
    void settle(run_context& ctx) const {
        ctx.state.track_has_note = ctx.state.track_has_note || has_note_;
        if (ge_ && latest_note_ > ctx.song.last_note_on_time) {
            ctx.song.last_note_on_time = latest_note_;
        }
        if (second_busy_) {
            ctx.song.measure2_busy = true;
        }
    }

private:
    const bool ge_;
    std::int32_t latest_note_;
    bool second_open_;
    bool second_busy_ = false;
    const std::int32_t second_start_;
    const std::int32_t third_start_;
    const bool watches_;
    bool has_note_ = false;
};

// The marks by value: a local whose address escapes is kept in memory, and
// reloaded after every store of a byte.
[[noreturn]] void fail_multiple_channels(run_context& ctx, std::int32_t channel_seen, run_marks marks,
                                         std::int32_t time) {
    ctx.state.track_channel = static_cast<std::int16_t>(channel_seen);
    marks.settle(ctx);
    ctx.track.current_time = time;
    fail_at<defect::multiple_channels>(ctx.current_track, time);
}

// Pass 1 on the list's last `count` events, a run just appended: each
// message as filter_channel_message() takes it, in place.  What is kept
// moves up over what went; the notes, the most of a song, and every other
// message that no filter acts on (without -Fr and -Rp, all but a reset of
// the controllers) are taken without a call.
void filter_run(run_context& ctx, std::size_t count) {
    std::vector<event_node>& records = ctx.track.events.records();
    event_node* const first = records.data() + (records.size() - 1 - count);
    event_node* const end = first + count;
    const bool others_kept = ctx.opt.Fr == 0 && ctx.opt.Rp == 0;
    // The track's channel in a local, as the marks: a store of a byte could
    // alias the state's fields.
    std::int32_t channel_seen = ctx.state.track_channel;
    run_marks marks(ctx);
    event_node* kept = first;
    for (event_node* r = first; r != end; ++r) {
        const std::uint8_t kind = kind_of(r->status);
        const std::uint8_t channel = channel_of(r->status);
        if (kind == note_off) {
            r->status = static_cast<std::uint8_t>(note_on | channel);
            r->data2 = 0;
        }
        if (kept != r) {
            *kept = *r;
        }
        if (channel != channel_seen) {
            if (channel_seen != -1) {
                // The list ends with the message, as when taken one by one.
                records.resize(static_cast<std::size_t>(kept - records.data()) + 2);
                records.back() = event_node{};
                fail_multiple_channels(ctx, channel_seen, marks, kept->time);
            }
            channel_seen = channel;
        }
        if (kind == note_on || kind == note_off) {
            marks.note(kept->time);
            ++kept;
            continue;
        }
        if (others_kept && !(kind == control_change && kept->data1 == reset_all_controllers)) {
            ++kept;
            continue;
        }
        // The filters of these read the track's channel, never the marks
        // of its notes: those are settled once, at the end.
        ctx.state.track_channel = static_cast<std::int16_t>(channel_seen);
        ctx.track.current_time = kept->time;
        if (filter_message(ctx, *kept, ctx.track.events.index_of(kept))) {
            ++kept;
        }
    }
    if (kept != end) {
        records.resize(static_cast<std::size_t>(kept - records.data()) + 1);
        records.back() = event_node{};
    }
    ctx.state.track_channel = static_cast<std::int16_t>(channel_seen);
    marks.settle(ctx);
}

}  // namespace

void forget_redundancy(run_context& ctx) { ctx.state.memory = redundancy_memory{}; }

void filter_channel_message(run_context& ctx, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (ctx.pass_number == 1) {
        settle_open_exclusive(ctx);
    }
    event_list& events = ctx.track.events;
    event_node* event = events.append(ctx.track.current_time, status, data1, data2);
    if (ctx.pass_number != 1) {
        return;
    }
    const std::uint8_t channel = channel_of(status);
    if (ctx.state.track_channel == -1) {
        ctx.state.track_channel = channel;
    } else if (channel != ctx.state.track_channel) {
        fail_at<defect::multiple_channels>(ctx.current_track, ctx.track.current_time);
    }
    if (!filter_message(ctx, *event, events.index_of(event))) {
        ctx.drop_last_event();
    }
}

void filter_channel_messages(run_context& ctx, const packed_message* messages, std::size_t count) {
    if (count == 0) {
        return;
    }
    const bool first_pass = ctx.pass_number == 1;
    if (first_pass) {
        ctx.track.current_time = messages[0].time;
        settle_open_exclusive(ctx);
    }
    // Appended a reader's run at a time and taken as the reader's runs are:
    // summed up as they are stored where pass 1 can settle them from the
    // summary, else filtered in place.
    const bool sum_up = first_pass && ctx.opt.Fr == 0 && ctx.opt.Rp == 0;
    for (const packed_message* m = messages; m != messages + count;) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(messages + count - m), longest_record_run);
        run_summary summary;
        append_run(ctx.track.events, n, sum_up, summary, [m, n](auto store) {
            for (std::size_t i = 0; i < n; ++i) {
                store(i, static_cast<std::uint32_t>(m[i].time), m[i].status, m[i].data1, m[i].data2);
            }
            return n;
        });
        m += n;
        if (first_pass) {
            filter_channel_records(ctx, n, summary);
        }
    }
    ctx.track.current_time = messages[count - 1].time;
}

void filter_channel_records(run_context& ctx, std::size_t count, const run_summary& summary) {
    if (ctx.pass_number != 1 || count == 0) {
        return;
    }
    // The common run, of the track's one channel, with no reset of the
    // controllers and no note in a measure that may be cut, is taken as the
    // reader summed it up, its note-offs folded already; a run that was not
    // summed up has no channel.
    const std::int32_t channel_seen = ctx.state.track_channel;
    if (!summary.has_mode_message && summary.one_channel && (channel_seen == -1 || summary.channel == channel_seen)) {
        run_marks marks(ctx);
        if (!marks.watches_second_measure()) {
            if (summary.has_note) {
                marks.note(summary.last_note_time);
            }
            ctx.state.track_channel = summary.channel;
            marks.settle(ctx);
            return;
        }
    }
    filter_run(ctx, count);
}

}  // namespace filters
