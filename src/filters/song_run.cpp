#include "filters/song_run.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "filters/channel_filter.h"
#include "filters/channel_split.h"
#include "filters/census.h"
#include "filters/end_of_track.h"
#include "filters/exclusive_filter.h"
#include "filters/lead_in.h"
#include "filters/meta_filter.h"
#include "filters/post_processing.h"
#include "filters/run_context.h"
#include "filters/song_edits.h"
#include "filters/song_passes.h"
#include "filters/time_maps.h"
#include "smf/header.h"
#include "smf/midi.h"
#include "smf/track_reader.h"
#include "smf/track_writer.h"

namespace filters {

using namespace smf;

namespace {

// The split and pass 2 keep every event as it comes: the filters act in
// pass 1 only, on channel messages through track_filters.
class appending : public event_handler {
public:
    explicit appending(run_context& ctx) : ctx_(ctx) {}
    void begin_track() override { ctx_.state = track_state{}; }
    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        ctx_.track.events.append(ctx_.track.current_time, status, data1, data2);
    }
    void channel_messages(track_context& track, const packed_message* messages, std::size_t count) override {
        // Filled in place, the slot after the last one left as the closing
        // sentinel, as append() does one by one.
        std::vector<event_node>& records = track.events.records();
        const std::size_t first_slot = records.size() - 1;
        records.resize(records.size() + count);
        event_node* out = records.data() + first_slot;
        for (const packed_message* m = messages; m != messages + count; ++m, ++out) {
            out->time = m->time;
            out->status = m->status;
            out->data1 = m->data1;
            out->data2 = m->data2;
        }
    }
    // Kept as they come.
    record_target records_for_run() override { return {&ctx_.track.events, false}; }
    void meta_event(std::uint8_t type, data_view data) override { filter_meta_event(ctx_, type, data); }
    void exclusive(data_view data) override { filter_exclusive(ctx_, data); }
    void f7_packet(data_view data) override { filter_f7_packet(ctx_, data); }
    void end_track() override { check_end_of_track(ctx_); }

protected:
    run_context& ctx_;
};

// Whether pass 1 may write a track out as it reads it: no option in force
// looks back before the tick of the list's last event (-Fr at level 2
// merges within a tick only; -Fe keeps an open exclusive, which is never
// written early), and none needs the whole track or song before it is
// written (the two passes, the census, -Rg; the split is done before pass 1
// begins).
bool writes_early(const settings& opt) {
    return !opt.two_passes() && !opt.census_needed() && opt.Rg == 0 && (opt.Fr == 0 || opt.Fr == 2);
}

// Pass 1: every event the reader decodes goes to the filter of its kind.
class track_filters final : public appending {
public:
    explicit track_filters(run_context& ctx) : appending(ctx), early_(writes_early(ctx.opt)) {}
    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        write_older();
        filter_channel_message(ctx_, status, data1, data2);
    }
    void channel_messages(track_context&, const packed_message* messages, std::size_t count) override {
        write_older();
        filter_channel_messages(ctx_, messages, count);
    }
    record_target records_for_run() override {
        write_older();
        if (ctx_.pass_number != 1) {
            return {&ctx_.track.events, false};
        }
        settle_open_exclusive(ctx_);
        // Under -Fr and -Rp the run is walked message by message anyway.
        return {&ctx_.track.events, ctx_.opt.Fr == 0 && ctx_.opt.Rp == 0};
    }
    void channel_records(track_context&, std::size_t count, const run_summary& summary) override {
        filter_channel_records(ctx_, count, summary);
    }
    void meta_event(std::uint8_t type, data_view data) override {
        write_older();
        appending::meta_event(type, data);
    }
    void exclusive(data_view data) override {
        write_older();
        appending::exclusive(data);
    }
    void f7_packet(data_view data) override {
        write_older();
        appending::f7_packet(data);
    }
    // The end-of-track may stand alone after the events written out.
    void end_track() override { check_end_of_track(ctx_, early_track_.written_time()); }

