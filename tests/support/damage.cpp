/*
 * Generates small clean songs and plants one chosen defect in a song, reporting what was changed
 * and where. A song is parsed strictly into chunks and events, the event list or a header field is
 * altered, and the result is encoded again, with flags on the events telling the encoder which
 * status or delta time to leave out. A separate strict decoder rejects places where a damaged byte
 * could be read as something else. The random draws come from one generator in a fixed order, so
 * an added or moved draw changes what follows for the same seed.
 */
#include "support/damage.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kt {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added; a value without a case gives "?".
std::string_view name_of(damage_kind kind) {
    switch (kind) {
        case damage_kind::running_status: return "running_status";
        case damage_kind::data_byte: return "data_byte";
        case damage_kind::interrupted_message: return "interrupted_message";
        case damage_kind::short_time_signature: return "short_time_signature";
        case damage_kind::short_text: return "short_text";
        case damage_kind::chunk_too_short: return "chunk_too_short";
        case damage_kind::chunk_too_long: return "chunk_too_long";
        case damage_kind::cut_short: return "cut_short";
        case damage_kind::missing_tracks: return "missing_tracks";
        case damage_kind::leading_junk: return "leading_junk";
        case damage_kind::stray_system_byte: return "stray_system_byte";
        case damage_kind::smpte_division: return "smpte_division";
        case damage_kind::missing_note_off: return "missing_note_off";
    }
    return "?";
}

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw value in failure messages.
void PrintTo(damage_kind kind, std::ostream* out) { *out << name_of(kind); }

namespace {

std::uint8_t u8(std::uint64_t value) { return static_cast<std::uint8_t>(value & 0xFFu); }

// One event of a parsed track: its delta time and its bytes with the status
// written out, and how the encoder is to write it.
struct event {
    // The encoder writes this value and ignores tick, so code that moves an event in time must
    // change the delta and then bring the ticks up to date with retime.
    std::uint32_t delta = 0;
    std::uint32_t tick = 0;
    // Holds at least the status. For a meta event the type and length bytes follow, then the data,
    // so a 4/4 time signature is FF 58 04 04 02 18 08 and its length is at index 2. An exclusive
    // has its length at index 1.
    bytes body;
    // The clean file left its status out (running status).
    bool running = false;
    // Damage: the status is left out even where no running status holds,
    // or the delta time is.
    bool omit_status = false;
    bool no_delta = false;

    std::uint8_t status() const { return body[0]; }
    bool is_channel() const { return body[0] < 0xF0; }
    bool is_meta_or_exclusive() const { return body[0] == 0xF0 || body[0] == 0xF7 || body[0] == 0xFF; }
    // The type is looked at only after FF has matched, so a stray system event with a one-byte
    // body is not read past its end.
    bool is_end_of_track() const { return body[0] == 0xFF && body[1] == 0x2F; }
    bool is_note_off() const {
        const int kind = body[0] & 0xF0;
        // A note-on with velocity 0 closes a note, as MIDI defines it, and is therefore kept out
        // of is_note_on.
        return kind == 0x80 || (kind == 0x90 && body[2] == 0);
    }
    bool is_note_on() const { return (body[0] & 0xF0) == 0x90 && body[2] != 0; }
    bool is_note() const { return is_note_off() || is_note_on(); }
    // Channel and key of a note event.
    int key() const { return (body[0] & 0x0F) << 8 | body[1]; }
};

// is_track decides which member is written: the events are encoded afresh for a track, and data is
// copied for another chunk.
struct chunk {
    std::string tag;
    bytes data;  // as read; a track's events are in `events` instead
    bool is_track = false;
    std::vector<event> events;
    std::optional<std::uint32_t> length;  // a length field other than the data's
};

struct parsed_song {
    std::uint16_t format = 1;
    // The count claimed by the header, not the number of track chunks held; the missing_tracks
    // damage raises it without adding a chunk.
    std::uint16_t tracks = 0;
    std::uint16_t division = 480;
    bytes header_surplus;
    std::vector<chunk> chunks;
    bytes trailing;
};

// Reads a big-endian number of up to four bytes and checks the bounds first, so a truncated field
// throws instead of reading past the end.
std::uint32_t be(const bytes& b, std::size_t at, int width) {
    if (at + static_cast<std::size_t>(width) > b.size()) throw std::runtime_error("damage: the song ends early");
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Moves `at` past the number it reads. Each byte adds seven bits and bit 7 means more follow: 83
// 60 gives 3 * 128 + 96 = 480. A fourth byte that still has bit 7 set ends in an exception.
std::uint32_t read_varlen(const bytes& b, std::size_t& at, std::size_t end) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) throw std::runtime_error("damage: a delta time or length runs out");
        const std::uint8_t c = b[at++];
        v = v << 7 | (c & 0x7Fu);
        if (c < 0x80) return v;
    }
    throw std::runtime_error("damage: a variable-length number of more than 4 bytes");
}

