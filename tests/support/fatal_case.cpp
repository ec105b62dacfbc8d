/*
 * Runs kelvo on one input under three command lines and compares status, output text and the
 * complete set of files left.
 */
#include "support/fatal_case.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/harness.h"

namespace kt {

void expect_fatal(const fatal_case& c) {
    const std::vector<std::vector<std::string>> command_lines = {
        {"in.mid", "out.mid"},
        {"-Gb", "in.mid", "out.mid"},
        {"in.mid"},
    };
    for (const auto& args : command_lines) {
        std::string line = "kelvo";
        for (const auto& a : args) line += " " + a;
        SCOPED_TRACE(c.name + " / " + line);
        // A fresh sandbox for each command line, so files left by one run cannot appear in the
        // next comparison.
        sandbox box;
        box.write("in.mid", c.input);
        const auto r = box.run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.files, (std::map<std::string, bytes>{{"in.mid", c.input}}));
    }
}

}  // namespace kt