    early_track* early() { return early_ ? &early_track_ : nullptr; }

private:
    void write_older() {
        if (!early_ || ctx_.pass_number != 1 || ctx_.state.exclusive.is_open()) {
            return;
        }
        const std::uint32_t gone = early_track_.flush_older(ctx_);
        if (gone == 0) {
            return;
        }
        // What was written out is no event to merge into: at an earlier
        // tick, -Fr at level 2 would not have merged into it anyway.
        const auto shift = [gone](event_index& index) { index = index > gone ? index - gone : 0; };
        redundancy_memory& memory = ctx_.state.memory;
        for (event_index& index : memory.controller_last) {
            shift(index);
        }
        shift(memory.last_pressure_event);
        shift(memory.last_bend_event);
        shift(ctx_.state.tempo_merge_target);
        shift(ctx_.state.beat_merge_target);
    }

    const bool early_;
    early_track early_track_;
};

// The events read from the input, on their way to the handler of the first
// pass that reads it (the split's, or pass 1's), for a collection's report.
class counting final : public event_handler {
public:
    counting(event_handler& to, std::uint64_t& count) : to_(to), count_(count) {}
    void begin_track() override { to_.begin_track(); }
    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        ++count_;
        to_.channel_message(status, data1, data2);
    }
    void channel_messages(track_context& track, const packed_message* messages, std::size_t count) override {
        count_ += count;
        to_.channel_messages(track, messages, count);
    }
    record_target records_for_run() override { return to_.records_for_run(); }
    void channel_records(track_context& track, std::size_t count, const run_summary& summary) override {
        count_ += count;
        to_.channel_records(track, count, summary);
    }
    void meta_event(std::uint8_t type, data_view data) override {
        ++count_;
        to_.meta_event(type, data);
    }
    void exclusive(data_view data) override {
        ++count_;
        to_.exclusive(data);
    }
    void f7_packet(data_view data) override {
        ++count_;
        to_.f7_packet(data);
    }
    void end_track() override { to_.end_track(); }

private:
    event_handler& to_;
    std::uint64_t& count_;
};

// Under --repair: whether a track of the input ends with a note still
// sounding, which only the mending reading mends.  A key sounds when its
// last note event in the track is a note-on of a velocity above 0.
class note_watch final : public event_handler {
public:
    explicit note_watch(event_handler& to) : to_(to) {}
    // Also for a track whose end a handler in front kept to itself.
    bool sounding() const { return sounding_ || any_sounding(); }

    void begin_track() override {
        sounding_ = sounding();
        keys_.fill(0);
        to_.begin_track();
    }
    std::uint8_t* note_keys() override { return keys_.data(); }
    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        watch_note(keys_.data(), status, data1, data2);
        to_.channel_message(status, data1, data2);
    }
    void channel_messages(track_context& track, const packed_message* messages, std::size_t count) override {
        for (const packed_message* m = messages; m != messages + count; ++m) {
            watch_note(keys_.data(), m->status, m->data1, m->data2);
        }
        to_.channel_messages(track, messages, count);
    }
    record_target records_for_run() override {
        target_ = to_.records_for_run();
        // A run that is summed up as it is stored is watched there too, at
        // the least cost; any other is walked once it is stored.
        if (target_.fold_and_sum_up) {
            target_.note_keys = keys_.data();
        }
        return target_;
    }
    void channel_records(track_context& track, std::size_t count, const run_summary& summary) override {
        if (target_.note_keys == nullptr) {
            // The list's last `count` records, before the closing sentinel.
            const std::vector<event_node>& records = target_.list->records();
            const event_node* const end = records.data() + records.size() - 1;
            for (const event_node* r = end - count; r != end; ++r) {
                watch_note(keys_.data(), r->status, r->data1, r->data2);
            }
        }
        to_.channel_records(track, count, summary);
    }
    void meta_event(std::uint8_t type, data_view data) override { to_.meta_event(type, data); }
    void exclusive(data_view data) override { to_.exclusive(data); }
    void f7_packet(data_view data) override { to_.f7_packet(data); }
    void end_track() override {
        sounding_ = sounding();
        to_.end_track();
    }

private:
    bool any_sounding() const {
        return std::any_of(keys_.begin(), keys_.end() - 1, [](std::uint8_t on) { return on != 0; });
    }

    event_handler& to_;
    record_target target_;
    std::array<std::uint8_t, note_key_slots> keys_{};
    bool sounding_ = false;
};