// Meaningful for channel statuses, 80H to EFH; the channel is masked away, so C9 is treated as C0
// and takes one data byte.
int data_bytes_of(std::uint8_t status) {
    const int kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Turns track data into events with the status restored in each body. Running status is kept
// across meta events and exclusives here, more leniently than encode, which writes the status out
// again after them.
std::vector<event> parse_events(const bytes& b, std::size_t at, std::size_t end) {
    std::vector<event> events;
    std::uint8_t running = 0;
    std::uint32_t tick = 0;
    while (at < end) {
        event e;
        e.delta = read_varlen(b, at, end);
        tick += e.delta;
        e.tick = tick;
        if (at >= end) throw std::runtime_error("damage: an event runs out");
        std::uint8_t status = b[at];
        // A byte below 80H is already the first data byte, so `at` stays on it and the loop below
        // reads it as such.
        if (status < 0x80) {
            if (running == 0) throw std::runtime_error("damage: running status with no status before");
            status = running;
            e.running = true;
        } else {
            ++at;
        }
        e.body.push_back(status);
        if (status < 0xF0) {
            running = status;
            for (int i = 0; i < data_bytes_of(status); ++i) {
                if (at >= end || b[at] >= 0x80) throw std::runtime_error("damage: a bad channel message");
                e.body.push_back(b[at++]);
            }
        } else if (status == 0xF0 || status == 0xF7 || status == 0xFF) {
            // The copy starts before the meta type and the length, since later cases test and
            // change those bytes inside the body.
            const std::size_t from = at;
            if (status == 0xFF) ++at;
            const std::uint32_t length = read_varlen(b, at, end);
            if (at + length > end) throw std::runtime_error("damage: a data block runs out");
            at += length;
            e.body.insert(e.body.end(), b.begin() + static_cast<std::ptrdiff_t>(from),
                          b.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            throw std::runtime_error("damage: a system status in a track");
        }
        events.push_back(std::move(e));
        // Reading stops at the end-of-track even if the chunk goes on; bytes behind it are not
        // kept, and the caller still advances by the chunk's length.
        if (events.back().is_end_of_track()) break;
    }
    return events;
}

// Accepts a song only if its structure can be followed to the end and throws otherwise, so that
// damage starts from a known state. Chunks that are not tracks are kept in place.
parsed_song parse(const bytes& b) {
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") {
        throw std::runtime_error("damage: the clean song must begin with MThd");
    }
    parsed_song s;
    const std::uint32_t header_length = be(b, 4, 4);
    if (header_length < 6) throw std::runtime_error("damage: a short header");
    s.format = static_cast<std::uint16_t>(be(b, 8, 2));
    s.tracks = static_cast<std::uint16_t>(be(b, 10, 2));
    s.division = static_cast<std::uint16_t>(be(b, 12, 2));
    // Header bytes beyond the usual six are kept to be written back; a header length of 6 makes
    // this range empty.
    s.header_surplus.assign(b.begin() + 14, b.begin() + static_cast<std::ptrdiff_t>(8 + header_length));
    std::size_t at = 8 + header_length;
    int tracks_seen = 0;
    // Only MTrk chunks count towards the header's number. Once that many have been read, whatever
    // is left becomes trailing data, even if it looks like another chunk.
    while (at + 8 <= b.size() && tracks_seen < s.tracks) {
        chunk c;
        c.tag.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint32_t length = be(b, at + 4, 4);
        const std::size_t start = at + 8;
        if (start + length > b.size()) throw std::runtime_error("damage: a chunk runs out");
        c.is_track = c.tag == "MTrk";
        if (c.is_track) {
            ++tracks_seen;
            c.events = parse_events(b, start, start + length);
            // Later cases rely on this: they use events.back() and the event after a chosen one,
            // which exists because the closing end-of-track is never a note or other channel
            // message.
            if (c.events.empty() || !c.events.back().is_end_of_track()) {
                throw std::runtime_error("damage: a track without its end-of-track");
            }
        } else {
            c.data.assign(b.begin() + static_cast<std::ptrdiff_t>(start),
                          b.begin() + static_cast<std::ptrdiff_t>(start + length));
        }
        s.chunks.push_back(std::move(c));
        at = start + length;
    }
    s.trailing.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    return s;
}

void put_varlen(bytes& out, std::uint32_t value) {
    const bytes v = varlen(value);
    out.insert(out.end(), v.begin(), v.end());
}

// Writes the highest byte first. For 480 in two bytes the shifts are 8 and 0, giving 01 E0.
void put_be(bytes& out, std::uint32_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(u8(value >> shift));
}

// The events as a chunk's data: a status is left out where the clean file
// left it out and it still holds as the strict reading holds it (a meta
// event or an exclusive ends it), and where the damage leaves it out.
// `offsets` gets where each event begins, and where its status would stand.
bytes encode(const std::vector<event>& events, std::vector<std::size_t>* offsets = nullptr,
             std::vector<std::size_t>* status_offsets = nullptr) {
    bytes out;
    std::uint8_t running = 0;
    for (const event& e : events) {
        // Both offsets are taken before the bytes they describe are written. They differ by the
        // length of the delta time, or are equal when that is left out.
        if (offsets != nullptr) offsets->push_back(out.size());
        if (!e.no_delta) put_varlen(out, e.delta);
        if (status_offsets != nullptr) status_offsets->push_back(out.size());
        const std::uint8_t status = e.status();
        // A forced omission needs no matching status in force, while an ordinary one does. After
        // 90 3C 64, a running event 90 3C 00 is written as 3C 00; with a meta event in between it
        // keeps its 90.
        const bool leave_out = e.is_channel() && (e.omit_status || (e.running && running == status));
        out.insert(out.end(), e.body.begin() + (leave_out ? 1 : 0), e.body.end());
        // The status counts as in force even when it was just left out, so further running events
        // can follow it.
        running = e.is_channel() ? status : 0;
    }
    return out;
}

// Puts the song back together from the parsed parts. Flags and overridden fields take effect here,
// so cases that set them need not touch bytes themselves.
bytes write(const parsed_song& s) {
    bytes out = as_bytes("MThd");
    put_be(out, static_cast<std::uint32_t>(6 + s.header_surplus.size()), 4);
    put_be(out, s.format, 2);
    put_be(out, s.tracks, 2);
    put_be(out, s.division, 2);
    out.insert(out.end(), s.header_surplus.begin(), s.header_surplus.end());
    for (const chunk& c : s.chunks) {
        const bytes data = c.is_track ? encode(c.events) : c.data;
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        // An overridden length changes this field alone; the data written after it stays complete.
        put_be(out, c.length.value_or(static_cast<std::uint32_t>(data.size())), 4);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.insert(out.end(), s.trailing.begin(), s.trailing.end());
    return out;
}

// Where each track chunk begins in the written song (its tag).
std::vector<std::size_t> track_offsets(const parsed_song& s) {
    std::vector<std::size_t> at;
    // The first chunk begins after 8 bytes of tag and length and 6 of header fields, plus any
    // surplus. The sizes added below are those of the real data, not of an overridden length
    // field.
    std::size_t offset = 14 + s.header_surplus.size();
    for (const chunk& c : s.chunks) {
        if (c.is_track) at.push_back(offset);
        offset += 8 + (c.is_track ? encode(c.events).size() : c.data.size());
    }
    return at;
}

// Translates a track's number among the tracks into its index among the chunks, which differ when
// another kind of chunk stands between them.
std::vector<std::size_t> track_indices(const parsed_song& s) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.chunks.size(); ++i) {
        if (s.chunks[i].is_track) at.push_back(i);
    }
    return at;
}

