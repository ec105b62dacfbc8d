// A whole run of the core on one song: the split of -Sc, pass 1, pass 2,
// from the bytes of the input to the bytes of the output; and the entry
// point that cleans a song held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "filters/change_counts.h"
#include "filters/settings.h"
#include "kelvo_version/version.h"
#include "smf/byte_io.h"
#include "smf/defects.h"
#include "smf/repairs.h"

namespace filters {

struct run_context;

// What the run writes and reads back between its stages.
enum class stage_store { spool, split, passes };

// Where a run keeps a song between two of its stages: written once from
// its start, then read from its start.
class temporary {
public:
    virtual ~temporary() = default;
    virtual smf::byte_sink& sink() = 0;
    // Positioned at the start.
    virtual smf::byte_source& source() = 0;
};

class scratch_space {
public:
    virtual ~scratch_space() = default;
    virtual temporary& open(stage_store store) = 0;
    // The run is done with it.
    virtual void close(stage_store store) = 0;
};

// Temporaries in memory, each with room reserved for `expected` bytes, so
// that a song of about that size is not copied as it grows.
class memory_scratch final : public scratch_space {
public:
    explicit memory_scratch(std::size_t expected = 0);
    ~memory_scratch() override;
    temporary& open(stage_store store) override;
    void close(stage_store store) override;

private:
    class buffer;
    std::unique_ptr<buffer> stores_[3];
    std::size_t expected_;
};

// The first line of the console and of the log.
inline constexpr const char* log_banner = "Standard MIDI File Filter 'kelvo' Version " KELVO_VERSION "\n";

// Reads the song from `input` and writes the cleaned song to `output`, as
// ctx.opt asks, reporting through ctx.diag; an unrepairable defect ends it
// by smf::run_failure.  `input` is read once, forward, unless it can seek.
void run_song(run_context& ctx, smf::byte_source& input, smf::byte_sink& output, scratch_space& scratch);

// The lines that close a run that succeeded: once the output is safe.
void finish_song(run_context& ctx);

struct clean_result {
    int status = 0;  // as the command line's exit status
    std::vector<std::uint8_t> song;  // empty unless the run succeeded
    std::string log;
    // What the command line shows on its message stream: warnings and the
    // error, each after a line feed of its own.
    std::string messages;
    // Where a reader error stands in the song (smf::run_failure::where).
    std::string where;
    // The error found no song at all (smf::run_failure::no_song).
    bool no_song = false;
    // The kind of each of `messages`, in their order, the error's last.
    std::vector<smf::defect> kinds;
    // The defect that ended the run, none when it succeeded.
    smf::defect error = smf::defect::none;
    change_counts changes;
    // What --repair mended before the filters; all 0 without it.
    smf::repair_counts repairs;
    std::uint64_t events_in = 0;
    std::uint64_t events_out = 0;
};

// Cleans a song held in memory; no file is touched.  Safe to call from
// several threads at once.
clean_result clean_song(std::span<const std::uint8_t> song, const settings& opt, bool with_log = true);

}  // namespace filters
