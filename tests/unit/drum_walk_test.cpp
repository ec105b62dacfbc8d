// The two walks of -Rg against a literal reference: for each note-on a
// search forward for the next note event of its key, then for each note-on
// a search forward for the place of its note-off.  The real walks are
// linear; they must leave the same list and give the same warnings in the
// same order.
#include <gtest/gtest.h>


#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filters/drum_gate.h"
#include "filters/run_context.h"
#include "smf/diagnostics.h"
#include "smf/event_list.h"

namespace {


struct event {
    std::int32_t time;
    std::uint8_t status;
    std::uint8_t key;       // data1
    std::uint8_t velocity;  // data2; 0 for a note-off

    bool operator==(const event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const event& e) {
    char text[40];
    std::snprintf(text, sizeof text, "%d:%02X %02X %02X", static_cast<int>(e.time), e.status, e.key, e.velocity);
    return os << text;
}

struct outcome {
    std::vector<event> events;
    std::string out;  // standard output: the warnings

    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
    return os << ::testing::PrintToString(o.events) << "\n" << o.out;
}

std::string warning_text(std::int32_t first, std::int32_t second) {
    char text[80];
    std::snprintf(text, sizeof text, "\n%10ld: warning: note-ON-ON...revised: step = %ld\n", static_cast<long>(first),
                  static_cast<long>(second));
    return text;
}

std::string not_found_text(std::int32_t time) {
    char text[80];
    std::snprintf(text, sizeof text, "\n%10ld: warning: note-OFF not found...added one tick later\n",
                  static_cast<long>(time));
    return text;
}

// ---------------------------------------------------------------------------
// The reference: a doubly linked list of its own, walked as written.

class literal_list {
public:
    explicit literal_list(const std::vector<event>& events) {
        nodes_.push_back({});  // the sentinel
        for (const auto& e : events) insert_before(none, add(e));
    }

    outcome run() {
        outcome result;
        pair(result);
        place();
        for (int n = nodes_[0].next; n != none; n = nodes_[static_cast<std::size_t>(n)].next)
            result.events.push_back(at(n).e);
        return result;
    }

private:
    static constexpr int none = -1;
    struct node {
        event e{};
        int prev = none;
        int next = none;
        int note_off = none;  // the note-on's reference
    };

    node& at(int n) { return nodes_[static_cast<std::size_t>(n)]; }

    static bool is_note_on(const event& e) { return (e.status & 0xF0) == 0x90 && e.velocity != 0; }

    int add(const event& e) {
        nodes_.push_back({e, none, none, none});
        return static_cast<int>(nodes_.size()) - 1;
    }

    void insert_before(int position, int n) {
        const int before = position == none ? tail_ : at(position).prev;
        at(n).prev = before;
        at(n).next = position;
        at(before).next = n;
        if (position == none) {
            tail_ = n;
        } else {
            at(position).prev = n;
        }
    }

    void unlink(int n) {
        at(at(n).prev).next = at(n).next;
        if (at(n).next == none) {
            tail_ = at(n).prev;
        } else {
            at(at(n).next).prev = at(n).prev;
        }
        at(n).prev = at(n).next = none;
    }

    void pair(outcome& result) {
        for (int n = at(0).next; n != none; n = at(n).next) {
            const event on = at(n).e;
            if (!is_note_on(on)) continue;
            int e = at(n).next;
            while (e != none && !(at(e).e.status == on.status && at(e).e.key == on.key)) e = at(e).next;
            if (e == none) {
                result.out += not_found_text(on.time);
                at(n).note_off = add({on.time + 1, on.status, on.key, 0});
            } else if (at(e).e.velocity == 0) {
                if (at(e).e.time != on.time) at(e).e.time = on.time + 1;
                unlink(e);
                at(n).note_off = e;
            } else {
                result.out += warning_text(on.time, at(e).e.time);
                const std::int32_t time = at(e).e.time != on.time ? on.time + 1 : on.time;
                const int f = add({time, on.status, on.key, 0});
                at(n).note_off = f;
            }
        }
        // What no note-on took goes.
        for (int n = at(0).next; n != none;) {
            const int next = at(n).next;
            if ((at(n).e.status & 0xF0) == 0x90 && at(n).e.velocity == 0) unlink(n);
            n = next;
        }
    }

    void place() {
        for (int n = at(0).next; n != none; n = at(n).next) {
            if (!is_note_on(at(n).e) || at(n).note_off == none) continue;
            const int f = at(n).note_off;
            int p = at(n).next;
            while (p != none && at(p).e.time < at(f).e.time) p = at(p).next;
            insert_before(p, f);
        }
    }

