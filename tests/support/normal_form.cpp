#include "support/normal_form.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace kt {

namespace {

constexpr std::uint8_t exclusive_status = 0xF0;
constexpr std::uint8_t packet_status = 0xF7;
constexpr std::uint8_t end_of_exclusive = 0xF7;
constexpr std::uint32_t default_tempo = 500000;
constexpr std::uint32_t tail_ms = 2000;

bool is_end_of_track(const smf_event& e) { return e.is_meta(0x2F); }
bool is_note(const smf_event& e) { return e.data[0] >= 0x80 && e.data[0] < 0xA0; }

// The data of an exclusive, packet or meta event, after its length.
bytes payload(const smf_event& e) {
    std::size_t at = e.data[0] == 0xFF ? 2 : 1;
    while (at < e.data.size() && (e.data[at] & 0x80) != 0) ++at;
    ++at;
    if (at > e.data.size()) throw std::runtime_error("an event without its length");
    return bytes(e.data.begin() + static_cast<std::ptrdiff_t>(at), e.data.end());
}

smf_event exclusive(std::uint32_t time, const bytes& data) {
    smf_event e;
    e.time = time;
    e.data = {exclusive_status};
    const bytes length = varlen(static_cast<std::uint32_t>(data.size()));
    e.data.insert(e.data.end(), length.begin(), length.end());
    e.data.insert(e.data.end(), data.begin(), data.end());
    return e;
}

// An exclusive without its closing F7, continued by packets that come right
// after it in what the player sends, reaches a module as one exclusive once
// its last packet has come.  The synthesizer's file reader refuses F7
// events, so any other packet is left out.
std::vector<smf_event> joined_exclusives(const std::vector<smf_event>& merged) {
    std::vector<smf_event> out;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const smf_event& e = merged[i];
        if (e.data[0] == packet_status) continue;
        if (e.data[0] != exclusive_status) {
            out.push_back(e);
            continue;
        }
        bytes data = payload(e);
        std::uint32_t time = e.time;
        while ((data.empty() || data.back() != end_of_exclusive) && i + 1 < merged.size() &&
               merged[i + 1].data[0] == packet_status) {
            ++i;
            const bytes more = payload(merged[i]);
            data.insert(data.end(), more.begin(), more.end());
            time = merged[i].time;
        }
        out.push_back(exclusive(time, data));
    }
    return out;
}

bool is_gs_exclusive(const bytes& data) {
    return data.size() >= 4 && data[0] == 0x41 && data[2] == 0x42 && data.back() == end_of_exclusive;
}

// Roland's and the universal ones.  A GS module takes no other maker's
// exclusive, but the synthesizer takes Yamaha's XG System On for device 10H
// as its own, and resets.
bool heard_by_a_gs_module(const bytes& data) {
    return !data.empty() && (data[0] == 0x41 || data[0] == 0x7E || data[0] == 0x7F);
}

// Real time from ticks, exactly: sums of ticks times microseconds per
// quarter, so that a tempo change that repeats the tempo changes nothing.
class tempo_map {
public:
    tempo_map(const std::vector<smf_event>& merged, int division) : division_(division) {
        if (division <= 0 || division >= 0x8000) throw std::runtime_error("no ticks-per-quarter division");
        segments_.push_back({0, 0, default_tempo});
        for (const smf_event& e : merged) {
            if (!e.is_meta(0x51)) continue;
            const bytes data = payload(e);
            if (data.size() != 3) throw std::runtime_error("a tempo change of the wrong length");
            const std::uint32_t tempo = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
            segments_.push_back({e.time, sum_at(e.time), tempo});
        }
    }

    std::uint32_t milliseconds(std::uint32_t tick) const {
        const std::uint64_t per_ms = static_cast<std::uint64_t>(division_) * 1000u;
        return static_cast<std::uint32_t>((sum_at(tick) + per_ms / 2) / per_ms);
    }

private:
    struct segment {
        std::uint32_t start;
        std::uint64_t sum;  // microseconds times the division, at `start`
        std::uint32_t tempo;
    };