// The song must be one the filters can take: format 1 (or 0 under -Sc, which
// makes it format 1), ticks per quarter note, a track at least.
void check_header(run_context& ctx) {
    const std::int16_t format = ctx.header.format;
    if (format != 1 && !(ctx.opt.Sc != 0 && format == 0)) {
        if (format == 0) {
            fail<defect::format0_unsplit>(0);
        }
        fail<defect::unsupported_format>(static_cast<int>(format));
    }
    // The measures and the GS Reset's room count ticks per quarter note.
    if ((ctx.header.division & 0x8000) != 0) {
        fail<defect::smpte_division>();
    }
    if (ctx.header.division == 0) {
        fail<defect::zero_division>();
    }
    if (ctx.header.track_count == 0) {
        fail<defect::no_tracks>();
    }
}

// Bytes after the last counted track: one byte tells, none is copied.
void check_bytes_after_tracks(run_context& ctx) {
    if (bytes_after_tracks(ctx)) {
        warn<defect::bytes_after_tracks>(ctx.diag);
    }
}

// Under -Et an empty list is left out, and the header's track count is
// lowered once the pass is done; the last track stays when every other one
// went, since a file without a track is no song.
void write_or_drop(run_context& ctx, bool& dropped, early_track* early) {
    if (early != nullptr && early->begun()) {
        early->finish(ctx, ctx.state.end_time);
        return;
    }
    if (ctx.opt.Et != 0 && ctx.track.events.empty() && ctx.header.tracks_to_write > 1) {
        log_print(ctx.diag, "track truncated\n");
        ++ctx.changes.Et;
        if (ctx.pass_number == 1) {
            note_dropped_track(ctx, ctx.current_track);
        }
        --ctx.header.tracks_to_write;
        dropped = true;
        return;
    }
    if (ctx.pass_number == 1 && ctx.opt.times_lead_in()) {
        note_lead_in(ctx);
    }
    write_track(ctx, ctx.state.end_time);
}

// Pass 2 reads pass 1's own song, in the writer's form, which a run that
// changes nothing writes back byte for byte: a track that no song edit
// touches goes through as it stands.
bool takes_gs_reset(const run_context& ctx) {
    return ctx.current_track == ctx.song.gs_reset_track && (ctx.opt.Gb != 0 || ctx.opt.Ge != 0);
}

bool edits_touch(const run_context& ctx) {
    return takes_gs_reset(ctx) || (ctx.opt.Ec != 0 && !ctx.song.measure2_busy) || lead_in_moves_track(ctx);
}

// A chunk of pass 1 that holds nothing but its end-of-track: a delta time
// and FF 2F 00.
bool holds_nothing(const std::uint8_t* chunk, std::uint32_t length) {
    std::uint32_t delta_bytes = 1;
    while (delta_bytes < length && (chunk[delta_bytes - 1] & 0x80) != 0) {
        ++delta_bytes;
    }
    return length == delta_bytes + 3 && chunk[delta_bytes] == meta_status && chunk[delta_bytes + 1] == end_of_track;
}

void pass_track_through(run_context& ctx, bool& dropped) {
    byte_reader& in = ctx.in;
    progress_print(ctx.diag, "\rReading - Track %02d", static_cast<int>(ctx.current_track));
    if (!in.match_tag("MTrk")) {
        fail<defect::internal_error>();
    }
    const std::uint32_t length = in.u32();
    in.chunk_remaining = length;
    std::uint8_t small[8];
    if (length <= sizeof small) {
        for (std::uint32_t i = 0; i < length; ++i) {
            small[i] = in.byte();
        }
        if (ctx.opt.Et != 0 && holds_nothing(small, length) && ctx.header.tracks_to_write > 1) {
            log_print(ctx.diag, "track truncated\n");
            ++ctx.changes.Et;
            --ctx.header.tracks_to_write;
            dropped = true;
            return;
        }
    }
    ++ctx.header.tracks_written;
    progress_print(ctx.diag, "\rWriting - Track %02d", static_cast<int>(ctx.header.tracks_written));
    ctx.out.write_tag("MTrk");
    ctx.out.write_u32(length);
    if (length <= sizeof small) {
        ctx.out.write(small, length);
    } else {
        in.copy_to(ctx.out, length);
    }
}