// Needed after delta times are changed or an event is inserted, because tick is a stored sum that
// does not follow by itself.
void retime(std::vector<event>& events) {
    std::uint32_t tick = 0;
    for (event& e : events) {
        tick += e.delta;
        e.tick = tick;
    }
}

// The list must not be empty, since the size is the divisor; callers test for that or know that an
// entry exists. The reference points into the list and lasts no longer than it.
template <class T>
const T& pick(const std::vector<T>& from, std::mt19937& random) {
    return from[random() % from.size()];
}

// Both ends are included: 1 and 3 give 1 + random % 3, so 1, 2 or 3. `high` must not be below
// `low`; with `high` one less, the divisor would be zero.
std::uint32_t between(std::mt19937& random, std::uint32_t low, std::uint32_t high) {
    return low + static_cast<std::uint32_t>(random() % (high - low + 1));
}

// A place in a track: the track's number among the tracks (from 0) and an
// event's index in it.
struct place {
    std::size_t track;
    std::size_t event;
};

// Whether the events from `at` decode with no defect the strict reading
// knows, as far as `events` of them or the chunk's end, an end-of-track
// ending the look; `running` is the channel status in force.  The oracle of
// "a status fits": it must find a defect wherever the repair would.
bool decodes_cleanly(const bytes& b, std::size_t at, std::size_t end, std::uint8_t running, int events) {
    for (int n = 0; n < events && at < end; ++n) {
        // Skips a delta time without computing its value. Only its form matters here: four bytes
        // at most, and not running into the chunk's end.
        for (int i = 0;; ++i) {
            if (i == 4 || at >= end) return false;
            if (b[at++] < 0x80) break;
        }
        if (at >= end) return false;
        std::uint8_t status = b[at];
        if (status < 0x80) {
            // Unlike in parse_events, a data byte with no status in force is an ordinary answer
            // here, not an exception, since the bytes tried are expected to fail often.
            if (running == 0) return false;
            status = running;
        } else {
            ++at;
        }
        if (status < 0xF0) {
            running = status;
            for (int i = 0; i < data_bytes_of(status); ++i) {
                if (at >= end || b[at++] >= 0x80) return false;
            }
            continue;
        }
        if (status != 0xF0 && status != 0xF7 && status != 0xFF) return false;
        // A meta event or exclusive cancels running status, so a data byte where the next status
        // belongs is found as a defect on the next round.
        running = 0;
        std::uint8_t type = 0;
        if (status == 0xFF) {
            if (at >= end || b[at] >= 0x80) return false;
            type = b[at++];
        }
        std::uint32_t length = 0;
        for (int i = 0;; ++i) {
            if (i == 4 || at >= end) return false;
            const std::uint8_t c = b[at++];
            length = length << 7 | (c & 0x7Fu);
            if (c < 0x80) break;
        }
        // Compared with the bytes left rather than by adding to `at`, so a large length cannot
        // push the sum past the end unnoticed.
        if (length > end - at) return false;
        // Tempo and time signature have fixed lengths of 3 and 4; another length shows that the
        // bytes were read out of step.
        if (status == 0xFF && ((type == 0x51 && length != 3) || (type == 0x58 && length != 4))) return false;
        at += length;
        if (status == 0xFF && type == 0x2F) return true;
    }
    // Running out of events to check, or meeting the chunk's end exactly between two events, also
    // counts as a reading without defect.
    return true;
}

// Whether a byte of 80H or above at `at`, where a data byte belongs, could
// be read as the status of a whole event that the events after it follow
// without a defect: then a repair would read it so, and it is no data byte
// written wrong.
bool status_fits(const bytes& b, std::size_t at, std::size_t end) {
    // Take 90 BC 64 0A 3C 00 00 FF 2F 00, where BC was 3C. Read as a status, BC takes 64 and 0A;
    // then 3C is a delta time and 00 a data byte under running status, but FF stands where the
    // second data byte belongs. So it does not fit, and BC can serve as a damaged data byte.
    const std::uint8_t status = b[at];
    if (status >= 0xF1 && status <= 0xF7) return false;
    if (status >= 0xF8 && status != 0xFF) return true;  // real time: dropped, not masked
    if (status < 0xF0) {
        std::size_t p = at + 1;
        for (int i = 0; i < data_bytes_of(status); ++i) {
            if (p >= end || b[p++] >= 0x80) return false;
        }
        // The candidate becomes the running status for the four events checked after it, as it
        // would if it were really read as a status.
        return decodes_cleanly(b, p, end, status, 4);
    }
    // F0 or FF: the block's length must fit, then the events after it.
    std::size_t p = at + 1;
    if (status == 0xFF) {
        if (p >= end || b[p] >= 0x80) return false;
        ++p;
    }
    std::uint32_t length = 0;
    for (int i = 0;; ++i) {
        if (i == 4 || p >= end) return false;
        const std::uint8_t c = b[p++];
        length = length << 7 | (c & 0x7Fu);
        if (c < 0x80) break;
    }
    if (length > end - p) return false;
    // A block leaves no running status, so the event after it must bring its own.
    return decodes_cleanly(b, p + length, end, 0, 4);
}

