#include "support/filter_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "support/common.h"
#include "support/fatal_case.h"
#include "support/harness.h"

namespace kt {

namespace {

bytes song_of(const std::vector<track_items>& tracks, int division) {
    smf song(1, division);
    for (const auto& t : tracks) song.track(t);
    return song.bytes();
}

std::string heading(std::size_t track) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "***** Track %02zu *****\n", track);
    return buf;
}

// The last line of a text that ends in a line feed.
std::string last_line(const std::string& text) {
    if (text.size() < 2) return text;
    return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

void expect_filter_case(const filter_case& c) {
    SCOPED_TRACE(c.name);
    const bytes input = song_of(c.input, c.division);
    const bool fatal = c.status != 0;
    if (c.log.size() > c.input.size() || (!fatal && c.output.size() != c.input.size())) {
        ADD_FAILURE() << "a case gives the log of at most its tracks and, unless fatal, every track as written";
        return;
    }

    std::string log = banner + "\n\n";
    // A fatal case got at least as far as the first track.
    const std::size_t headings = fatal ? std::max<std::size_t>(c.log.size(), 1) : c.input.size();
    for (std::size_t t = 0; t < headings; ++t) {
        log += heading(t + 1);
        if (t < c.log.size()) log += c.log[t];
    }
    log += fatal ? last_line(c.out) : "Completed.\n";

    std::vector<std::string> args = c.options;
    for (const char* word : {"-L", "in.mid", "out.mid"}) args.push_back(word);
    sandbox box;
    box.write("in.mid", input);
    const run_result r = box.run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    std::map<std::string, bytes> files = {{"in.mid", input}, {"out.LOG", as_bytes(log)}};
    if (!fatal) {
        // Not a terminal: no progress lines.
        EXPECT_EQ(r.err, banner + "\r\n\r\nCompleted.\r\n");
        files["out.mid"] = song_of(c.output, c.division);
    }
    // One by one, so that a failure shows text as text and bytes as hex.
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        ASSERT_EQ(r.files.count(name), 1u);
        if (name == "out.LOG")
            EXPECT_EQ(text(r.files.at(name)), text(data));
        else
            EXPECT_EQ(hex(r.files.at(name)), hex(data));
    }
    EXPECT_EQ(r.files.size(), files.size());
    if (fatal) {
        expect_fatal({c.name, input, c.out});
        return;
    }

    // Without a log the filters act the same.
    SCOPED_TRACE("without -L");
    args.erase(args.end() - 3);
    sandbox quiet;
    quiet.write("in.mid", input);
    const run_result q = quiet.run(args);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, c.out);
    ASSERT_EQ(q.files.count("out.mid"), 1u);
    EXPECT_EQ(hex(q.files.at("out.mid")), hex(files.at("out.mid")));
    EXPECT_EQ(q.files.size(), 2u);
}

}  // namespace

void expect_filter_cases(const std::vector<filter_case>& cases) {
    for (const auto& c : cases) expect_filter_case(c);
}

std::string param_line(long time, const std::string& name, const std::string& value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%10ld: %-20s = ", time, name.c_str());
    return buf + value + "\n";
}

std::string time_line(long time, const std::string& text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10ld: ", time);
    return buf + text + "\n";
}

}  // namespace kt