void track_loop(run_context& ctx, event_handler& handler, bool first_pass, early_track* early = nullptr) {
    ctx.current_track = 0;
    start_pass(ctx);
    bool dropped = false;
    while (++ctx.current_track <= static_cast<std::int32_t>(ctx.header.track_count)) {
        log_print(ctx.diag, "***** Track %02d *****\n", static_cast<int>(ctx.current_track));
        if (!first_pass && !edits_touch(ctx)) {
            pass_track_through(ctx, dropped);
            continue;
        }
        // Past the first event of the third measure the cut only takes a
        // measure off every time, which leaves the delta times as they are:
        // unless a GS Reset goes to this track, the rest of the chunk goes
        // through as it stands.
        // A track whose lead-in moves is read whole too.
        const bool takes_reset = takes_gs_reset(ctx) || lead_in_moves_track(ctx);
        if (!first_pass && !takes_reset && !read_track(ctx, handler, ctx.song.measure3_start)) {
            apply_song_edits(ctx);
            chunk_writer chunk(ctx);
            // The rest goes out as it comes, not gathered: only the head
            // is measured.
            stream_chunk(ctx, ctx.in.chunk_remaining, 0, false);
            chunk.put_all(ctx.track.events, ctx.diag);
            chunk.finish_with_rest(ctx.in);
            ctx.track.events.clear();
            continue;
        }
        if (first_pass && ctx.opt.Sc != 0) {
            read_split_track(ctx, handler, ctx.current_track);
        } else if (first_pass || takes_reset) {
            read_track(ctx, handler);
        }
        if (first_pass) {
            finish_track(ctx);
        } else {
            apply_song_edits(ctx);
        }
        write_or_drop(ctx, dropped, early);
    }
    if (dropped) {
        ctx.out.patch_u16(track_count_offset, ctx.header.tracks_to_write);
    }
}

}  // namespace

byte_source& spool(run_context& ctx, byte_source& input, scratch_space& scratch) {
    temporary& copy = scratch.open(stage_store::spool);
    for (auto block = input.next(); !block.empty(); block = input.next()) {
        ctx.diag.poll();
        copy.sink().write(block.data(), block.size());
    }
    return copy.source();
}

bool run_passes(run_context& ctx, byte_source& input, byte_sink& output, scratch_space& scratch, bool watch_notes) {
    const settings& opt = ctx.opt;
    track_filters filters(ctx);
    appending keeper(ctx);
    const bool split = opt.Sc != 0;
    counting counted(split ? static_cast<event_handler&>(keeper) : filters, ctx.events_in);
    note_watch watch(counted);
    event_handler& first_reader = watch_notes ? static_cast<event_handler&>(watch) : counted;
    const bool two_passes = opt.two_passes();
    const bool spooled = opt.census_needed() && !split && !input.can_seek();
    byte_source& source = spooled ? spool(ctx, input, scratch) : input;

    ctx.in.attach(source, ctx.diag);
    read_header(ctx);
    check_header(ctx);
    temporary* split_store = nullptr;
    if (split) {
        // The input is read once, into a song of its own in the shape the
        // filters take; pass 1 reads that.  A format-0 song that no census
        // reads back stays in memory: encoding and decoding it cost a pass.
        ctx.pass_number = split_pass;
        const bool in_memory = ctx.header.format == 0 && !opt.census_needed();
        if (!in_memory) {
            split_store = &scratch.open(stage_store::split);
        }
        report_print(ctx.diag, "\n");
        report_print(ctx.diag, "<<<<<  Split  >>>>>\n");
        if (split_store != nullptr) {
            ctx.out.attach(split_store->sink());
        }
        split_song(ctx, first_reader, in_memory);
        check_bytes_after_tracks(ctx);
        if (split_store != nullptr) {
            ctx.in.attach(split_store->source(), ctx.diag);
            read_header(ctx);
        } else {
            // The header pass 1 would have read back.
            ctx.header.track_count = ctx.header.tracks_written;
            ctx.header.tracks_to_write = ctx.header.tracks_written;
            ctx.header.riff_data_end = 0;
        }
        progress_print(ctx.diag, "\r");
        log_print(ctx.diag, "\n");
    }
    if (opt.census_needed()) {
        take_census(ctx);
    }
    temporary* between = two_passes ? &scratch.open(stage_store::passes) : nullptr;
    ctx.out.attach(between != nullptr ? between->sink() : output);
    write_header(ctx);
    if (!split) {
        report_print(ctx.diag, "\n");
    }
    if (two_passes || split) {
        report_print(ctx.diag, "<<<<<  Pass %d  >>>>>\n", 1);
    }
    ctx.pass_number = 1;
    track_loop(ctx, split ? static_cast<event_handler&>(filters) : first_reader, true, filters.early());
    if (split_store != nullptr) {
        scratch.close(stage_store::split);
    }
    if (!split) {
        check_bytes_after_tracks(ctx);
        if (spooled) {
            scratch.close(stage_store::spool);
        }
    }
    if (between == nullptr) {
        return watch.sounding();
    }

    ctx.pass_number = 2;
    progress_print(ctx.diag, "\r");
    log_print(ctx.diag, "\n");
    report_print(ctx.diag, "<<<<<  Pass %d  >>>>>\n", 2);
    ctx.in.attach(between->source(), ctx.diag);
    read_header(ctx);
    ctx.out.attach(output);
    write_header(ctx);
    track_loop(ctx, keeper, false);
    scratch.close(stage_store::passes);
    return watch.sounding();
}

