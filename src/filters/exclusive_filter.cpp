#include "filters/exclusive_filter.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "filters/channel_filter.h"
#include "filters/run_context.h"
#include "filters/time_maps.h"
#include "smf/log_lines.h"
#include "smf/midi.h"

namespace filters {

using namespace smf;

namespace {

constexpr std::uint8_t roland_id = 0x41;
constexpr std::uint8_t gs_model_id = 0x42;
constexpr std::uint8_t end_of_exclusive = 0xF7;
constexpr std::uint8_t universal_real_time = 0x7F;
constexpr std::uint8_t device_control = 0x04;
constexpr std::uint8_t master_volume = 0x01;
constexpr std::uint8_t master_balance = 0x02;

void append_exclusive(run_context& ctx, std::uint8_t status, data_view data) {
    ctx.track.events.append(status, 0, data)->time = ctx.track.current_time;
}

// Pass 1: an exclusive is settled once it is whole, or once anything else
// comes before its closing F7.  -Fe keeps it only when the joined bytes are
// a GS exclusive, with every part as it is; a GS Reset makes every value
// after it new, whether it came in one piece or in packets.
void settle(run_context& ctx, open_exclusive& open) {
    const std::uint32_t parts = open.parts;
    const event_node* const first = ctx.track.events.at(ctx.track.events.size() + 1 - parts);
    const bool gs = open.is_gs_exclusive();
    const bool keep = ctx.opt.Fe == 0 || gs || open.is_master_volume_or_balance();
    const bool reset = open.is_gs_reset();
    open = open_exclusive{};
    if (!keep) {
        for (const event_node* e = first; e != nullptr; e = e->next()) {
            log_event(ctx.diag, e->time, "%s", e->status == exclusive_status ? "non-GS exclusive\n" : "F7 sysex\n");
            ++ctx.changes.Fe;
        }
        for (std::uint32_t i = 0; i < parts; ++i) {
            ctx.drop_last_event();
        }
        return;
    }
    // Under -Fe the GS Resets go to the first track with a GS exclusive.
    if (ctx.song.gs_reset_track == 0 && (ctx.opt.Fe == 0 || gs)) {
        ctx.song.gs_reset_track = ctx.current_track;
    }
    for (const event_node* e = first; e != nullptr; e = e->next()) {
        mark_second_measure(ctx, e->time);
    }
    if (reset) {
        forget_redundancy(ctx);
    }
}

}  // namespace

void open_exclusive::add(const std::uint8_t* bytes, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (length < std::size(head)) {
            head[length] = b;
        }
        if (length >= std::size(gs_reset_body) || gs_reset_body[length] != b) {
            reset_so_far = false;
        }
        ++length;
    }
    if (count != 0) {
        last = bytes[count - 1];
    }
}

// Manufacturer Roland, model GS, closed by F7; the device ID and the body
// are not examined.
bool open_exclusive::is_gs_exclusive() const {
    return length >= 4 && head[0] == roland_id && head[2] == gs_model_id && last == end_of_exclusive;
}

// F0 7F <device> 04 01 (volume) or 02 (balance) <lsb> <msb> F7, for any
// device; the device and the value data bytes, as a module reads them.
bool open_exclusive::is_master_volume_or_balance() const {
    return length == 7 && head[0] == universal_real_time && head[1] < 0x80 && head[2] == device_control &&
           (head[3] == master_volume || head[3] == master_balance) && head[4] < 0x80 && head[5] < 0x80 &&
           last == end_of_exclusive;
}

bool open_exclusive::is_gs_reset() const { return reset_so_far && length == std::size(gs_reset_body); }

bool is_gs_reset(const event_list& events, const event_node& event) {
    if (event.status != exclusive_status) {
        return false;
    }
    open_exclusive joined;
    joined.add(events.data(event));
    for (const event_node* e = event.next(); !joined.closed() && e != nullptr && e->status == f7_packet_status;
         e = e->next()) {
        joined.add(events.data(*e));
    }
    return joined.is_gs_reset();
}

void settle_exclusive(run_context& ctx) { settle(ctx, ctx.state.exclusive); }

void filter_exclusive(run_context& ctx, data_view data) {
    if (ctx.pass_number != 1) {
        append_exclusive(ctx, exclusive_status, data);
        return;
    }
    settle_open_exclusive(ctx);
    ctx.state.track_has_exclusive = true;
    open_exclusive& open = ctx.state.exclusive;
    open.add(data);
    append_exclusive(ctx, exclusive_status, data);
    open.parts = 1;
    if (open.closed()) {
        settle(ctx, open);
    }
}

void filter_f7_packet(run_context& ctx, data_view data) {
    if (ctx.pass_number != 1) {
        append_exclusive(ctx, f7_packet_status, data);
        return;
    }
    ctx.state.track_has_exclusive = true;
    open_exclusive& open = ctx.state.exclusive;
    if (open.is_open()) {
        open.add(data);
        append_exclusive(ctx, f7_packet_status, data);
        ++open.parts;
        if (open.closed()) {
            settle(ctx, open);
        }
        return;
    }
    // A packet that continues nothing.
    if (ctx.opt.Fe != 0) {
        log_event(ctx.diag, ctx.track.current_time, "%s", "F7 sysex\n");
        ++ctx.changes.Fe;
        return;
    }
    mark_second_measure(ctx, ctx.track.current_time);
    append_exclusive(ctx, f7_packet_status, data);
}

}  // namespace filters
