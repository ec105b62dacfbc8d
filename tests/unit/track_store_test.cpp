// The track reader's two ways through a chunk (a run of channel messages
// decoded through a local pointer, everything else byte by byte) must hand
// over the same events wherever the input's blocks end; and the records of
// the event list must keep their order, their data and their neighbours
// through what the filters do to them.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "filters/run_context.h"
#include "filters/settings.h"
#include "filters/song_run.h"
#include "smf/byte_io.h"
#include "smf/diagnostics.h"
#include "smf/event_list.h"
#include "smf/stream_context.h"
#include "smf/track_reader.h"
#include "support/smf_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// The song's bytes in blocks of `block` bytes.
class block_source final : public smf::byte_source {
public:
    block_source(const bytes& data, std::size_t block, bool seekable = false)
        : data_(data), block_(block), seekable_(seekable) {}
    std::span<const std::uint8_t> next() override {
        const std::size_t n = std::min(block_, data_.size() - position_);
        const std::span<const std::uint8_t> part(data_.data() + position_, n);
        position_ += n;
        return part;
    }
    bool can_seek() const override { return seekable_; }
    void seek(std::uint64_t position) override { position_ = static_cast<std::size_t>(position); }

private:
    const bytes& data_;
    std::size_t block_;
    bool seekable_;
    std::size_t position_ = 0;
};

// Every event as a line of text: its time, its status and its bytes.
class recorder final : public smf::event_handler {
public:
    explicit recorder(smf::stream_context& ctx) : ctx_(ctx) {}
    void begin_track() override { text += "begin\n"; }
    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        line(status, {data1, data2});
    }
    void meta_event(std::uint8_t type, smf::data_view data) override {
        bytes all = {type};
        all.insert(all.end(), data.bytes, data.bytes + data.length);
        line(0xFF, all);
    }
    void exclusive(smf::data_view data) override { line(0xF0, bytes(data.bytes, data.bytes + data.length)); }
    void f7_packet(smf::data_view data) override { line(0xF7, bytes(data.bytes, data.bytes + data.length)); }
    void end_track() override { text += "end\n"; }

    std::string text;

private:
    void line(std::uint8_t status, const bytes& data) {
        char part[16];
        std::snprintf(part, sizeof part, "%ld %02X", static_cast<long>(ctx_.track.current_time), status);
        text += part;
        for (const std::uint8_t b : data) {
            std::snprintf(part, sizeof part, " %02X", b);
            text += part;
        }
        text += '\n';
    }

    smf::stream_context& ctx_;
};

bytes chunk(const bytes& events) {
    const auto n = static_cast<std::uint32_t>(events.size());
    bytes out(8 + events.size());
    const std::uint8_t head[8] = {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(n >> 24),
                                  static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(n)};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < 8 ? head[i] : events[i - 8];
    return out;
}

// What the reader hands over, or the message it stops with.
std::string read(const bytes& song, std::size_t block) {
    smf::text_diagnostics diag(false);
    smf::stream_context ctx(diag);
    block_source source(song, block);
    ctx.in.attach(source, diag);
    recorder events(ctx);
    try {
        smf::read_track(ctx, events);
    } catch (const smf::run_failure& failure) {
        events.text += failure.message;
    }
    return events.text + diag.messages;
}

