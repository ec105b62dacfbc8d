// An interrupt at any moment of a --repair run ends it with "Terminated by
// user." as the last line on standard output and in the log: what the run
// held back is told before the end, or not at all, never after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvo/driver.h"
#include "platform/interrupt.h"
#include "support/smf_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace kt;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One in-process run, its standard output caught in `caught`.
int run_caught(const std::vector<std::string>& words, const fs::path& caught) {
    std::vector<const char*> argv = {"kelvo"};
    for (const auto& w : words) argv.push_back(w.c_str());
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int out = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, 1);
    ::close(out);
    const int status = kelvo::run_kelvo(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return status;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(RepairInterrupt, TheEndIsToldLastWhereverItComes) {
    const fs::path dir = fs::temp_directory_path() / ("kelvo-repair-interrupt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A chunk of another type (the strict run warns, and held back) and a
    // note left sounding (the mending mends it): every stage has its polls.
    const bytes song = kt::smf(1, 480)
                           .chunk("XFIH", {1, 2, 3, 4})
                           .track({delta(0), tempo(500000), delta(0), eot()})
                           .track({delta(0), on(0, 60, 100), delta(480), on(0, 62, 100), delta(0), eot()})
                           .bytes();
    {
        std::ofstream(dir / "song.mid", std::ios::binary).write(reinterpret_cast<const char*>(song.data()),
                                                                  static_cast<std::streamsize>(song.size()));
    }
    const std::string in = (dir / "song.mid").string();
    const std::string out = (dir / "out.mid").string();
    const fs::path caught = dir / "stdout.txt";
    platform::host.owns_signals = true;
    int interrupted = 0;
    bool finished = false;
    for (std::uint32_t poll = 1; poll < 2000 && !finished; ++poll) {
        SCOPED_TRACE("the interrupt at poll " + std::to_string(poll));
        platform::host.interrupt_at_poll = poll;
        const int status = run_caught({"--repair", "-L", in, out}, caught);
        platform::host.interrupt_at_poll = 0;
        if (status == 0) {
            finished = true;
            break;
        }
        ASSERT_EQ(status, 3);
        ++interrupted;
        const std::string shown = read_text(caught);
        EXPECT_TRUE(ends_with(shown, "Terminated by user.\n")) << shown;
        if (fs::exists(dir / "out.LOG")) {
            const std::string log = read_text(dir / "out.LOG");
            EXPECT_TRUE(ends_with(log, "Terminated by user.\n")) << log;
        }
        EXPECT_FALSE(fs::exists(dir / "out.mid"));
    }
    platform::host.owns_signals = false;
    kelvo::reset_all_state();
    EXPECT_TRUE(finished);
    EXPECT_GT(interrupted, 3);
    const std::string log = read_text(dir / "out.LOG");
    EXPECT_NE(log.find("repaired sounding_notes"), std::string::npos) << log;
    fs::remove_all(dir);
}

}  // namespace