    // A tick below 2^32 times a tempo below 2^24: no sum comes near 2^64.
    std::uint64_t sum_at(std::uint32_t tick) const {
        const segment* s = &segments_.front();
        for (const segment& candidate : segments_)
            if (candidate.start <= tick) s = &candidate;
        return s->sum + static_cast<std::uint64_t>(tick - s->start) * s->tempo;
    }

    int division_;
    std::vector<segment> segments_;
};

}  // namespace

std::vector<smf_event> merged_events(const smf_song& song) {
    std::vector<smf_event> merged;
    for (const auto& track : song.tracks)
        for (const smf_event& e : track)
            if (!is_end_of_track(e)) merged.push_back(e);
    std::stable_sort(merged.begin(), merged.end(),
                     [](const smf_event& a, const smf_event& b) { return a.time < b.time; });
    return merged;
}

bytes write_smf(int format, int division, const std::vector<std::vector<smf_event>>& tracks) {
    smf file(format, division);
    for (const auto& track : tracks) {
        std::vector<item> items;
        std::uint32_t previous = 0;
        for (const smf_event& e : track) {
            if (e.time < previous) throw std::invalid_argument("events out of time order");
            items.push_back(delta(e.time - previous));
            items.push_back(raw(e.data));
            previous = e.time;
        }
        if (track.empty() || !is_end_of_track(track.back())) {
            items.push_back(delta(0));
            items.push_back(eot());
        }
        file.track(items);
    }
    return file.bytes();
}

bytes format_0(const bytes& song) {
    const smf_song s = read_smf(song);
    return write_smf(0, s.division, {merged_events(s)});
}

bytes normal_form(const bytes& song, exclusives keep) {
    const smf_song s = read_smf(song);
    const std::vector<smf_event> merged = merged_events(s);
    const tempo_map map(merged, s.division);

    std::vector<smf_event> events;
    std::uint32_t last_note = 0;
    for (const smf_event& e : joined_exclusives(merged)) {
        if (e.data[0] == exclusive_status) {
            const bytes data = payload(e);
            if (!heard_by_a_gs_module(data) || (keep == exclusives::gs_only && !is_gs_exclusive(data))) continue;
        } else if (!e.is_channel()) {
            continue;
        }
        smf_event at_ms = e;
        at_ms.time = map.milliseconds(e.time);
        // A note-off as kelvo writes it whatever the options, and as the
        // synthesizer takes it: a note-on of velocity 0.
        if ((e.data[0] & 0xF0) == 0x80) at_ms.data = {static_cast<std::uint8_t>(0x90 | e.channel()), e.data[1], 0};
        if (is_note(e)) last_note = std::max(last_note, at_ms.time);
        events.push_back(std::move(at_ms));
    }

    // Within a millisecond the exclusives first, then the channel messages
    // channel by channel.  What a module is sent in the same millisecond as
    // an exclusive has no order it could rely on, and the order of notes
    // across channels, no part of the music, decides the order in which the
    // synthesizer adds up its voices, and so the last bits of the samples.
    std::stable_sort(events.begin(), events.end(), [](const smf_event& a, const smf_event& b) {
        if (a.time != b.time) return a.time < b.time;
        const int channel_a = a.is_channel() ? a.channel() : -1;
        const int channel_b = b.is_channel() ? b.channel() : -1;
        return channel_a < channel_b;
    });

    const std::uint32_t end_time = last_note + tail_ms;
    std::vector<smf_event> track;
    smf_event tempo;
    tempo.data = {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    track.push_back(tempo);
    for (const smf_event& e : events)
        if (e.time <= end_time) track.push_back(e);
    smf_event end;
    end.time = end_time;
    end.data = {0xFF, 0x2F, 0x00};
    track.push_back(end);
    return write_smf(0, 1000, {track});
}

}  // namespace kt
