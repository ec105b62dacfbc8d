// run_song: the strict run, and under --repair the run made again from the
// mended song when the strict one finds a defect that may be mended.  A
// clean song pays for --repair only with the watch for sounding notes and
// the held report: the mending reading runs on damaged songs alone.
#include <optional>
#include <vector>

#include "filters/run_context.h"
#include "filters/song_passes.h"
#include "filters/song_run.h"
#include "platform/interrupt.h"
#include "smf/held_diagnostics.h"
#include "smf/repair.h"

namespace filters {

using namespace smf;

namespace {

// What a strict run leaves for its caller, kept when the run stands.
struct strict_results {
    change_counts changes;
    std::uint64_t events_in = 0;
    std::int32_t input_end = 0;
    std::int32_t written_end = 0;

    explicit strict_results(const run_context& run)
        : changes(run.changes), events_in(run.events_in), input_end(run.input_end), written_end(run.written_end) {}
    void give(run_context& ctx) const {
        ctx.changes = changes;
        ctx.events_in = events_in;
        ctx.input_end = input_end;
        ctx.written_end = written_end;
    }
};

// The song from its start: all of it, or its first `most` bytes.
std::vector<std::uint8_t> song_from_start(run_context& ctx, byte_source& source,
                                          std::size_t most = static_cast<std::size_t>(-1)) {
    source.seek(0);
    std::vector<std::uint8_t> song;
    for (auto block = source.next(); !block.empty() && song.size() < most; block = source.next()) {
        ctx.diag.poll();
        song.insert(song.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(block.size(), most - song.size())));
    }
    return song;
}

// Whether the run is over already: the fatal exit, an interrupt's
// among them, has told its end, after which nothing held may follow.
bool run_is_over() { return platform::interrupts.ignored_for_good != 0; }

// A failed run may leave its stores open; the next run opens its own.
void close_stores(scratch_space& scratch) {
    scratch.close(stage_store::split);
    scratch.close(stage_store::passes);
}

}  // namespace

void run_song(run_context& ctx, byte_source& input, byte_sink& output, scratch_space& scratch) {
    if (!ctx.opt.repair) {
        run_passes(ctx, input, output, scratch, false);
        return;
    }
    // The mending reads the song whole after the strict run: an input that
    // reads once is copied first.
    const bool spooled = !input.can_seek();
    byte_source& source = spooled ? spool(ctx, input, scratch) : input;

    held_diagnostics held(ctx.diag);
    std::optional<strict_results> stands;
    std::optional<run_failure> failure;
    repaired_song mended;
    try {
        {
            run_context strict(held, ctx.opt);
            try {
                const bool sounding = run_passes(strict, source, output, scratch, true);
                if (!sounding && !held.warned(defect::unknown_chunk) && !held.warned(defect::early_end_of_track)) {
                    held.release();
                    strict_results(strict).give(ctx);
                    if (spooled) {
                        scratch.close(stage_store::spool);
                    }
                    return;
                }
                stands.emplace(strict);
            } catch (const run_failure& f) {
                if (!may_be_repaired(f.kind)) {
                    throw;
                }
                failure = f;
                close_stores(scratch);
            }
        }
        // No "MThd" near the start: no song, which is not read on.
        if (failure && failure->kind == defect::unknown_header &&
            !holds_a_header(song_from_start(ctx, source, header_search_bytes))) {
            throw *failure;
        }
        const std::vector<std::uint8_t> song = song_from_start(ctx, source);
        if (spooled) {
            scratch.close(stage_store::spool);
        }
        // The repairs are told only when the mended song is cleaned.
        held_diagnostics mending(ctx.diag);
        try {
            mended = repair_song(song, mending);
        } catch (const run_failure&) {
            // What the mending met and cannot mend: the song the strict run
            // took stands; else the run ends with what the strict run told
            // and the defect no repair mends.
            if (!stands) {
                throw;
            }
        }
        if (mended.bytes.empty()) {
            // Nothing to mend after all: the strict run stands, as it went.
            if (failure) {
                throw *failure;
            }
            held.release();
            stands->give(ctx);
            return;
        }
        mending.release();
        output.rewind();
        ctx.repairs = mended.counts;
    } catch (...) {
        // A failure, a file's failure, an interrupt: what the strict run
        // said comes first, unless the end was told already.
        if (!run_is_over()) {
            held.release();
        }
        throw;
    }
    memory_source fixed(mended.bytes);
    run_passes(ctx, fixed, output, scratch, false);
}

}  // namespace filters