    std::vector<node> nodes_;
    int tail_ = 0;
};

outcome literal_walks(const std::vector<event>& events) { return literal_list(events).run(); }

// ---------------------------------------------------------------------------
// The real walks, on the track of a run context; what they report is kept
// in memory as the message stream would show it.

// `room`: the records the list holds room for beyond the track's, as the
// reader reserves it; by default the list grows as it is appended to.
outcome real_walks(const std::vector<event>& events, std::optional<std::size_t> room = {}) {
    smf::text_diagnostics diag(false);
    filters::run_context ctx(diag, filters::settings{});
    if (room) ctx.track.events.reserve(events.size() + *room);
    for (const auto& e : events) {
        smf::event_node* node = ctx.track.events.append();
        node->time = e.time;
        node->status = e.status;
        node->data1 = e.key;
        node->data2 = e.velocity;
    }
    filters::pair_note_offs(ctx);
    filters::place_note_offs(ctx);
    outcome result;
    result.out = diag.messages;
    for (const smf::event_node* n = ctx.track.events.first(); n != nullptr; n = n->next())
        result.events.push_back({n->time, n->status, n->data1, n->data2});
    return result;
}

class DrumWalks : public ::testing::Test {};

constexpr std::uint8_t on_status = 0x99;

event note(std::int32_t time, int key, int velocity) {
    return {time, on_status, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)};
}

// The reference itself, on cases worked out by hand.
TEST_F(DrumWalks, ReferenceFollowsTheRules) {
    struct hand_case {
        std::string name;
        std::vector<event> input;
        outcome expected;
    } const cases[] = {
        {"overlapping keys",
         {note(0, 36, 100), note(1, 42, 100), note(1, 36, 0), note(5, 42, 0)},
         {{note(0, 36, 100), note(1, 36, 0), note(1, 42, 100), note(2, 42, 0)}, ""}},
        {"a key struck again",
         {note(0, 36, 100), note(48, 36, 90), note(96, 36, 0)},
         {{note(0, 36, 100), note(1, 36, 0), note(48, 36, 90), note(49, 36, 0)}, warning_text(0, 48)}},
        {"note-offs of one tick",
         {note(0, 36, 100), note(0, 38, 100), {0, 0xC9, 1, 0}, note(7, 38, 0), note(9, 36, 0)},
         {{note(0, 36, 100), note(0, 38, 100), {0, 0xC9, 1, 0}, note(1, 38, 0), note(1, 36, 0)}, ""}},
        {"a missing note-off after a warning",
         {note(0, 36, 100), note(0, 36, 100), note(5, 36, 0), note(6, 40, 100), {7, 0xB9, 40, 0}},
         {{note(0, 36, 100), note(0, 36, 0), note(0, 36, 100), note(1, 36, 0), note(6, 40, 100), note(7, 40, 0),
           {7, 0xB9, 40, 0}},
          warning_text(0, 0) + not_found_text(6)}},
        {"stray note-offs",
         {note(0, 40, 0), note(2, 36, 100), note(3, 36, 0), note(4, 36, 0)},
         {{note(2, 36, 100), note(3, 36, 0)}, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(literal_walks(c.input), c.expected);
    }
}

// A drum track as pass 1 leaves it: in time order, one channel, note-offs
// as note-ons of velocity 0, other kinds in between (some with a key's
// number as their first byte), many events at one tick.
std::vector<event> generated_track(std::mt19937& random) {
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    const int size_class = pick(0, 99);
    const int size = size_class < 70 ? pick(0, 40) : size_class < 95 ? pick(40, 300) : pick(300, 1500);
    const int keys = pick(1, 6);
    const double advance = std::vector<double>{0.1, 0.4, 0.8}[static_cast<std::size_t>(pick(0, 2))];
    const int max_step = pick(1, 3);
    const double note_off_share = 0.3 + 0.4 * std::uniform_real_distribution<double>(0, 1)(random);

    std::int32_t time = chance(0.2) ? pick(0, 1000000) : 0;
    std::vector<event> track;
    auto key = [&] { return 35 + pick(0, keys - 1); };
    for (int i = 0; i < size; ++i) {
        if (chance(advance)) time += pick(1, max_step);
        const int kind = pick(0, 99);
        if (kind < 20) {
            const std::uint8_t other[] = {0xB9, 0xA9, 0xC9, 0xD9, 0xE9, 0xFF, 0xF0, 0xF7};
            const std::uint8_t status = other[pick(0, 7)];
            track.push_back({time, status, static_cast<std::uint8_t>(chance(0.5) ? key() : pick(0, 127)),
                             static_cast<std::uint8_t>(pick(0, 127))});
        } else if (std::uniform_real_distribution<double>(0, 1)(random) < note_off_share) {
            track.push_back(note(time, key(), 0));
        } else {
            track.push_back(note(time, key(), pick(1, 127)));
        }
    }
    // Most tracks end with a note-off of every key, so that every note-on
    // has a later event of its key.
    if (chance(0.85)) {
        if (chance(0.5)) time += pick(0, max_step);
        for (int k = 35; k < 35 + keys; ++k) track.push_back(note(time, k, 0));
    }
    return track;
}

TEST_F(DrumWalks, LinearWalksGiveTheListOfTheLiteralOnes) {
    std::mt19937 random(20240611);
    int not_found = 0;
    int stray = 0;
    int warned = 0;
    struct failure {
        std::vector<event> input;
        outcome reference;
        outcome real;
    };
    std::vector<failure> failures;
    for (int t = 0; t < 4000; ++t) {
        const std::vector<event> input = generated_track(random);
        const outcome reference = literal_walks(input);
        const outcome real = real_walks(input);
        if (!(real == reference)) {
            if (failures.size() < 3) failures.push_back({input, reference, real});
        }
        if (reference.out.find("not found") != std::string::npos) ++not_found;
        if (reference.out.find("ON-ON") != std::string::npos) ++warned;
        // More note-offs than note-ons: some were strays, taken off.
        std::ptrdiff_t offs_over_ons = 0;
        for (const event& e : input) offs_over_ons += e.status != on_status ? 0 : e.velocity == 0 ? 1 : -1;
        if (offs_over_ons > 0) ++stray;
    }
    for (const auto& f : failures) {
        ADD_FAILURE() << "input " << ::testing::PrintToString(f.input) << "\nreference " << f.reference
                      << "\nreal " << f.real;
    }
    EXPECT_TRUE(failures.empty());
    // The generated tracks reach every branch many times.
    EXPECT_GT(not_found, 200);
    EXPECT_GT(stray, 200);
    EXPECT_GT(warned, 1000);
    EXPECT_LT(warned, 3800);
}


// The placing writes ahead of its reading by one record for each new
// note-off: the unread rest moves up when the list has room (1024 records
// at least), else the records wait in a queue that grows; the note-offs of
// one tick wait in a list that grows too.  Each shape of track at each room
// against the reference.
TEST_F(DrumWalks, TracksThatOutgrowTheirRecords) {
    struct shape {
        std::string name;
        std::vector<event> track;
    };
    std::vector<shape> shapes;
    {
        // A key struck again and again, one note-off at the end: each strike
        // writes one record further ahead, past several gaps.
        std::vector<event> t;
        for (int i = 0; i < 3000; ++i) t.push_back(note(i, 36, 100));
        t.push_back(note(3000, 36, 0));
        shapes.push_back({"struck again 3000 times", t});
    }
    {
        // Many keys at one tick, their note-offs later: more note-offs wait
        // for the next tick than the list first holds.
        std::vector<event> t;
        for (int tick = 0; tick < 200; tick += 10) {
            for (int k = 0; k < 40; ++k) t.push_back(note(tick, 30 + k, 90));
            for (int k = 0; k < 40; ++k) t.push_back(note(tick + 5, 30 + k, 0));
        }
        shapes.push_back({"40 keys a tick", t});
    }
    {
        // Long notes over one another and a few keys struck again: the
        // records ahead stay a few while the walk goes on, so a queue of
        // them goes round many times, and grows now and then.
        std::vector<event> t;
        for (int i = 0; i < 6000; ++i) {
            t.push_back(note(i * 2, 40 + i % 8, 100));
            if (i % 97 == 0) t.push_back(note(i * 2 + 1, 40 + (i + 3) % 8, 100));
            if (i >= 4) t.push_back(note(i * 2 + 1, 40 + (i - 4) % 8, 0));
        }
        for (int k = 0; k < 8; ++k) t.push_back(note(12001, 40 + k, 0));
        shapes.push_back({"long notes", t});
    }
    const std::optional<std::size_t> rooms[] = {{}, 0, 1023, 1024, 1500, 1 << 16};
    for (const auto& sh : shapes) {
        const outcome reference = literal_walks(sh.track);
        for (const auto& room : rooms) {
            SCOPED_TRACE(sh.name + ", room " + (room ? std::to_string(*room) : std::string("as it grows")));
            EXPECT_EQ(real_walks(sh.track, room), reference);
        }
    }
}

}  // namespace