// Tracks are numbered from 1 in the text and from 0 in the code. The body is shown as it is at the
// time of the call, so cases that shorten or cut an event describe it before changing it.
std::string describe(const std::string& what, std::size_t track, const event& e) {
    return what + " in track " + std::to_string(track + 1) + " at tick " + std::to_string(e.tick) +
           " (" + hex(e.body) + ")";
}

}  // namespace

// Works on a parsed copy and leaves `clean` as it was. An empty result means that the song offers
// no suitable place for this kind, not that something failed. Most kinds leave the switch and
// share the writing and comparison at the end; those that set their own byte range return early.
std::optional<damage> damage_song(const bytes& clean, damage_kind kind, std::mt19937& random) {
    parsed_song s = parse(clean);
    const std::vector<std::size_t> tracks = track_indices(s);
    if (tracks.empty()) return std::nullopt;
    damage d;
    d.kind = kind;
    std::vector<place> places;
    // Replaces the list of candidate places with the events that satisfy the given test, over all
    // tracks. The test gets the whole event list and an index, so it can look at neighbours.
    const auto each_event = [&](auto&& wanted) {
        places.clear();
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const std::vector<event>& events = s.chunks[tracks[t]].events;
            for (std::size_t i = 0; i < events.size(); ++i) {
                if (wanted(events, i)) places.push_back({t, i});
            }
        }
    };
    // Records the place and its tick in the result and hands back the event list to be altered.
    // Cases whose effect reaches further widen the tick range afterwards.
    const auto chosen = [&](const place& p) -> std::vector<event>& {
        d.track = static_cast<int>(p.track + 1);
        d.event = p.event;
        std::vector<event>& events = s.chunks[tracks[p.track]].events;
        d.first_tick = d.last_tick = events[p.event].tick;
        return events;
    };
    // The channel status in force before event i, as a sequencer sees it.
    const auto last_channel_status = [](const std::vector<event>& events, std::size_t i) -> std::uint8_t {
        // Walks back from the event before i and passes over meta events and exclusives, so a
        // status counts as in force across them. Zero means that no channel message came before.
        while (i-- > 0) {
            if (events[i].is_channel()) return events[i].status();
        }
        return 0;
    };

    switch (kind) {
        case damage_kind::running_status: {
            // The omitted status must equal the last channel status, so that a reader which
            // carries running status across the meta event or exclusive still recovers the same
            // message.
            each_event([&](const std::vector<event>& ev, std::size_t i) {
                return i > 0 && ev[i].is_channel() && ev[i - 1].is_meta_or_exclusive() &&
                       last_channel_status(ev, i) == ev[i].status();
            });
            if (places.empty()) return std::nullopt;
            const place p = pick(places, random);
            event& e = chosen(p)[p.event];
            // Setting `running` would not do: encode clears the status in force after a meta event
            // or exclusive and would write the byte out.
            e.omit_status = true;
            d.what = describe("status left out after a meta event or exclusive", p.track, e);
            break;
        }
        case damage_kind::data_byte: {
            // Values whose byte with bit 7 would be F0, FF or real time stand
            // for other defects.
            each_event([&](const std::vector<event>& ev, std::size_t i) { return ev[i].is_channel(); });
            // The places are tried in random order instead of picking one, because whether a place
            // is usable shows only once the damaged track has been encoded.
            std::shuffle(places.begin(), places.end(), random);
            bool done = false;
            for (const place& p : places) {
                std::vector<event>& events = s.chunks[tracks[p.track]].events;
                const int data = data_bytes_of(events[p.event].status());
                const std::size_t index = 1 + random() % static_cast<std::uint32_t>(data);
                const std::uint8_t value = events[p.event].body[index];
                // Skips 70H, which would become F0, and 78H to 7FH, which would become F8 to FF.
                // The values 71H to 77H become F1 to F7, which status_fits does not accept as the
                // start of an event.
                if (value == 0x70 || value >= 0x78) continue;
                // The change is made on a copy, so a place that is turned down leaves the song's
                // own events untouched.
                std::vector<event> damaged = events;
                damaged[p.event].body[index] = static_cast<std::uint8_t>(value | 0x80);
                // With its status left out, a damaged first data byte would stand exactly where a
                // status belongs and be a different defect.
                damaged[p.event].running = false;
                std::vector<std::size_t> starts;
                std::vector<std::size_t> statuses;
                const bytes data_bytes = encode(damaged, &starts, &statuses);
                // As the status is written, data byte `index` stands that many bytes after the
                // status offset.
                if (status_fits(data_bytes, statuses[p.event] + index, data_bytes.size())) continue;
                events = std::move(damaged);
                chosen(p);
                d.what = describe(("data byte " + std::to_string(index) + " given bit 7"), p.track,
                                  events[p.event]);
                done = true;
                break;
            }
            if (!done) return std::nullopt;
            break;
        }
        // The next event loses its delta time, so it must have had a delta of 0 or later events
        // would move. For example, 00 90 3C 64 00 B0 07 64 with one byte cut becomes 00 90 3C B0
        // 07 64.
        case damage_kind::interrupted_message: {
            each_event([&](const std::vector<event>& ev, std::size_t i) {
                if (!ev[i].is_channel() || ev[i].is_note_off() || i + 1 >= ev.size()) return false;
                const event& next = ev[i + 1];
                return next.delta == 0 && next.status() != 0xF7;
            });
            if (places.empty()) return std::nullopt;
            const place p = pick(places, random);
            std::vector<event>& events = chosen(p);
            event& cut = events[p.event];
            d.what = describe("message cut short by the next event's status", p.track, cut);
            const auto data = static_cast<std::uint32_t>(data_bytes_of(cut.status()));
            // Removes one data byte up to all of them. The status at index 0 always remains.
            cut.body.resize(cut.body.size() - between(random, 1, data));
            // The cut message must show its status; if it were left out and all data bytes were
            // cut, nothing but a delta time would be written.
            cut.running = false;
            events[p.event + 1].no_delta = true;
            // The next event's status byte is what marks the interruption. Without it, its data
            // bytes would simply complete the cut message.
            events[p.event + 1].running = false;
            break;
        }
        case damage_kind::short_time_signature: {
            each_event([&](const std::vector<event>& ev, std::size_t i) {
                return ev[i].body.size() == 7 && ev[i].body[0] == 0xFF && ev[i].body[1] == 0x58 && ev[i].body[2] == 4;
            });
            if (places.empty()) return std::nullopt;
            const place p = pick(places, random);
            event& e = chosen(p)[p.event];
            d.what = describe("time signature of 2 bytes", p.track, e);
            // Keeps the numerator and denominator and drops the other two bytes, so FF 58 04 04 02
            // 18 08 becomes FF 58 02 04 02. The list copies the old bytes before the assignment
            // replaces the body.
            e.body = {0xFF, 0x58, 0x02, e.body[3], e.body[4]};
            break;
        }
        case damage_kind::short_text: {
            // A text of printable bytes with an event after it whose delta
            // time is one byte: any shorter text leaves a data byte where a
            // status belongs after a meta event, so the true length is the
            // one that makes the track read.
            each_event([&](const std::vector<event>& ev, std::size_t i) {
                // The length must be a single nonzero byte, so that the text begins at index 3 and
                // the length can be lowered in place.
                const bytes& b = ev[i].body;
                if (b[0] != 0xFF || b[1] < 0x01 || b[1] > 0x0F || b.size() < 4 || b[2] >= 0x80 || b[2] == 0) {
                    return false;
                }
                if (i + 1 >= ev.size() || ev[i + 1].delta >= 0x80 || ev[i + 1].no_delta) return false;
                return std::all_of(b.begin() + 3, b.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
            });
            if (places.empty()) return std::nullopt;
            const place p = pick(places, random);
            event& e = chosen(p)[p.event];
            const std::uint32_t length = e.body[2];
            const std::uint32_t fewer = between(random, 1, std::min<std::uint32_t>(length, 64));
            d.what = describe("text declaring " + std::to_string(fewer) + " bytes fewer than it holds",
                              p.track, e);
            // The text bytes all stay. If "Intro" declares 3 instead of 5, the leftover r is taken
            // as a delta time and o then stands where a status belongs.
            e.body[2] = u8(length - fewer);
            break;
        }
        case damage_kind::chunk_too_short:
        case damage_kind::chunk_too_long: {
            const std::size_t t = random() % tracks.size();
            chunk& c = s.chunks[tracks[t]];
            // Measured by encoding the events, because the parsed length of the clean chunk is not
            // kept.
            const auto size = static_cast<std::uint32_t>(encode(c.events).size());
            const bool shorter = kind == damage_kind::chunk_too_short;
            // With a size of 1 the range below would be 1 to 0, which between cannot handle.
            if (shorter && size < 2) return std::nullopt;
            // A short length stays between 1 and size - 1, and a long one adds 1 to 600. The tick
            // range set below covers the whole track, because the wrong length belongs to no
            // single event.
            c.length = shorter ? size - between(random, 1, size - 1) : size + between(random, 1, 600);
            d.track = static_cast<int>(t + 1);
            d.first_tick = 0;
            d.last_tick = c.events.back().tick;
            d.what = "track " + std::to_string(t + 1) + " chunk of " + std::to_string(size) + " bytes declared as " +
                     std::to_string(*c.length);
            break;
        }
        case damage_kind::cut_short: {
            const std::size_t t = tracks.size() - 1;
            // The last track has to be the end of the file; otherwise cutting the file would also
            // remove other chunks or trailing bytes.
            if (tracks.back() != s.chunks.size() - 1 || !s.trailing.empty()) return std::nullopt;
            std::vector<event>& events = s.chunks[tracks[t]].events;
            std::vector<std::size_t> starts;
            const bytes data = encode(events, &starts);
            // The end of the data serves as the start of an event after the last, so each real
            // event has an upper bound.
            starts.push_back(data.size());
            std::vector<std::size_t> inside;
            for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
                // An event needs two bytes for a cut to fall strictly inside it. One from offset 4
                // to 8 can be cut at 5, 6 or 7. The end-of-track alone takes four bytes or more,
                // so the list is never empty.
                if (starts[i + 1] - starts[i] >= 2) inside.push_back(i);
            }
            const std::size_t i = pick(inside, random);
            const std::size_t cut = between(random, static_cast<std::uint32_t>(starts[i] + 1),
                                            static_cast<std::uint32_t>(starts[i + 1] - 1));
            d.track = static_cast<int>(t + 1);
            d.event = i;
            // The range starts at the event before, since the cut may fall within the delta time
            // and leave the tick of the broken event unknown.
            d.first_tick = i > 0 ? events[i - 1].tick : 0;
            d.last_tick = events[i].tick;
            const std::size_t chunk_start = track_offsets(s).back() + 8;
            // The song is written whole and then shortened, so the chunk's length field still
            // gives the full size.
            d.song = write(s);
            d.song.resize(chunk_start + cut);
            d.what = describe(("file cut " + std::to_string(cut - starts[i]) + " bytes into an event"), t,
                              events[i]);
            // The removed bytes are no longer there to mark, so the range is empty and stands at
            // the new end of the file.
            d.first_byte = d.song.size();
            d.end_byte = d.song.size();
            return d;
        }
        case damage_kind::missing_tracks: {
            const std::uint32_t more = between(random, 1, 3);
            // The track count is a 16-bit field; a larger sum would wrap around to a small number.
            if (s.tracks + more > 0xFFFF) return std::nullopt;
            s.tracks = static_cast<std::uint16_t>(s.tracks + more);
            d.what = "header counting " + std::to_string(more) + " track chunks more than there are";
            break;
        }
        case damage_kind::leading_junk: {
            bytes junk;
            // Draws length and contents anew until the junk holds no MThd, does not begin with
            // RIFF and does not end in the first letters of MThd. Otherwise a reader could find a
            // song start or a container inside it.
            for (;;) {
                std::uint32_t n = between(random, 1, 300);
                if (n == 128) ++n;
                junk.resize(n);
                for (std::uint8_t& b : junk) b = u8(random());
                const bytes head = as_bytes("MThd");
                const bool has_header = std::search(junk.begin(), junk.end(), head.begin(), head.end()) != junk.end();
                const bool riff = n >= 4 && junk[0] == 'R' && junk[1] == 'I' && junk[2] == 'F' && junk[3] == 'F';
                // A song can only begin "MThd", so junk ending in a part of
                // it would be read with the song's first bytes.
                const bool part = junk.back() == 'M' || (n >= 2 && junk[n - 2] == 'M' && junk[n - 1] == 'T') ||
                                  (n >= 3 && junk[n - 3] == 'M' && junk[n - 2] == 'T' && junk[n - 1] == 'h');
                if (!has_header && !riff && !part) break;
            }
            // The song itself is written unchanged behind the junk, so the byte range is just the
            // junk and no comparison is needed.
            d.song = junk;
            const bytes song = write(s);
            d.song.insert(d.song.end(), song.begin(), song.end());
            d.first_byte = 0;
            d.end_byte = junk.size();
            d.what = std::to_string(junk.size()) + " junk bytes before MThd";
            return d;
        }
        case damage_kind::stray_system_byte: {
            each_event([&](const std::vector<event>& ev, std::size_t i) { return !ev[i].no_delta; });
            // A freshly parsed event still has its delta time and each track has at least its
            // end-of-track, so there is always a place to pick.
            const place p = pick(places, random);
            std::vector<event>& events = chosen(p);
            event stray;
            stray.body = {random() % 2 == 0 ? std::uint8_t{0xF8} : std::uint8_t{0xF4}};
            // The event's delta is split between the stray byte and the event, so nothing moves in
            // time: a delta of 120 may become 50 before the stray and 70 after it.
            stray.delta = between(random, 0, events[p.event].delta);
            events[p.event].delta -= stray.delta;
            events[p.event].running = false;
            // Described before the insertion, because afterwards the same index, also kept in
            // d.event, refers to the stray byte.
            d.what = describe(("stray " + hex(stray.body) + " before an event"), p.track, events[p.event]);
            events.insert(events.begin() + static_cast<std::ptrdiff_t>(p.event), stray);
            retime(events);
            break;
        }
        case damage_kind::smpte_division: {
            // Bit 15 marks a division that is already in SMPTE form, so there are no ticks per
            // quarter to convert.
            if ((s.division & 0x8000) != 0) return std::nullopt;
            std::vector<std::uint32_t> tempos;
            for (const std::size_t c : tracks) {
                for (const event& e : s.chunks[c].events) {
                    if (e.body[0] == 0xFF && e.body[1] == 0x51 && e.body.size() == 6) {
                        // Joins the three data bytes, highest first: 07 A1 20 gives 500000
                        // microseconds per quarter note.
                        tempos.push_back(static_cast<std::uint32_t>(e.body[3] << 16 | e.body[4] << 8 | e.body[5]));
                    }
                }
            }
            // Without a tempo event the standard's default of 120 quarter notes a minute applies.
            const std::uint64_t tempo = tempos.empty() ? 500000 : tempos[0];
            for (const std::uint32_t t : tempos) {
                // SMPTE ticks have a fixed length in seconds, so one factor for all delta times
                // cannot reproduce a song whose tempo changes.
                if (t != tempo) return std::nullopt;
            }
            // A tick of the song lasts tempo / (division * 10^6) s; a tick of
            // the new song factor / (frames * ticks_per_frame) s, frames
            // 29.97 being 30000/1001.
            struct choice {
                int frames;
                int ticks_per_frame;
                std::uint32_t factor;
            };
            std::vector<choice> choices;
            const std::uint64_t division = s.division;
            for (const int frames : {24, 25, 29, 30}) {
                for (std::uint64_t t = 1; t <= 255; ++t) {
                    for (std::uint64_t m = 1; m <= 8; ++m) {
                        // Compared as integer products to avoid rounding. With division 480 and
                        // tempo 500000, 24 frames and 40 ticks a frame give 500000 * 24 * 40 =
                        // 480000000 = 1 * 480 * 1000000, so factor 1 fits.
                        const bool same = frames == 29 ? tempo * 30000 * t == m * 1001 * division * 1000000
                                                       : tempo * static_cast<std::uint64_t>(frames) * t ==
                                                             m * division * 1000000;
                        if (same) choices.push_back({frames, static_cast<int>(t), static_cast<std::uint32_t>(m)});
                    }
                }
            }
            if (choices.empty()) return std::nullopt;
            const choice c = pick(choices, random);
            for (const std::size_t i : tracks) {
                for (event& e : s.chunks[i].events) {
                    // All tracks are scaled by the same factor; leaving one out would shift it
                    // against the others.
                    e.delta *= c.factor;
                }
                retime(s.chunks[i].events);
            }
            // The high byte is the negative frame rate in two's complement and the low byte the
            // ticks per frame: 24 frames with 40 ticks give E8 28.
            s.division = static_cast<std::uint16_t>((0x100 - c.frames) << 8 | c.ticks_per_frame);
            d.tick_factor = c.factor;
            d.frames = c.frames;
            d.ticks_per_frame = c.ticks_per_frame;
            // Names the division field alone. The general comparison at the end would also take in
            // the scaled delta times, which are not the defect.
            d.first_byte = 12;
            d.end_byte = 14;
            d.what = "SMPTE division of " + std::to_string(c.frames) + " frames, " +
                     std::to_string(c.ticks_per_frame) + " ticks a frame, the ticks times " + std::to_string(c.factor);
            d.song = write(s);
            return d;
        }
        case damage_kind::missing_note_off: {
            // Accepts a note-off with no later note event on its channel and key, whose nearest
            // earlier one is a note-on. With it gone, no other note event ends that note before
            // the end of the track.
            each_event([&](const std::vector<event>& ev, std::size_t i) {
                if (!ev[i].is_note_off()) return false;
                for (std::size_t j = i + 1; j < ev.size(); ++j) {
                    if (ev[j].is_note() && ev[j].key() == ev[i].key()) return false;
                }
                for (std::size_t j = i; j-- > 0;) {
                    if (ev[j].is_note() && ev[j].key() == ev[i].key()) return ev[j].is_note_on();
                }
                return false;
            });
            if (places.empty()) return std::nullopt;
            const place p = pick(places, random);
            std::vector<event>& events = chosen(p);
            // The note now sounds on to the end of the track, so the affected range reaches that
            // far.
            d.last_tick = events.back().tick;
            d.what = describe("note-off taken out", p.track, events[p.event]);
            // The next event takes over the removed delta time, or the rest of the track would
            // move earlier. This must come before the erase, which shifts the indices.
            events[p.event + 1].delta += events[p.event].delta;
            events[p.event + 1].running = false;
            events.erase(events.begin() + static_cast<std::ptrdiff_t>(p.event));
            break;
        }
    }
    d.song = write(s);
    // The bytes that changed: all but the longest common head and tail.
    std::size_t head = 0;
    while (head < clean.size() && head < d.song.size() && clean[head] == d.song[head]) ++head;
    // The tail may not reach into the head. For 00 00 becoming 00 00 00, the head is 2 and the
    // tail stays 0, so the range is 2 to 3. If bytes were only removed, the range can be empty: 1
    // 2 3 becoming 1 3 gives 1 to 1.
    std::size_t tail = 0;
    while (tail < clean.size() - head && tail < d.song.size() - head &&
           clean[clean.size() - 1 - tail] == d.song[d.song.size() - 1 - tail]) {
        ++tail;
    }
    d.first_byte = head;
    d.end_byte = d.song.size() - tail;
    return d;
}