TEST(TrackReader, HandsOverTheSameEventsWhereverTheBlocksEnd) {
    struct read_case {
        const char* name;
        bytes song;
        std::string expected;
    } const cases[] = {
        {"running status, deltas of one to four bytes, each kind of message",
         chunk({0x00, 0x90, 0x3C, 0x64, 0x81, 0x00, 0x3C, 0x00, 0x8F, 0xFF, 0xFF, 0x00, 0xC1, 0x05, 0x10, 0x06,
                0x81, 0x80, 0x00, 0xE2, 0x00, 0x40, 0x00, 0xB2, 0x07, 0x64, 0x00, 0x0A, 0x40, 0x00, 0xFF, 0x2F, 0x00}),
         "begin\n0 90 3C 64\n128 90 3C 00\n33554432 C1 05 00\n33554448 C1 06 00\n33570832 E2 00 40\n"
         "33570832 B2 07 64\n33570832 B2 0A 40\n33570832 FF 2F\nend\n"},
        {"meta events and exclusives between channel messages cancel the running status",
         chunk({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x05, 0x90, 0x3C, 0x00, 0x00,
                0xF0, 0x05, 0x41, 0x10, 0x42, 0x12, 0xF7, 0x00, 0xF7, 0x02, 0x01, 0xF7, 0x00, 0x80, 0x40, 0x00,
                0x00, 0xFF, 0x2F, 0x00}),
         "begin\n0 90 3C 64\n0 FF 51 07 A1 20\n5 90 3C 00\n5 F0 41 10 42 12 F7\n5 F7 01 F7\n5 80 40 00\n"
         "5 FF 2F\nend\n"},
        {"a status byte where a data byte belongs",
         chunk({0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x2F, 0x00}),
         "begin\n0 90 3C 64\nerror: unexpected byte.\n"},
        {"a data byte with no running status", chunk({0x00, 0x3C, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00}),
         "begin\nerror: unexpected running status.\n"},
        {"a time beyond four bytes of delta",
         chunk({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64, 0x01, 0x3C, 0x00, 0x00, 0x00, 0x00}),
         "begin\n268435455 90 3C 64\nerror: time out of range (beyond 268435455 ticks).\n"},
        // The last message is cut by the chunk's end: the reader reads on
        // past it, as every reader of the byte stream would.
        {"a message across the chunk's end",
         [] {
             bytes song = chunk({0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C});
             for (const int b : {0x00, 0x00, 0xFF, 0x2F, 0x00}) song.push_back(static_cast<std::uint8_t>(b));
             return song;
         }(),
         "begin\n0 90 3C 64\n0 90 3C 64\n0 90 3C 00\n0 FF 2F\nerror: unexpected EOF.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                        std::size_t{8}, std::size_t{9}, std::size_t{13}, std::size_t{4096}}) {
            SCOPED_TRACE(block);
            EXPECT_EQ(read(c.song, block), c.expected);
        }
    }
}

std::string listed(const smf::event_list& events) {
    std::string text;
    for (const smf::event_node* e = events.first(); e != nullptr; e = e->next()) {
        text += std::to_string(e->time) + ":" + std::to_string(e->status);
        if (e->status >= 0xF0) {
            const smf::data_view data = events.data(*e);
            text += "[" + std::string(data.bytes, data.bytes + data.length) + "]";
        }
        text += " ";
    }
    // And back again, so that prev() meets every event in turn.
    for (const smf::event_node* e = events.last(); e != nullptr; e = e->prev()) {
        text += "<" + std::to_string(e->time);
    }
    return text;
}

smf::data_view view(const char* text) {
    return {reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(std::char_traits<char>::length(text))};
}

