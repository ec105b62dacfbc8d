// A file passed through without options comes out in the writer's canonical
// form: running status, minimal delta times, the end-of-track at the time of
// the last event, freshly counted chunk lengths, and every note-off
// 8n kk vv as 9n kk 00, so that notes share one running status.
#include <gtest/gtest.h>

#include "support/common.h"
#include "support/harness.h"

namespace {

using kt::bytes;

const std::string banner = kt::banner + "\n";

TEST(SmfRoundTrip, WritesTheCanonicalFormWithoutOptions) {
    const bytes input =
        kt::smf(1, 96)
            .track({
                kt::delta(0), kt::text_meta(0x03, "Title"),
                kt::delta(0), kt::tempo(500000),
                kt::delta(0), kt::meta(0x58, {0x04, 0x02, 0x18, 0x08}),
                kt::delta(384), kt::eot(),  // ends a whole measure after the last event
            })
            .track({
                kt::raw({0x00, 0xC0, 0x05}),
                kt::raw({0x00, 0xB0, 0x07, 0x64}),
                kt::raw({0x00, 0x90, 0x3C, 0x64}),
                kt::raw({0x00, 0x90, 0x3E, 0x64}),        // status repeated in the input
                kt::raw({0x83, 0x60, 0x80, 0x3C, 0x40}),
                kt::raw({0x00, 0x3E, 0x40}),              // running status in the input
                kt::raw({0x80, 0x0A, 0x90, 0x40, 0x64}),  // delta 10 in two bytes
                kt::raw({0x00, 0xFF, 0x06, 0x01, 0x41}),
                kt::raw({0x00, 0x90, 0x43, 0x64}),
                kt::raw({0x60, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                kt::raw({0x00, 0x90, 0x45, 0x64}),
                kt::raw({0x81, 0x00, 0x80, 0x40, 0x40}),
                kt::raw({0x00, 0x43, 0x40}),
                kt::raw({0x00, 0x80, 0x45, 0x40}),
                kt::raw({0x00, 0xE0, 0x00, 0x40}),
                kt::raw({0x00, 0xD0, 0x20}),
                kt::raw({0x05, 0x10}),                    // one data byte under running status
                kt::raw({0x83, 0x60, 0xFF, 0x2F, 0x00}),  // end-of-track 480 ticks late
            })
            .bytes();

    const bytes expected = {
        // MThd, length 6, format 1, 2 tracks, division 96
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x60,
        // MTrk, 28 bytes
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x1C,
        0x00, 0xFF, 0x03, 0x05, 'T', 'i', 't', 'l', 'e',
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
        0x00, 0xFF, 0x2F, 0x00,                    // moved to time 0, the last event's
        // MTrk, 68 bytes
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x44,
        0x00, 0xC0, 0x05,
        0x00, 0xB0, 0x07, 0x64,
        0x00, 0x90, 0x3C, 0x64,
        0x00, 0x3E, 0x64,                          // running status applied
        0x83, 0x60, 0x3C, 0x00,                    // 80 3C 40 as 90 3C 00, status left out
        0x00, 0x3E, 0x00,                          // 3E 40 under running status 80, likewise
        0x0A, 0x40, 0x64,                          // delta in its shortest form; status 90 still runs
        0x00, 0xFF, 0x06, 0x01, 0x41,
        0x00, 0x90, 0x43, 0x64,                    // status again after a meta event
        0x60, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
        0x00, 0x90, 0x45, 0x64,                    // and after an exclusive
        0x81, 0x00, 0x40, 0x00,                    // 80 40 40 as 90 40 00
        0x00, 0x43, 0x00,
        0x00, 0x45, 0x00,                          // 80 45 40: its own status in the input, none here
        0x00, 0xE0, 0x00, 0x40,
        0x00, 0xD0, 0x20,
        0x05, 0x10,
        0x00, 0xFF, 0x2F, 0x00,                    // at the time of the last event
    };

    kt::sandbox box;
    box.write("in.mid", input);
    const auto r = box.run({"in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "\n" + "Completed.\n");
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files.at("in.mid"), input);
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(expected));

    // The canonical form is a fixed point.
    const auto again = box.run({"out.mid", "again.mid"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    ASSERT_EQ(again.files.count("again.mid"), 1u);
    EXPECT_EQ(kt::hex(again.files.at("again.mid")), kt::hex(expected));
}

TEST(SmfRoundTrip, KeepsTheLatestTimeInFourBytes) {
    // 0FFFFFFF ticks, the largest delta time a standard quantity carries,
    // written in a longer form than needed.
    const bytes input = kt::smf(1, 480)
                            .track({kt::raw({0x80, 0xFF, 0xFF, 0xFF, 0x7F}), kt::on(0, 60, 100),
                                    kt::delta(0), kt::off(0, 60), kt::delta(0), kt::eot()})
                            .bytes();
    const bytes expected = {
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0,
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0E,
        0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64,
        0x00, 0x3C, 0x00,                          // the note-off as 90 3C 00
        0x00, 0xFF, 0x2F, 0x00,
    };
    kt::sandbox box;
    box.write("in.mid", input);
    const auto r = box.run({"in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.files.count("out.mid"), 1u);
    EXPECT_EQ(kt::hex(r.files.at("out.mid")), kt::hex(expected));
}

}  // namespace