// Leaves a status out wherever the event directly before is a meta event or exclusive and the last
// channel message had the same status. `last` therefore survives several such events in a row, but
// starts again at 0 for each chunk. Chunks that are not tracks have no events and pass through
// unchanged.
bytes carry_running_status(const bytes& clean) {
    parsed_song s = parse(clean);
    for (chunk& c : s.chunks) {
        std::uint8_t last = 0;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            event& e = c.events[i];
            if (!e.is_channel()) continue;
            if (i > 0 && c.events[i - 1].is_meta_or_exclusive() && last == e.status()) e.omit_status = true;
            last = e.status();
        }
    }
    return write(s);
}

namespace {

// A track written at absolute ticks, in order of tick and then of entry.
class timed_track {
public:
    void add(std::uint32_t tick, bytes body) { events_.push_back({tick, events_.size(), std::move(body)}); }
    // The length is written as one byte, so the text must stay below 128 bytes to be a valid meta
    // event.
    void text(std::uint32_t tick, int type, const std::string& words) {
        bytes body = {0xFF, u8(static_cast<std::uint32_t>(type)), u8(static_cast<std::uint32_t>(words.size()))};
        body.insert(body.end(), words.begin(), words.end());
        add(tick, std::move(body));
    }
    bytes chunk() {
        // The entry number settles equal ticks, so a note-off entered earlier stays ahead of a
        // note-on entered later at the same tick. Sorting also keeps the subtraction below from
        // going under zero.
        std::stable_sort(events_.begin(), events_.end(),
                         [](const entry& a, const entry& b) { return a.tick != b.tick ? a.tick < b.tick : a.n < b.n; });
        bytes data;
        std::uint32_t now = 0;
        for (const entry& e : events_) {
            put_varlen(data, e.tick - now);
            now = e.tick;
            data.insert(data.end(), e.body.begin(), e.body.end());
        }
        // The end-of-track has a delta time of 0, so the track ends at its last event.
        data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
        bytes out = as_bytes("MTrk");
        put_be(out, static_cast<std::uint32_t>(data.size()), 4);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    struct entry {
        std::uint32_t tick;
        std::size_t n;
        bytes body;
    };
    std::vector<entry> events_;
};

// Printable ASCII of two to six characters, which is what the short_text damage needs from a text.
const char* const words_of_song[] = {"la", "Intro", "Verse", "Chorus", "Bridge", "sun", "rain", "Coda", "oh",
                                     "A part", "B part", "night", "Fill", "go"};

}  // namespace

// Gives a format-1 song with a conductor and two to four parts, the same one for the same seed.
// Statuses are written out in full, and the contents are chosen to offer places for the damage
// kinds: texts, exclusives, time signatures, chords on one tick and closed notes.
bytes damageable_song(std::uint32_t seed) {
    std::mt19937 random(seed);
    // Each pair keeps its seconds under some SMPTE division with the ticks
    // multiplied by at most 8.
    constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 5> timing = {
        {{480, 500000}, {96, 500000}, {120, 600000}, {384, 400400}, {480, 1000000}}};
    // For 384 and 400400, for example, 29.97 frames with 32 ticks each match without scaling the
    // ticks.
    const auto [division, tempo] = timing[random() % timing.size()];
    const std::uint32_t bar = 4 * division;
    const std::uint32_t bars = between(random, 3, 6);
    const std::uint32_t end = bars * bar;

    timed_track conductor;
    conductor.text(0, 0x03, "Song " + std::to_string(seed));
    conductor.add(0, {0xFF, 0x51, 0x03, u8(tempo >> 16), u8(tempo >> 8), u8(tempo)});
    conductor.add(0, {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
    for (std::uint32_t b = 1; b < bars; ++b) {
        if (random() % 3 == 0) conductor.text(b * bar, 0x06, words_of_song[random() % std::size(words_of_song)]);
    }
    // Repeats the 4/4 signature in the third bar, which exists because there are at least three,
    // so a time signature away from tick 0 can be damaged too.
    conductor.add(bar * 2, {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
    conductor.text(end - division, 0x01, "end");
    bytes out = as_bytes("MThd");
    const std::uint32_t parts = between(random, 2, 4);
    put_be(out, 6, 4);
    put_be(out, 1, 2);
    // The conductor is a track of its own and counts as well.
    put_be(out, parts + 1, 2);
    put_be(out, division, 2);
    const auto append = [&out](const bytes& more) { out.insert(out.end(), more.begin(), more.end()); };
    append(conductor.chunk());

    const std::uint32_t step = division / 4;
    for (std::uint32_t part = 0; part < parts; ++part) {
        // Only the last part can move to channel index 9, the drum channel in General MIDI; the
        // others use their own number, at most 3, so no two parts share a channel.
        const std::uint32_t channel = part == parts - 1 && random() % 2 == 0 ? 9 : part;
        const auto status = [&](std::uint32_t kind) { return u8(kind | channel); };
        timed_track t;
        t.text(0, 0x03, "Part " + std::to_string(part + 1));
        t.add(0, {status(0xC0), u8(random() % 128)});
        t.add(0, {status(0xB0), 0x07, u8(between(random, 60, 120))});
        t.add(0, {status(0xB0), 0x0A, u8(random() % 128)});
        // The length 0A covers the ten bytes after it, F7 included. The last byte before F7 makes
        // the sum of 40, the channel byte, 15 and 00 come to 80H: for channel 9 it is 40 + 19 + 15
        // + 00 + 12.
        if (random() % 2 == 0) t.add(0, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, u8(0x10 | channel), 0x15, 0x00,
                                         u8(0x1B - channel), 0xF7});
        for (std::uint32_t tick = bar / 2; tick + step < end; tick += step * between(random, 1, 4)) {
            const std::uint32_t chord = between(random, 1, 3);
            const std::uint32_t length = step * between(random, 1, 6);
            // Notes are cut off at the song's end. The loop condition leaves at least one step
            // before it, so a note-off is still later than its note-on.
            const std::uint32_t off = std::min(tick + length, end);
            for (std::uint32_t n = 0; n < chord; ++n) {
                // The key is drawn anew for each note and raised by 0, 4 or 8, so it reaches 92 at
                // most. Two notes of a chord may still land on the same key.
                const std::uint8_t key = u8(between(random, 36, 84) + n * 4);
                // The velocity starts at 1, since 0 would turn the note-on into a note-off.
                t.add(tick, {status(0x90), key, u8(between(random, 1, 127))});
                // Both kinds of note-off, at a later tick.
                if (random() % 2 == 0) {
                    t.add(off, {status(0x80), key, u8(random() % 128)});
                } else {
                    t.add(off, {status(0x90), key, 0x00});
                }
            }
            // Five of the eight results add one more event and three add nothing. A text entered
            // here follows the chord's note-ons at the same tick, which can put a meta event
            // between two messages of equal status, as the running_status damage requires.
            switch (random() % 8) {
                case 0: t.text(tick, 0x05, words_of_song[random() % std::size(words_of_song)]); break;
                case 1: t.add(tick, {status(0xB0), 0x01, u8(random() % 128)}); break;
                case 2: t.add(tick + 1, {status(0xE0), u8(random() % 128), u8(random() % 128)}); break;
                case 3: t.add(tick, {status(0xD0), u8(random() % 128)}); break;
                case 4: t.text(tick, 0x01, words_of_song[random() % std::size(words_of_song)]); break;
                default: break;
            }
        }
        append(t.chunk());
    }
    return out;
}

}  // namespace kt