TEST(EventList, RecordsKeepTheirOrderDataAndNeighbours) {
    smf::event_list events;
    EXPECT_EQ(events.first(), nullptr);
    EXPECT_EQ(events.last(), nullptr);

    const auto add = [&](std::int32_t time, std::uint8_t status, const char* data = nullptr) {
        smf::event_node* e = data != nullptr ? events.append(status, 0, view(data)) : events.append();
        e->time = time;
        e->status = status;
    };
    add(0, 0xFF, "name");
    add(1, 0x90);
    add(2, 0xF0, "sysex");
    EXPECT_EQ(listed(events), "0:255[name] 1:144 2:240[sysex] <2<1<0");

    // The last event's data go with it: the next data take their place.
    const std::size_t arena = events.arena_size();
    events.drop_last();
    EXPECT_EQ(events.arena_size(), arena - 7);
    add(3, 0xF7, "xy");
    EXPECT_EQ(listed(events), "0:255[name] 1:144 3:247[xy] <3<1<0");

    // One insert in the middle, as the GS Reset at the beginning; the
    // records grow, the indices stay.
    const smf::event_index second = events.index_of(events.first()->next());
    events.insert(second, 0, 0xF0, view("reset"));
    EXPECT_EQ(listed(events), "0:255[name] 0:240[reset] 1:144 3:247[xy] <3<1<0<0");
    for (int i = 0; i < 10000; ++i) add(4 + i, 0x80);
    EXPECT_EQ(events.at(second + 1)->status, 0x90);
    EXPECT_EQ(events.size(), 10004u);

    // Another list takes them whole; this one is empty and reusable.
    smf::event_list other;
    other.swap(events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(other.size(), 10004u);
    other.clear();
    EXPECT_EQ(listed(other), "");
    add(7, 0xFF, "again");
    EXPECT_EQ(listed(events), "7:255[again] <7");
}

}  // namespace

namespace {

// A song in the writer's own form whose second track is far larger than
// the writer gathers whole (so that it is measured and streamed): a note at
// tick 0, an empty second measure, then 300,000 notes and a text event
// under running status.  `first_delta` is the delta time of the note after
// the gap.
bytes large_track_song(std::uint8_t first_delta_high) {
    bytes events = {0x00, 0x91, 0x3C, 0x64, 0x00, 0x3C, 0x00, first_delta_high, 0x00, 0x3C, 0x64};
    for (int i = 0; i < 300'000; ++i) {
        const auto key = static_cast<std::uint8_t>(0x30 + i % 24);
        for (const std::uint8_t b : {std::uint8_t{0x01}, key, std::uint8_t{0x64}, std::uint8_t{0x00}, key,
                                     std::uint8_t{0x00}}) {
            events.push_back(b);
        }
    }
    for (const int b : {0x00, 0xFF, 0x01, 0x02, 0x68, 0x69, 0x00, 0x91, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}) {
        events.push_back(static_cast<std::uint8_t>(b));
    }
    const bytes conductor = chunk({0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x2F, 0x00});
    const bytes notes = chunk(events);
    bytes song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    song.reserve(song.size() + conductor.size() + notes.size());
    for (const std::uint8_t b : conductor) song.push_back(b);
    for (const std::uint8_t b : notes) song.push_back(b);
    return song;
}

TEST(StreamedChunk, ALargeTrackComesOutAsWhenHeldWhole) {
    // 3840 ticks after the first note (two measures of 4/4 at 480), and
    // 1920 once -Ec has cut the empty second measure.
    const bytes song = large_track_song(0x9E);
    const bytes cut = large_track_song(0x8F);
    struct stream_case {
        const char* name;
        filters::settings opt;
        const bytes& expected;
    };
    filters::settings none;
    filters::settings cut_measure;
    cut_measure.Ec = 1;
    for (const stream_case& c : {stream_case{"no option", none, song}, stream_case{"-Ec", cut_measure, cut}}) {
        SCOPED_TRACE(c.name);
        const filters::clean_result result = filters::clean_song(song, c.opt, false);
        EXPECT_EQ(result.status, 0) << result.messages;
        EXPECT_TRUE(result.song == c.expected) << "the output differs, " << result.song.size() << " bytes";
    }
}

}  // namespace

