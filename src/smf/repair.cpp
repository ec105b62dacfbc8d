#include "smf/repair.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "smf/byte_io.h"
#include "smf/event_list.h"
#include "smf/header.h"
#include "smf/midi.h"
#include "smf/stream_context.h"

namespace smf {

bool may_be_repaired(defect kind) {
    switch (kind) {
        case defect::song_end_out_of_range:
            return false;
        // No "MThd" where a song has it: bytes before it may be skipped.
        case defect::unknown_header:
        case defect::smpte_division:
        case defect::bad_meta_format:
        case defect::unknown_chunk:
        case defect::early_end_of_track:
            return true;
        default:
            return info(kind).place == place::byte_offset;
    }
}

namespace {

// How far into a file "MThd" is looked for behind bytes of no wrapping.
constexpr std::size_t leading_bytes_most = header_search_bytes - 4;
// The events a look ahead decodes after the one in question.
constexpr int events_ahead = 4;
// The most bytes a text meta event too short for its text is given.
constexpr std::uint32_t text_bytes_most = 64;
constexpr std::uint32_t events_between_polls = 4096;
constexpr std::uint8_t release_velocity = 0x40;
// A tempo a quarter note long: one second, or 1.001 of one at 29.97 frames.
constexpr std::uint32_t second_tempo = 1000000;
constexpr std::uint32_t drop_frame_tempo = 1001000;
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Lets an interrupt in; what the header's reading tells is the second
// run's to tell.
class quiet_diagnostics final : public diagnostics {
public:
    explicit quiet_diagnostics(diagnostics& to) : to_(to) {}
    bool logging() const override { return false; }
    void log(std::string_view) override {}
    void progress(std::string_view) override {}
    void report(std::string_view) override {}
    void warning(defect, std::string_view) override {}
    void poll() override { to_.poll(); }

private:
    diagnostics& to_;
};

std::uint32_t big_endian_32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t little_endian_32(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

void put_big_endian_32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

void put_little_endian_32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool is_text_type(std::uint8_t type) { return type >= text_event && type <= last_text_type; }

// The bytes a text is written in: ASCII and tab, Latin-1 letters and the
// half-width katakana of Shift-JIS alone, and Shift-JIS pairs.  A lone byte
// of 80H-9FH is none of them: a velocity 80H, a status, a delta's high byte.
// A text of ASCII alone goes on in ASCII: a text declared too short is most
// often one whose length counts characters, not bytes, and then the
// declared part holds a byte of 80H or above; and many a delta time of two
// bytes (81H 70H, 240 ticks) is a Shift-JIS pair.
bool is_ascii_text(std::uint8_t b) { return b == 0x09 || (b >= 0x20 && b <= 0x7E); }
bool is_text_byte(std::uint8_t b) { return is_ascii_text(b) || b >= 0xA0; }
bool is_lead_byte(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }
bool is_trail_byte(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// The data bytes a MIDI line gives a system status F1-F6 or F8-FE.
int stray_data_count(std::uint8_t status) { return status == 0xF2 ? 2 : status == 0xF1 || status == 0xF3 ? 1 : 0; }

const char* system_word(std::uint8_t status) {
    return status == exclusive_status || status == f7_packet_status ? "an exclusive" : "a meta event";
}

unsigned long long wide(std::size_t value) { return static_cast<unsigned long long>(value); }

// Where the song's header stands and what it says, as the strict reader
// takes it.
struct header_facts {
    // Bytes before "MThd" that no wrapping explains, skipped, and the
    // strict reader's failure on them, which stands when no track follows.
    std::size_t skipped = 0;
    std::optional<run_failure> refused;
    std::size_t mthd = 0;
    // The first byte after the header chunk.
    std::size_t first_chunk = 0;
    // The end of the song's chunks: the input's, or its RIFF "data" chunk's.
    std::size_t song_end = 0;
    bool riff = false;
    std::uint16_t track_count = 0;
    std::uint16_t division = 0;
};

// The header of `bytes` read by the strict reader: a failure is its own.
void read_strict_header(std::span<const std::uint8_t> bytes, diagnostics& diag, header_facts& facts) {
    quiet_diagnostics quiet(diag);
    stream_context ctx(quiet);
    memory_source source(bytes);
    ctx.in.attach(source, quiet);
    read_header(ctx);
    facts.first_chunk = static_cast<std::size_t>(ctx.in.position());
    facts.track_count = ctx.header.track_count;
    facts.division = ctx.header.division;
    facts.riff = ctx.header.riff_data_end != 0;
    facts.song_end = facts.riff
                         ? static_cast<std::size_t>(std::min<std::uint64_t>(ctx.header.riff_data_end, bytes.size()))
                         : bytes.size();
}

// Where "MThd" stands in a song whose header the strict reader took.
std::size_t find_mthd(std::span<const std::uint8_t> song) {
    if (song[0] == 'M') {
        return 0;
    }
    if (!tag_at(song, 0, "RIFF")) {
        return 128;  // a MacBinary header
    }
    // The chunks of the container up to "data", as the reader walked them.
    std::size_t p = 12;
    while (!tag_at(song, p, "data")) {
        const std::uint32_t length = little_endian_32(song.data() + p + 4);
        p += 8 + std::size_t{length} + (length & 1);
    }
    return p + 8;
}

header_facts read_song_header(std::span<const std::uint8_t> song, diagnostics& diag) {
    header_facts facts;
    try {
        read_strict_header(song, diag, facts);
        facts.mthd = find_mthd(song);
        return facts;
    } catch (const run_failure& failure) {
        if (failure.kind != defect::unknown_header && failure.kind != defect::unexpected_eof) {
            throw;
        }
        std::size_t at = 1;
        const std::size_t last = std::min(song.size(), leading_bytes_most);
        while (at < last && !tag_at(song, at, "MThd")) {
            ++at;
        }
        bool taken = false;
        if (at < last) {
            try {
                read_strict_header(song.subspan(at), diag, facts);
                taken = true;
            } catch (const run_failure&) {
                // The strict reader's failure stands.
            }
        }
        if (!taken) {
            throw;
        }
        facts.skipped = at;
        facts.refused = failure;
        facts.mthd = at;
        facts.first_chunk += at;
        facts.song_end += at;
        facts.riff = false;
        return facts;
    }
}

// The look ahead's view of a track.
struct scan_state {
    std::uint8_t channel_status = 0;
    // A data byte right after a meta event or an exclusive is a defect
    // (else it takes the running status, as it is mended).
    bool strict = false;
    bool after_system = false;
    bool end_of_track = false;
};

class song_mender {
public:
    song_mender(std::span<const std::uint8_t> song, diagnostics& diag, repaired_song& result)
        : song_(song), bytes_(song.data()), diag_(diag), result_(result), out_(result.bytes) {}

    void mend() {
        const header_facts facts = read_song_header(song_, diag_);
        end_ = facts.song_end;
        first_chunk_ = facts.first_chunk;
        track_count_ = facts.track_count;
        out_.reserve(song_.size() + song_.size() / 8 + 256);
        if (facts.skipped == 0) {
            append(0, facts.mthd);
        }
        const std::size_t out_header = out_.size();
        append(facts.mthd, facts.first_chunk);
        choose_division(facts);

        std::size_t p = facts.first_chunk;
        std::uint16_t tracks = 0;
        while (tracks < facts.track_count) {
            const std::size_t chunk = next_track_chunk(p);
            if (chunk == none) {
                break;
            }
            if (tracks == 0 && facts.skipped != 0) {
                tell_header(repair::leading_bytes, 0,
                            format("%llu bytes before \"MThd\" skipped", wide(facts.skipped)));
            }
            append(p, chunk);
            ++tracks;
            p = mend_track(chunk, tracks);
        }
        if (tracks < facts.track_count) {
            if (tracks == 0) {
                if (facts.refused) {
                    throw *facts.refused;
                }
                fail_located<defect::unexpected_eof>(1, song_.size());
            }
            tell_header(repair::track_count, facts.mthd + 10,
                        format("the header counts %u track chunks, the file holds %u", unsigned{facts.track_count},
                               unsigned{tracks}));
            out_[out_header + 10] = static_cast<std::uint8_t>(tracks >> 8);
            out_[out_header + 11] = static_cast<std::uint8_t>(tracks & 0xFF);
        }
        append(p, end_);
        if (smpte_frames_ != 0) {
            out_[out_header + 12] = static_cast<std::uint8_t>(measure_division_ >> 8);
            out_[out_header + 13] = static_cast<std::uint8_t>(measure_division_ & 0xFF);
            tell_header(repair::smpte_division, facts.mthd + 12,
                        format("SMPTE division of %s frames a second and %u ticks a frame made %u ticks per quarter "
                               "note at a tempo of %u us, %u tempo event%s dropped",
                               smpte_frames_ == 29 ? "29.97" : std::to_string(smpte_frames_).c_str(),
                               unsigned{facts.division & 0xFFu}, unsigned{measure_division_}, smpte_tempo_,
                               tempos_dropped_, tempos_dropped_ == 1 ? "" : "s"));
        }
        if (facts.riff) {
            close_riff(facts);
        }
        if (result_.counts.total() == 0) {
            out_.clear();
            out_.shrink_to_fit();
        }
    }

private:
    // ---- The header.

    void choose_division(const header_facts& facts) {
        const std::uint16_t division = facts.division;
        if ((division & 0x8000) == 0) {
            measure_division_ = division;
            return;
        }
        // The high byte is the frame rate, negated.
        const auto frames = static_cast<std::uint32_t>(256 - (division >> 8));
        const std::uint32_t ticks = division & 0xFFu;
        // Without a track the tempo has nowhere to go.
        if (ticks == 0 || (frames != 24 && frames != 25 && frames != 29 && frames != 30) || facts.track_count == 0) {
            // The strict run refuses it before any track is read.
            fail<defect::smpte_division>();
        }
        smpte_frames_ = frames;
        measure_division_ = static_cast<std::uint16_t>((frames == 29 ? 30 : frames) * ticks);
        smpte_tempo_ = frames == 29 ? drop_frame_tempo : second_tempo;
    }

    // The container's lengths, set for the song it now holds; what follows
    // its "data" chunk stays.
    void close_riff(const header_facts& facts) {
        const std::uint32_t old_length = little_endian_32(bytes_ + facts.mthd - 4);
        const std::size_t length = out_.size() - facts.mthd;
        put_little_endian_32(out_.data() + facts.mthd - 4, static_cast<std::uint32_t>(length));
        std::size_t rest = end_;
        if ((old_length & 1) != 0 && rest < song_.size()) {
            ++rest;  // the old pad byte
        }
        if ((length & 1) != 0) {
            out_.push_back(0);
        }
        append(rest, song_.size());
        put_little_endian_32(out_.data() + 4, static_cast<std::uint32_t>(out_.size() - 8));
    }

    // ---- Chunks.

    bool fits(std::size_t p) const {
        return p + 8 <= end_ && std::uint64_t{big_endian_32(bytes_ + p + 4)} <= end_ - p - 8;
    }
    bool is_mtrk(std::size_t p) const { return p + 4 <= end_ && tag_at(song_.first(end_), p, "MTrk"); }
    bool track_header_at(std::size_t p) const { return is_mtrk(p) && fits(p); }
    bool chunk_header_at(std::size_t p) const {
        return fits(p) &&
               std::all_of(bytes_ + p, bytes_ + p + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
    }

    // The next "MTrk" from `p`, past chunks of other types; none when the
    // input holds no other whole chunk header.
    std::size_t next_track_chunk(std::size_t p) const {
        for (;;) {
            if (is_mtrk(p)) {
                return p + 8 <= end_ ? p : none;
            }
            if (!fits(p)) {
                return none;
            }
            p += 8 + std::size_t{big_endian_32(bytes_ + p + 4)};
        }
    }

    // ---- One track.

    enum class track_end { end_of_track, chunk_end, input_end, cut_event, meta_cut };

    std::size_t mend_track(std::size_t chunk, std::uint16_t number) {
        track_ = number;
        chunk_ = chunk;
        data_ = chunk + 8;
        declared_ = big_endian_32(bytes_ + chunk + 4);
        declared_end_ = std::uint64_t{data_} + declared_;
        tick_ = 0;
        written_ = 0;
        channel_status_ = 0;
        after_system_ = false;
        seen_system_ = false;
        sounding_ = {};
        trusted_ = declared_end_ <= end_ &&
                   (declared_end_ == end_ || chunk_header_at(static_cast<std::size_t>(declared_end_)));
        repairs_ = 0;
        rewrite_ = false;
        out_chunk_ = out_.size();
        const std::uint8_t head[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
        out_.insert(out_.end(), head, head + 8);
        if (smpte_frames_ != 0 && number == 1) {
            // The tempo that gives every tick its length in seconds.
            rewrite_ = true;
            const std::uint8_t tempo[7] = {0,
                                           meta_status,
                                           tempo_change,
                                           3,
                                           static_cast<std::uint8_t>(smpte_tempo_ >> 16),
                                           static_cast<std::uint8_t>(smpte_tempo_ >> 8),
                                           static_cast<std::uint8_t>(smpte_tempo_)};
            out_.insert(out_.end(), tempo, tempo + 7);
        }
        return read_events();
    }

    std::size_t read_events() {
        std::size_t p = data_;
        // A status byte that cut a message short is read as the next
        // status, at its tick: no delta time before it.
        bool resumed = false;
        std::uint32_t events = 0;
        for (;;) {
            if (!resumed) {
                if (++events == events_between_polls) {
                    events = 0;
                    diag_.poll();
                }
                if (p >= end_) {
                    return finish(p == declared_end_ ? track_end::chunk_end : track_end::input_end, p, p, p);
                }
                // The declared end, where no chunk header stands: the
                // chunk goes on only when events follow.
                if (p == declared_end_ && (chunk_header_at(p) || !clean_run(p, scan(), events_ahead, false))) {
                    return finish(track_end::chunk_end, p, p, p);
                }
                if (p != declared_end_ && track_header_at(p)) {
                    return finish(track_end::chunk_end, p, p, p);
                }
            }
            const std::size_t start = p;
            std::uint32_t time = tick_;
            if (!resumed) {
                std::uint32_t delta = 0;
                std::uint8_t b = 0;
                do {
                    if (runs_out(p)) {
                        return finish(track_end::cut_event, start, start, p);
                    }
                    b = bytes_[p++];
                    delta = (delta << 7) | (b & 0x7Fu);
                } while ((b & 0x80) != 0);
                if (delta > static_cast<std::uint32_t>(latest_time) - tick_) {
                    fail_located<defect::time_out_of_range>(track_, p - 1, static_cast<long>(latest_time));
                }
                time = tick_ + delta;
            }
            resumed = false;
            // An event cut after its whole delta time: the time it reached
            // passed, as a player waits it out before the end.
            if (runs_out(p)) {
                tick_ = time;
                return finish(track_end::cut_event, start, start, p);
            }
            const std::uint8_t first = bytes_[p];
            if (first < 0x80 || is_channel_status(first)) {
                switch (read_channel_message(p, time)) {
                    case message_read::whole:
                        break;
                    case message_read::cut:
                        tick_ = time;
                        return finish(track_end::cut_event, start, start, p);
                    case message_read::interrupted:
                        resumed = true;
                        break;
                }
                continue;
            }
            if (first == meta_status || first == exclusive_status || first == f7_packet_status) {
                std::size_t end_at = none;
                std::size_t resume = none;
                switch (read_system_event(p, time, end_at, resume)) {
                    case system_read::whole:
                        continue;
                    case system_read::cut:
                        tick_ = time;
                        return finish(track_end::cut_event, start, start, p);
                    case system_read::cut_at_chunk:
                        return finish(track_end::meta_cut, end_at, end_at, end_at);
                    case system_read::end_of_track:
                        return finish(track_end::end_of_track, p, end_at, resume);
                }
            }
            drop_stray_status(p, time);
        }
    }

    // Whether an event that goes on at `p` is cut there: by the input's
    // end, or by the chunk's end where the next chunk stands.
    bool runs_out(std::size_t p) const { return p >= end_ || (p == declared_end_ && trusted_); }

    // ---- Channel messages.

    enum class message_read { whole, cut, interrupted };

    message_read read_channel_message(std::size_t& p, std::uint32_t time) {
        std::uint8_t status = bytes_[p];
        if (status < 0x80) {
            if (channel_status_ == 0) {
                if (seen_system_) {
                    fail_located<defect::running_status_after_system>(track_, p);
                }
                fail_located<defect::running_status_at_start>(track_, p);
            }
            status = channel_status_;
            if (after_system_) {
                tell(repair::running_status, time, p,
                     format("running status %02XH carried across %s", unsigned{status}, system_word(last_system_)));
            }
        } else {
            ++p;
        }
        std::uint8_t data[2] = {0, 0};
        const int count = data_byte_count(status);
        for (int i = 0; i < count;) {
            if (runs_out(p)) {
                return message_read::cut;
            }
            const std::uint8_t b = bytes_[p];
            if (b < 0x80) {
                data[i++] = b;
                ++p;
                continue;
            }
            if (b >= 0xF8 && b != meta_status) {
                // A real-time byte: a receiver takes it between the bytes
                // of a message, which goes on.
                tell(repair::stray_status, time, p, format("real-time byte %02XH dropped", unsigned{b}));
                ++p;
                continue;
            }
            if ((b <= exclusive_status || b == meta_status) && fits_as_status(p)) {
                tell(repair::interrupted_message, time, p,
                     format("message %02XH cut short by status %02XH: dropped", unsigned{status}, unsigned{b}));
                channel_status_ = status;
                tick_ = time;
                return message_read::interrupted;
            }
            tell(repair::data_byte, time, p,
                 format("data byte %02XH of message %02XH masked to %02XH", unsigned{b}, unsigned{status},
                        unsigned{b & 0x7Fu}));
            data[i++] = static_cast<std::uint8_t>(b & 0x7F);
            ++p;
        }
        put_delta(time);
        out_.push_back(status);
        out_.push_back(data[0]);
        if (count == 2) {
            out_.push_back(data[1]);
        }
        note_sounding(status, data[0], data[1]);
        channel_status_ = status;
        after_system_ = false;
        tick_ = time;
        return message_read::whole;
    }

    void note_sounding(std::uint8_t status, std::uint8_t key, std::uint8_t velocity) {
        const std::uint8_t kind = kind_of(status);
        if (kind != note_on && kind != note_off) {
            return;
        }
        std::uint64_t& word = sounding_[channel_of(status)][key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        if (kind == note_on && velocity != 0) {
            word |= bit;
        } else {
            word &= ~bit;
        }
    }

    // F1-F6, F8-FE where a status belongs: dropped with the data bytes a
    // MIDI line gives it; its delta time stays.
    void drop_stray_status(std::size_t& p, std::uint32_t time) {
        const std::uint8_t status = bytes_[p];
        const std::size_t at = p++;
        const int wanted = stray_data_count(status);
        int taken = 0;
        while (taken < wanted && !runs_out(p) && bytes_[p] < 0x80) {
            ++taken;
            ++p;
        }
        tick_ = time;
        if (taken == 0) {
            tell(repair::stray_status, time, at, format("status byte %02XH dropped", unsigned{status}));
        } else {
            tell(
                repair::stray_status, time, at,
                format("status byte %02XH and %d data byte%s dropped", unsigned{status}, taken, taken == 1 ? "" : "s"));
        }
    }

    // ---- Meta events and exclusives.

    enum class system_read { whole, cut, cut_at_chunk, end_of_track };

    // `end_at`: where the track ends, for cut_at_chunk; the end-of-track's
    // status byte, for end_of_track, and `resume` where the next chunk is
    // looked for.  For cut, `p` is where the event was cut.
    system_read read_system_event(std::size_t& p, std::uint32_t time, std::size_t& end_at, std::size_t& resume) {
        const std::size_t at = p;
        const std::uint8_t status = bytes_[p++];
        std::uint8_t type = 0;
        if (status == meta_status) {
            if (runs_out(p)) {
                return system_read::cut;
            }
            type = bytes_[p];
            if (type >= 0x80) {
                fail_located<defect::meta_type_high>(track_, p);
            }
            ++p;
        }
        std::uint32_t length = 0;
        std::uint8_t b = 0;
        do {
            if (runs_out(p)) {
                return system_read::cut;
            }
            b = bytes_[p++];
            length = (length << 7) | (b & 0x7Fu);
        } while ((b & 0x80) != 0);
        const std::size_t data = p;
        const std::uint64_t data_end = std::uint64_t{data} + length;

        // A length that runs into the next chunk, or past the input, is cut
        // there.
        std::size_t cut_at = none;
        const char* cut_where = "";
        if (data_end > declared_end_ && trusted_ && data <= declared_end_) {
            cut_at = static_cast<std::size_t>(declared_end_);
            cut_where = "the end of the chunk";
        } else if (data_end > declared_end_ || data_end > end_) {
            const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>(data_end, end_));
            for (std::size_t q = data; q < last; ++q) {
                if (bytes_[q] == 'M' && track_header_at(q)) {
                    cut_at = q;
                    cut_where = "the next chunk";
                    break;
                }
            }
            if (cut_at == none && data_end > end_) {
                cut_at = end_;
                cut_where = "the end of the file";
            }
        }
        std::uint32_t taken = length;
        if (cut_at != none) {
            taken = static_cast<std::uint32_t>(cut_at - data);
            if (status == meta_status) {
                tell(
                    repair::meta_length, time, at,
                    format("meta event FF %02X of %u bytes cut to %u at %s", unsigned{type}, length, taken, cut_where));
            } else {
                tell(repair::meta_length, time, at,
                     format("exclusive %02XH of %u bytes cut to %u at %s", unsigned{status}, length, taken, cut_where));
            }
        }
        p = data + taken;
        tick_ = time;
        after_system_ = true;
        seen_system_ = true;
        last_system_ = status;

        if (status == meta_status && type == end_of_track) {
            if (cut_at != none) {
                end_at = cut_at;
                return system_read::cut_at_chunk;
            }
            resume = chunk_after_end_of_track(p);
            if (resume != none) {
                end_at = at;
                return system_read::end_of_track;
            }
            // Events follow within the chunk: it stays, as the strict
            // reader takes it.
            put_system(time, status, type, data, taken);
            return system_read::whole;
        }
        if (status == meta_status) {
            if (type == tempo_change) {
                mend_tempo(time, at, data, taken);
            } else if (type == time_signature) {
                mend_time_signature(time, at, data, taken);
            } else {
                if (is_text_type(type) && cut_at == none) {
                    const std::uint32_t more = text_left_out(p, is_ascii(data, taken));
                    if (more != 0) {
                        tell(repair::meta_length, time, at,
                             format("text event FF %02X of %u bytes given the %u bytes after it", unsigned{type}, taken,
                                    more));
                        taken += more;
                        p += more;
                    }
                }
                put_system(time, status, type, data, taken);
            }
        } else {
            put_system(time, status, type, data, taken);
        }
        if (cut_at != none) {
            end_at = cut_at;
            return system_read::cut_at_chunk;
        }
        return system_read::whole;
    }

    void put_system(std::uint32_t time, std::uint8_t status, std::uint8_t type, std::size_t data,
                    std::uint32_t length) {
        put_delta(time);
        out_.push_back(status);
        if (status == meta_status) {
            out_.push_back(type);
        }
        put_varlen(length);
        append(data, data + length);
    }

    // As the strict run refuses them: a length other than 3, a tempo of 0.
    void mend_tempo(std::uint32_t time, std::size_t at, std::size_t data, std::uint32_t length) {
        if (smpte_frames_ != 0) {
            // Under the new division every tempo but the one put first
            // would change the song's times.
            ++tempos_dropped_;
            rewrite_ = true;
            return;
        }
        if (length < 3) {
            tell(repair::meta_length, time, at, format("tempo of %u byte%s dropped", length, length == 1 ? "" : "s"));
            return;
        }
        if ((bytes_[data] | bytes_[data + 1] | bytes_[data + 2]) == 0) {
            tell(repair::meta_length, time, at, "tempo of 0 us dropped");
            return;
        }
        if (length > 3) {
            tell(repair::meta_length, time, at, format("tempo of %u bytes cut to 3", length));
        }
        put_system(time, meta_status, tempo_change, data, 3);
    }

    // As the strict run refuses them: a length other than 4, a measure of
    // no ticks.
    void mend_time_signature(std::uint32_t time, std::size_t at, std::size_t data, std::uint32_t length) {
        if (length < 2) {
            tell(repair::meta_length, time, at,
                 format("time signature of %u byte%s dropped", length, length == 1 ? "" : "s"));
            return;
        }
        // The defaults: 24 MIDI clocks a click, 8 32nd notes a quarter.
        std::uint8_t value[4] = {bytes_[data], bytes_[data + 1], 0x18, 0x08};
        if (length >= 3) {
            value[2] = bytes_[data + 2];
        }
        if (length >= 4) {
            value[3] = bytes_[data + 3];
        }
        if (measure_division_ != 0) {
            const std::uint64_t whole = std::uint64_t{measure_division_} * 4 * value[0];
            if (value[1] >= 64 || (whole >> value[1]) == 0) {
                tell(repair::meta_length, time, at,
                     format("time signature %02XH %02XH dropped: its measure has no ticks", unsigned{value[0]},
                            unsigned{value[1]}));
                return;
            }
        }
        if (length == 2) {
            tell(repair::meta_length, time, at, "time signature of 2 bytes given the default 24 clocks and 8 32nds");
        } else if (length == 3) {
            tell(repair::meta_length, time, at, "time signature of 3 bytes given the default 8 32nds");
        } else if (length > 4) {
            tell(repair::meta_length, time, at, format("time signature of %u bytes cut to 4", length));
        }
        put_delta(time);
        const std::uint8_t head[3] = {meta_status, time_signature, 4};
        out_.insert(out_.end(), head, head + 3);
        out_.insert(out_.end(), value, value + 4);
    }

    // A text too long for its declared length runs into the events after
    // it: when they read only under running status carried across it, or
    // with a defect no mend of their own settles, the fewest bytes after it
    // (text characters) that leave the events after them with no defect at
    // all.  A song that carries running status across meta events does so
    // throughout, so there a data byte after a text is that, and no text is
    // lengthened.
    std::uint32_t text_left_out(std::size_t p, bool ascii) {
        if (clean_run(p, scan(true), 1) || carries_running_status() || mends_on_its_own(p)) {
            return 0;
        }
        // Whether the first k bytes end on a character boundary.
        std::array<bool, text_bytes_most + 1> whole{};
        whole[0] = true;
        for (std::uint32_t k = 1; k <= text_bytes_most; ++k) {
            const std::size_t b = p + k - 1;
            if (!inside_chunk(b)) {
                return 0;
            }
            const std::uint8_t c = bytes_[b];
            whole[k] = (whole[k - 1] && (ascii ? is_ascii_text(c) : is_text_byte(c))) ||
                       (!ascii && k >= 2 && whole[k - 2] && is_lead_byte(bytes_[b - 1]) && is_trail_byte(c));
            if (!whole[k]) {
                if (!ascii && whole[k - 1] && is_lead_byte(c)) {
                    continue;
                }
                return 0;
            }
            // Text up to the end is no text cut short: the event is.
            if (!inside_chunk(p + k)) {
                return 0;
            }
            if (clean_run(p + k, scan(true), events_ahead)) {
                return k;
            }
        }
        return 0;
    }

    bool inside_chunk(std::size_t p) const {
        return p < end_ && !(trusted_ && p >= declared_end_) && !track_header_at(p);
    }

    // Whether the event at `p` reads by a mend of its own (a real-time byte
    // dropped, a data byte masked, a status that cuts its message short, a
    // stray status dropped), the events after it with no defect: then it is
    // that event that is damaged, not the text before it.
    bool mends_on_its_own(std::size_t p) const {
        for (int n = 0;;) {
            if (p >= end_ || ++n > 4) {
                return false;
            }
            if ((bytes_[p++] & 0x80) == 0) {
                break;
            }
        }
        if (p >= end_) {
            return false;
        }
        scan_state state = scan(true);
        const std::uint8_t status = bytes_[p++];
        if (status < 0x80 || status == meta_status || status == exclusive_status || status == f7_packet_status) {
            return false;
        }
        if (!is_channel_status(status)) {
            const int wanted = stray_data_count(status);
            for (int taken = 0; taken < wanted && p < end_ && bytes_[p] < 0x80; ++taken) {
                ++p;
            }
            return clean_run(p, state, events_ahead);
        }
        state.channel_status = status;
        state.after_system = false;
        for (int i = 0; i < data_byte_count(status);) {
            if (p >= end_) {
                return false;
            }
            const std::uint8_t b = bytes_[p];
            if (b >= 0xF8 && b != meta_status) {
                ++p;
                continue;
            }
            if (b >= 0x80 && (b <= exclusive_status || b == meta_status) && fits_as_status(p, state)) {
                return true;
            }
            ++i;
            ++p;
        }
        return clean_run(p, state, events_ahead);
    }

    bool carries_running_status() {
        if (!carries_running_status_) {
            carries_running_status_ = find_carried_running_status();
        }
        return *carries_running_status_;
    }

    // One look over the tracks for a data byte right after a meta event
    // that is no text, after an exclusive, or after a text whose declared
    // end no text could go on from.  A track is read until the first place
    // its framing is in doubt (a defect, or a data byte after a text that
    // may run on): what follows there proves nothing.
    bool find_carried_running_status() {
        std::size_t p = first_chunk_;
        std::uint32_t events = 0;
        for (std::uint16_t t = 0; t < track_count_; ++t) {
            const std::size_t chunk = next_track_chunk(p);
            if (chunk == none) {
                return false;
            }
            std::size_t q = chunk + 8;
            std::uint8_t channel = 0;
            // The last event's status and type, when it was a meta event
            // or an exclusive.
            std::uint8_t system = 0;
            std::uint8_t type = 0;
            bool ascii = false;
            for (;;) {
                if (++events == events_between_polls) {
                    events = 0;
                    diag_.poll();
                }
                if (q >= end_ || track_header_at(q)) {
                    break;
                }
                const std::size_t start = q;
                q = past_varlen(q);
                if (q >= end_) {
                    break;
                }
                std::uint8_t status = bytes_[q];
                if (status < 0x80) {
                    if (channel == 0) {
                        break;
                    }
                    if (system != 0) {
                        if (system != meta_status || !is_text_type(type) || !text_may_go_on(start, ascii)) {
                            return true;
                        }
                        break;
                    }
                    status = channel;
                } else {
                    ++q;
                }
                if (is_channel_status(status)) {
                    int i = 0;
                    while (i < data_byte_count(status) && q < end_ && bytes_[q] < 0x80) {
                        ++i;
                        ++q;
                    }
                    if (i < data_byte_count(status)) {
                        break;
                    }
                    channel = status;
                    system = 0;
                    continue;
                }
                if (status == meta_status) {
                    if (q >= end_ || bytes_[q] >= 0x80) {
                        break;
                    }
                    type = bytes_[q++];
                } else if (status == exclusive_status || status == f7_packet_status) {
                    type = 0;
                } else {
                    break;
                }
                std::uint32_t length = 0;
                const std::size_t data = past_varlen(q, &length);
                if (data >= end_ || length > end_ - data || (status == meta_status && type == end_of_track)) {
                    break;
                }
                ascii = is_text_type(type) && is_ascii(data, length);
                q = data + length;
                system = status;
            }
            // The next chunk stands where the reading stopped, at the
            // declared end, or else where the next "MTrk" does; never
            // before the bytes read, so that no byte is read twice.
            const std::uint64_t declared_end = std::uint64_t{chunk} + 8 + big_endian_32(bytes_ + chunk + 4);
            p = std::min(q, end_);
            if (!track_header_at(p) && declared_end >= p && declared_end <= end_ &&
                (declared_end == end_ || chunk_header_at(static_cast<std::size_t>(declared_end)))) {
                p = static_cast<std::size_t>(declared_end);
                continue;
            }
            while (p < end_ && !track_header_at(p)) {
                ++p;
            }
        }
        return false;
    }

    // The end of the variable-length number at `p` (of at most 4 bytes),
    // its value in `value`; the input's end when it runs out or runs long.
    std::size_t past_varlen(std::size_t p, std::uint32_t* value = nullptr) const {
        std::uint32_t v = 0;
        for (int n = 0; n < 4 && p < end_; ++n) {
            const std::uint8_t b = bytes_[p++];
            v = (v << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) {
                if (value != nullptr) {
                    *value = v;
                }
                return p;
            }
        }
        return end_;
    }

    // Whether a text could go on at `p`: a character of its kind begins
    // there.
    bool text_may_go_on(std::size_t p, bool ascii) const {
        if (p >= end_) {
            return false;
        }
        if (ascii) {
            return is_ascii_text(bytes_[p]);
        }
        return is_text_byte(bytes_[p]) || (is_lead_byte(bytes_[p]) && p + 1 < end_ && is_trail_byte(bytes_[p + 1]));
    }

    bool is_ascii(std::size_t data, std::size_t length) const {
        return std::all_of(bytes_ + data, bytes_ + data + length, [](std::uint8_t b) { return b < 0x80; });
    }

    // After an end-of-track at `p`: where the next chunk is looked for,
    // none when the track goes on.  Only events the declared length still
    // holds go on (the strict reader's own case); bytes that decode as
    // none, a player never reaches: padding, when the declared end is
    // trusted.
    std::size_t chunk_after_end_of_track(std::size_t p) const {
        if (p >= declared_end_ || p >= end_ || is_mtrk(p) || declared_end_ > end_) {
            return p;
        }
        if (clean_run(p, scan(true), events_ahead)) {
            return none;
        }
        return trusted_ ? static_cast<std::size_t>(declared_end_) : p;
    }

    // ---- The look ahead: events decoded with no defect, bounded.

    scan_state scan(bool strict = false) const { return scan_state{channel_status_, strict, after_system_, false}; }

    // The end of the event at `p` when it is whole and has no defect; none
    // else.  A data byte under the track's running status is no defect,
    // even after a meta event: it is mended as a player takes it.
    std::size_t clean_event(std::size_t p, scan_state& state, bool with_delta) const {
        if (with_delta) {
            int n = 0;
            for (;;) {
                if (p >= end_ || ++n > 4) {
                    return none;
                }
                if ((bytes_[p++] & 0x80) == 0) {
                    break;
                }
            }
        }
        if (p >= end_) {
            return none;
        }
        std::uint8_t status = bytes_[p];
        if (status < 0x80) {
            if (state.channel_status == 0) {
                return none;
            }
            if (state.strict && state.after_system) {
                return none;
            }
            status = state.channel_status;
        } else {
            ++p;
        }
        state.after_system = !is_channel_status(status);
        if (is_channel_status(status)) {
            for (int i = 0; i < data_byte_count(status); ++i) {
                if (p >= end_ || bytes_[p] >= 0x80) {
                    return none;
                }
                ++p;
            }
            state.channel_status = status;
            return p;
        }
        std::uint8_t type = 0;
        if (status == meta_status) {
            if (p >= end_ || bytes_[p] >= 0x80) {
                return none;
            }
            type = bytes_[p++];
        } else if (status != exclusive_status && status != f7_packet_status) {
            return none;
        }
        std::uint32_t length = 0;
        int n = 0;
        for (;;) {
            if (p >= end_ || ++n > 4) {
                return none;
            }
            const std::uint8_t b = bytes_[p++];
            length = (length << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) {
                break;
            }
        }
        if (length > end_ - p) {
            return none;
        }
        state.end_of_track = status == meta_status && type == end_of_track;
        return p + length;
    }

    // Whether `count` events from `p` decode with no defect, or fewer up to
    // an end-of-track, the chunk's declared end, the next "MTrk" or the
    // input's end (not where it starts, unless `stop_at_start`).
    bool clean_run(std::size_t p, scan_state state, int count, bool stop_at_start = true) const {
        for (int i = 0; i < count; ++i) {
            if ((i != 0 || stop_at_start) && (p >= end_ || p == declared_end_ || track_header_at(p))) {
                return true;
            }
            p = clean_event(p, state, true);
            if (p == none) {
                return false;
            }
            if (state.end_of_track) {
                return true;
            }
        }
        return true;
    }

    // Whether the status byte at `p`, in a message's data, begins a whole
    // event that the events after it follow with no defect.
    bool fits_as_status(std::size_t p) const { return fits_as_status(p, scan()); }
    bool fits_as_status(std::size_t p, scan_state state) const {
        const std::size_t next = clean_event(p, state, false);
        return next != none && (state.end_of_track || clean_run(next, state, events_ahead));
    }

    // ---- The track's end.

    // `events_end`: the end of the last whole event; `at`: the
    // end-of-track's status byte, the first byte of the event cut, or the
    // end; `resume`: where the next chunk is looked for (for a cut event,
    // where it was cut).
    std::size_t finish(track_end how, std::size_t events_end, std::size_t at, std::size_t resume) {
        const std::size_t read = events_end - data_;
        if (how == track_end::cut_event) {
            const char* const whose = resume == end_ ? "file" : "chunk";
            if (resume == at) {
                tell(repair::cut_short, tick_, at,
                     format("the %s ends inside the track: the track ended there", whose));
            } else {
                tell(repair::cut_short, tick_, at,
                     format("the %s ends inside an event: its %llu bytes dropped, the track ended", whose,
                            wide(resume - at)));
            }
        } else if (how == track_end::input_end) {
            tell(repair::cut_short, tick_, at, "the file ends inside the track: the track ended there");
        } else if (read != declared_ && !(how == track_end::meta_cut && events_end == end_)) {
            if (resume > events_end) {
                tell(repair::chunk_length, tick_, chunk_ + 4,
                     format("chunk length %u declared, %llu read by its events, the %llu bytes after its "
                            "end-of-track dropped",
                            declared_, wide(read), wide(resume - events_end)));
            } else {
                tell(repair::chunk_length, tick_, chunk_ + 4,
                     format("chunk length %u declared, %llu read by its events", declared_, wide(read)));
            }
        }
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            for (std::uint8_t key = 0; key < 128; ++key) {
                if (((sounding_[channel][key >> 6] >> (key & 63)) & 1) == 0) {
                    continue;
                }
                tell(repair::sounding_notes, tick_, at,
                     format("note %02XH of channel %u released at the end of the track", unsigned{key},
                            unsigned{channel} + 1));
                put_delta(tick_);
                const std::uint8_t off[3] = {static_cast<std::uint8_t>(note_off | channel), key, release_velocity};
                out_.insert(out_.end(), off, off + 3);
            }
        }
        if (repairs_ == 0 && !rewrite_) {
            out_.resize(out_chunk_);
            append(chunk_, resume);
            return resume;
        }
        put_delta(tick_);
        const std::uint8_t eot[3] = {meta_status, end_of_track, 0};
        out_.insert(out_.end(), eot, eot + 3);
        put_big_endian_32(out_.data() + out_chunk_ + 4, static_cast<std::uint32_t>(out_.size() - out_chunk_ - 8));
        return resume;
    }

    // ---- Writing.

    void append(std::size_t from, std::size_t to) {
        if (from < to) {
            out_.insert(out_.end(), bytes_ + from, bytes_ + to);
        }
    }
    void put_varlen(std::uint32_t value) {
        std::uint8_t room[5];
        std::uint8_t* const end = byte_writer::put_varlen(room, value);
        out_.insert(out_.end(), room, end);
    }
    void put_delta(std::uint32_t time) {
        put_varlen(time - written_);
        written_ = time;
    }

    // ---- Telling.

    void tell(repair kind, std::uint32_t tick, std::size_t offset, const std::string& what) {
        const std::string line =
            format("   warning: repaired %s: track %u, tick %u, byte offset %llu: %s.\n",
                   std::string(name_of(kind)).c_str(), unsigned{track_}, tick, wide(offset), what.c_str());
        warn<defect::repaired>(diag_, line.c_str());
        ++result_.counts[kind];
        ++repairs_;
    }
    void tell_header(repair kind, std::size_t offset, const std::string& what) {
        const std::string line = format("   warning: repaired %s: byte offset %llu: %s.\n",
                                        std::string(name_of(kind)).c_str(), wide(offset), what.c_str());
        warn<defect::repaired>(diag_, line.c_str());
        ++result_.counts[kind];
    }

    template <defect Kind, class... Args>
    [[noreturn]] static void fail_located(std::uint16_t track, std::size_t offset, Args... args) {
        try {
            fail<Kind>(args...);
        } catch (run_failure& failure) {
            failure.where = format("track %d, byte offset %llu", int{track}, wide(offset));
            throw;
        }
    }

    std::span<const std::uint8_t> song_;
    const std::uint8_t* bytes_;
    diagnostics& diag_;
    repaired_song& result_;
    std::vector<std::uint8_t>& out_;
    std::size_t end_ = 0;
    std::size_t first_chunk_ = 0;
    std::uint16_t track_count_ = 0;
    // Whether the song carries running status across a meta event or an
    // exclusive where nothing else reads; looked for when a text needs it.
    std::optional<bool> carries_running_status_;

    // The division the time signatures are measured by (0: none they can
    // be); an SMPTE division mended, its frames and the tempo put first.
    std::uint16_t measure_division_ = 0;
    std::uint32_t smpte_frames_ = 0;
    std::uint32_t smpte_tempo_ = 0;
    std::uint32_t tempos_dropped_ = 0;

    // The track under way.
    std::uint16_t track_ = 0;
    std::size_t chunk_ = 0;
    std::size_t data_ = 0;
    std::uint32_t declared_ = 0;
    std::uint64_t declared_end_ = 0;
    // The declared end is the input's, or a chunk header stands there.
    bool trusted_ = false;
    std::uint32_t tick_ = 0;
    std::uint32_t written_ = 0;
    std::uint8_t channel_status_ = 0;
    std::uint8_t last_system_ = 0;
    bool after_system_ = false;
    bool seen_system_ = false;
    // A bit a key, by channel.
    std::array<std::array<std::uint64_t, 2>, 16> sounding_{};
    std::uint32_t repairs_ = 0;
    bool rewrite_ = false;
    std::size_t out_chunk_ = 0;
};

}  // namespace

repaired_song repair_song(std::span<const std::uint8_t> song, diagnostics& diag) {
    repaired_song result;
    if (song.empty()) {
        return result;
    }
    song_mender(song, diag, result).mend();
    return result;
}

bool holds_a_header(std::span<const std::uint8_t> start) {
    const std::size_t last = std::min(start.size(), leading_bytes_most);
    for (std::size_t at = 0; at < last; ++at) {
        if (tag_at(start, at, "MThd")) {
            return true;
        }
    }
    return false;
}

}  // namespace smf
