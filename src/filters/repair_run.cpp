// run_song: the strict run, and under --repair the run made again from the
// mended song when the strict one finds a defect that may be mended.  A
// clean song pays for --repair only with the watch for sounding notes and
// the held report: the mending reading runs on damaged songs alone.
#include <optional>
#include <vector>

#include "filters/run_context.h"
#include "filters/song_passes.h"
#include "filters/song_run.h"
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

std::vector<std::uint8_t> whole_song(run_context& ctx, byte_source& source) {
    source.seek(0);
    std::vector<std::uint8_t> song;
    for (auto block = source.next(); !block.empty(); block = source.next()) {
        ctx.diag.poll();
        song.insert(song.end(), block.begin(), block.end());
    }
    return song;
}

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
                held.release();
                throw;
            }
            failure = f;
            close_stores(scratch);
        } catch (...) {
            // A file's failure, an interrupt: the run ends here, with what
            // it said so far.
            held.release();
            throw;
        }
    }

    const std::vector<std::uint8_t> song = whole_song(ctx, source);
    if (spooled) {
        scratch.close(stage_store::spool);
    }
    // Where the mending meets what it cannot mend, its failure is the run's.
    const repaired_song mended = repair_song(song, ctx.diag);
    if (mended.bytes.empty()) {
        // Nothing to mend after all: the strict run stands, as it went.
        held.release();
        if (failure) {
            throw *failure;
        }
        stands->give(ctx);
        return;
    }
    output.rewind();
    ctx.repairs = mended.counts;
    memory_source fixed(mended.bytes);
    run_passes(ctx, fixed, output, scratch, false);
}

}  // namespace filters