namespace {

// Pass 1 takes most messages of a run without a call each, and the rest one
// by one: a message on a second channel must stop the run at its own tick
// whichever way it went, whatever its kind and the options.
TEST(PassOne, ASecondChannelStopsTheRunAtItsTick) {
    struct intruder {
        const char* name;
        bytes message;  // on channel 2
    };
    const intruder intruders[] = {
        {"note-on", {0x91, 0x3C, 0x64}},         {"note-off", {0x81, 0x3C, 0x40}},
        {"volume", {0xB1, 0x07, 0x64}},          {"reset of the controllers", {0xB1, 0x79, 0x00}},
        {"program change", {0xC1, 0x05}},        {"channel pressure", {0xD1, 0x40}},
        {"pitch bend", {0xE1, 0x00, 0x40}},      {"key pressure", {0xA1, 0x3C, 0x10}},
    };
    filters::settings none;
    filters::settings fr1;
    fr1.Fr = 1;
    filters::settings fr2;
    fr2.Fr = 2;
    filters::settings rp;
    rp.Rp = 1;
    filters::settings ge;
    ge.Ge = 1;
    const std::pair<const char*, filters::settings> option_sets[] = {
        {"no option", none}, {"-Fr", fr1}, {"-Fr2", fr2}, {"-Rp", rp}, {"-Ge", ge}};
    // 40 notes, a tick apart, between a controller and a program change on
    // channel 1 so that the run holds every kind; then the intruder 5 ticks
    // later, and more notes after it.
    constexpr int notes_before = 40;
    for (const intruder& in : intruders) {
        bytes events = {0x00, 0xB0, 0x07, 0x50, 0x00, 0xC0, 0x01, 0x00, 0x90, 0x30, 0x64};
        for (int i = 0; i < notes_before; ++i) {
            const bytes note = {0x01, static_cast<std::uint8_t>(0x30 + i % 12),
                                static_cast<std::uint8_t>(i % 2 == 0 ? 0 : 0x64)};
            events.insert(events.end(), note.begin(), note.end());
        }
        events.push_back(0x05);
        events.insert(events.end(), in.message.begin(), in.message.end());
        for (int i = 0; i < 20; ++i) {
            const bytes note = {0x01, 0x90, 0x40, 0x64};
            events.insert(events.end(), note.begin(), note.end());
        }
        for (const std::uint8_t b : bytes{0x00, 0xFF, 0x2F, 0x00}) events.push_back(b);
        const bytes conductor = chunk({0x00, 0xFF, 0x2F, 0x00});
        const bytes track = chunk(events);
        bytes song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
        song.insert(song.end(), conductor.begin(), conductor.end());
        song.insert(song.end(), track.begin(), track.end());
        char line[80];
        std::snprintf(line, sizeof line, "\n%10d: error: multiple channels in a track.\n", notes_before + 5);
        for (const auto& [words, opt] : option_sets) {
            SCOPED_TRACE(std::string(in.name) + ", " + words);
            const filters::clean_result result = filters::clean_song(song, opt, false);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.messages, line);
            EXPECT_TRUE(result.song.empty());
        }
    }
}

}  // namespace