void finish_song(run_context& ctx) {
    progress_print(ctx.diag, "\r                       \r");
    if (ctx.opt.two_passes()) {
        log_print(ctx.diag, "\n");
    }
    report_print(ctx.diag, "Completed.\n");
}

class memory_scratch::buffer final : public temporary {
public:
    explicit buffer(std::size_t expected) : sink_(bytes_) { bytes_.reserve(expected); }
    byte_sink& sink() override { return sink_; }
    byte_source& source() override {
        source_.emplace(bytes_);
        return *source_;
    }

private:
    std::vector<std::uint8_t> bytes_;
    memory_sink sink_;
    std::optional<memory_source> source_;
};

memory_scratch::memory_scratch(std::size_t expected) : expected_(expected) {}
memory_scratch::~memory_scratch() = default;

temporary& memory_scratch::open(stage_store store) {
    auto& slot = stores_[static_cast<int>(store)];
    slot = std::make_unique<buffer>(expected_);
    return *slot;
}

void memory_scratch::close(stage_store store) { stores_[static_cast<int>(store)].reset(); }

clean_result clean_song(std::span<const std::uint8_t> song, const settings& opt, bool with_log) {
    clean_result result;
    text_diagnostics diag(with_log);
    diag.log(log_banner);
    // A cleaned song is seldom much longer than the song: room for it at
    // once, which the system backs only as it is written, instead of
    // copies of the output as it doubles.
    const std::size_t expected = song.size() + song.size() / 8 + 4096;
    std::vector<std::uint8_t> output;
    try {
        try {
            output.reserve(expected);
            run_context ctx(diag, opt);
            memory_source input(song);
            memory_sink sink(output);
            memory_scratch scratch(expected);
            try {
                run_song(ctx, input, sink, scratch);
            } catch (...) {
                // A mended song that a filter then refused: its repairs
                // were told, and are counted.
                result.repairs = ctx.repairs;
                throw;
            }
            finish_song(ctx);
            result.changes = ctx.changes;
            result.repairs = ctx.repairs;
            result.events_in = ctx.events_in;
        } catch (const std::bad_alloc&) {
            fail<defect::memory_exhausted>();
        }
    } catch (const run_failure& failure) {
        diag.warning(failure.kind, failure.message);
        diag.log(where_line(failure));
        result.status = failure.status;
        result.error = failure.kind;
        result.where = failure.where;
        result.no_song = failure.no_song;
    }
    if (result.status == 0) {
        result.song = std::move(output);
        result.events_out = count_events(result.song);
    }
    result.log = std::move(diag.log_text);
    result.messages = std::move(diag.messages);
    result.kinds = std::move(diag.kinds);
    return result;
}

}  // namespace filters
