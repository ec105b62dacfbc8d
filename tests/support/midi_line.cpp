/*
 * Models a song sent over one serial line and works out when each message is due, starts and has
 * fully arrived. send_on_line merges the tracks into one list in time order, then walks it once,
 * carrying along the tempo and the moment the line is free again. lead_in takes that result and
 * keeps what precedes the first note-on.
 */
#include "support/midi_line.h"

#include "support/common.h"

#include <algorithm>
#include <stdexcept>

namespace kt {

namespace {

struct merged_event {
    std::uint32_t tick;
    std::size_t track;
    std::size_t order;
    const smf_event* event;
};

// After F0 or F7 the length as a variable-length quantity, then the data.
bytes data_after_length(const bytes& data) {
    // Length bytes with the high bit set are followed by another: for F0 81 00 the loop stops at
    // index 2 and the data starts at index 3.
    std::size_t at = 1;
    while (at < data.size() && (data[at] & 0x80) != 0) {
        ++at;
    }
    if (at >= data.size()) {
        throw std::runtime_error("an exclusive without its length");
    }
    return bytes(data.begin() + static_cast<std::ptrdiff_t>(at + 1), data.end());
}

}  // namespace

bool line_message::is_gs_reset() const {
    const bytes reset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    return sent == reset;
}

std::vector<line_message> send_on_line(const smf_song& song) {
    std::vector<merged_event> merged;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        for (std::size_t i = 0; i < song.tracks[t].size(); ++i) {
            merged.push_back({song.tracks[t][i].time, t, i, &song.tracks[t][i]});
        }
    }
    // Ties go by track, then by place in the track. No two events compare equal, so the unstable
    // sort still gives one fixed order.
    std::sort(merged.begin(), merged.end(), [](const merged_event& a, const merged_event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track != b.track ? a.track < b.track : a.order < b.order;
    });
    const std::int64_t division = song.division;
    std::int64_t tempo = 500000;
    std::int64_t tempo_tick = 0;
    std::int64_t tempo_usec = 0;
    std::int64_t line_free = 0;
    std::vector<line_message> sent;
    // An exclusive of the last message sent whose F7 packets are to come:
    // they go on the line as its bytes, one message.
    bool open = false;
    for (const merged_event& m : merged) {
        const smf_event& e = *m.event;
        // Time is counted from the last tempo change. At division 480, with the tempo going from
        // 500000 to 250000 at tick 480, tick 960 is due at 500000 + 480 * 250000 / 480 = 750000.
        const std::int64_t due = tempo_usec + (std::int64_t{m.tick} - tempo_tick) * tempo / division;
        if (e.is_meta(0x51) && e.data.size() == 6) {
            tempo_usec = due;
            tempo_tick = m.tick;
            tempo = (std::int64_t{e.data[3]} << 16) | (std::int64_t{e.data[4]} << 8) | e.data[5];
            continue;
        }
        if (e.data[0] == 0xFF) {
            continue;
        }
        if (e.data[0] == 0xF7 && open && sent.back().track == m.track) {
            const bytes more = data_after_length(e.data);
            line_message& going = sent.back();
            going.sent.insert(going.sent.end(), more.begin(), more.end());
            // A later packet waits for its own time or for the bytes before it, whichever is
            // later; start and bytes_waiting stay those of the first packet.
            going.arrival = std::max(going.arrival, due) + static_cast<std::int64_t>(more.size()) * line_usec_per_byte;
            line_free = going.arrival;
            open = more.empty() || more.back() != 0xF7;
            continue;
        }
        line_message message;
        message.track = m.track;
        message.tick = m.tick;
        if (e.data[0] == 0xF0) {
            message.sent = bytes{0xF0} + data_after_length(e.data);
        } else if (e.data[0] == 0xF7) {
            message.sent = data_after_length(e.data);
        } else {
            message.sent = e.data;
        }
        if (message.sent.empty()) {
            continue;
        }
        message.due = due;
        message.start = std::max(due, line_free);
        // Rounded up, so a wait shorter than one byte counts as one.
        message.bytes_waiting = (message.start - due + line_usec_per_byte - 1) / line_usec_per_byte;
        message.arrival = message.start + static_cast<std::int64_t>(message.sent.size()) * line_usec_per_byte;
        line_free = message.arrival;
        open = message.sent[0] == 0xF0 && message.sent.back() != 0xF7;
        sent.push_back(std::move(message));
    }
    return sent;
}

std::vector<line_message> lead_in(const std::vector<line_message>& sent) {
    // Without a note-on the search ends at the end, and the whole list is returned.
    const auto note = std::find_if(sent.begin(), sent.end(), [](const line_message& m) { return m.is_note_on(); });
    return std::vector<line_message>(sent.begin(), note);
}

}  // namespace kt