namespace {

struct cleaned {
    int status = 0;
    bytes song;
    std::string log;
    std::string messages;
    filters::change_counts changes;
};

// Runs the core on the song as it comes in blocks of `block` bytes; the
// source can seek, so that the census reads the same blocks.
cleaned clean_in_blocks(const bytes& song, const filters::settings& opt, std::size_t block) {
    smf::text_diagnostics diag(true);
    cleaned out;
    try {
        filters::run_context ctx(diag, opt);
        block_source input(song, block, true);
        smf::memory_sink sink(out.song);
        filters::memory_scratch scratch;
        filters::run_song(ctx, input, sink, scratch);
        out.changes = ctx.changes;
    } catch (const smf::run_failure& failure) {
        out.status = failure.status;
        out.song.clear();
        diag.warning(failure.kind, failure.message);
    }
    out.log = diag.log_text;
    out.messages = diag.messages;
    return out;
}

// Pass 1 takes a run of channel messages in place, from the reader's
// summary or message by message, dropping and merging within the run; fed
// a byte at a time, the reader hands every message over alone instead.
// Both must give the same song, log, messages and counts.
TEST(PassOne, TakesARunAsItTakesMessagesOneByOne) {
    std::vector<kt::item> part = {kt::delta(0), kt::text_meta(0x03, "part")};
    std::uint32_t state = 12345;
    const auto next = [&state](int below) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(below));
    };
    constexpr int channel = 3;
    for (int i = 0; i < 900; ++i) {
        // Mostly at the same tick or a little later; now and then a delta
        // of two bytes.
        const int pick = next(10);
        part.push_back(kt::delta(static_cast<std::uint32_t>(pick < 4 ? 0 : pick < 9 ? next(40) : 200 + next(300))));
        const int key = 40 + next(12);
        switch (next(16)) {
            case 0: case 1: case 2: part.push_back(kt::on(channel, key, 100)); break;
            case 3: part.push_back(kt::off(channel, key, 64)); break;
            case 4: part.push_back(kt::on(channel, key, 0)); break;
            case 5: part.push_back(kt::cc(channel, 7, 90 + next(3))); break;  // volume, often a repeat
            case 6: part.push_back(kt::cc(channel, 11, 100)); break;                               // expression, a repeat
            case 7: part.push_back(kt::cc(channel, 10, next(2) == 0 ? 63 : 64)); break;            // pan 63
            case 8: part.push_back(kt::cc(channel, 64, next(2) == 0 ? 0x40 : 0x10)); break;         // hold
            case 9: part.push_back(kt::bend(channel, 8192 + next(2) * 512)); break;
            case 10: part.push_back(kt::pressure(channel, 60 + next(2))); break;
            case 11: part.push_back(kt::cc(channel, 101, 0)); part.push_back(kt::delta(0)); part.push_back(kt::rs(100, 0)); break;  // RPN select
            case 12: part.push_back(kt::cc(channel, 6, 2)); break;                                  // data entry
            case 13: part.push_back(kt::cc(channel, 99, 1)); part.push_back(kt::delta(0)); part.push_back(kt::rs(98, next(2))); break;  // NRPN
            case 14: part.push_back(kt::program(channel, 5)); break;
            default: part.push_back(kt::cc(channel, next(8) == 0 ? 121 : 1, 0)); break;  // reset, modulation
        }
    }
    part.push_back(kt::delta(10));
    part.push_back(kt::eot());
    const bytes song = kt::smf(1, 480)
                           .track({kt::delta(0), kt::tempo(500000), kt::delta(0), kt::eot()})
                           .track(part)
                           .bytes();
    const auto with = [](auto set) {
        filters::settings opt;
        set(opt);
        return opt;
    };
    const std::pair<const char*, filters::settings> option_sets[] = {
        {"no option", {}},
        {"-Fr", with([](filters::settings& o) { o.Fr = 1; })},
        {"-Fr2", with([](filters::settings& o) { o.Fr = 2; })},
        {"-Rp", with([](filters::settings& o) { o.Rp = 1; })},
        {"-Fr -Rp -Ge", with([](filters::settings& o) { o.Fr = 1; o.Rp = 1; o.Ge = 1; })},
        {"-Ec -Fr2", with([](filters::settings& o) { o.Ec = 1; o.Fr = 2; })},
    };
    for (const auto& [words, opt] : option_sets) {
        SCOPED_TRACE(words);
        const cleaned alone = clean_in_blocks(song, opt, 1);
        ASSERT_EQ(alone.status, 0) << alone.messages;
        if (opt.Fr != 0) {
            EXPECT_GT(alone.changes.Fr, 10u) << "the song should give -Fr work in every run";
        }
        for (const std::size_t block : {std::size_t{100}, song.size()}) {
            SCOPED_TRACE(block);
            const cleaned runs = clean_in_blocks(song, opt, block);
            EXPECT_EQ(runs.status, alone.status);
            EXPECT_TRUE(runs.song == alone.song);
            EXPECT_EQ(runs.log, alone.log);
            EXPECT_EQ(runs.messages, alone.messages);
            EXPECT_TRUE(runs.changes == alone.changes);
        }
    }
}

}  // namespace
