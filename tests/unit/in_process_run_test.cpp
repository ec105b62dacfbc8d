// The whole run can be driven in-process, one run after another: a run that
// ends early (fatal error, usage) leaves nothing behind for the next one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvo/driver.h"
#include "support/smf_builder.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as empty bytes, not as an error.
kt::bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return kt::bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const kt::bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The pointers in argv borrow from words, which outlives the call.
int run(const std::vector<std::string>& words) {
    std::vector<const char*> argv = {"kelvo"};
    for (const auto& w : words) argv.push_back(w.c_str());
    return kelvo::run_kelvo(static_cast<int>(argv.size()), argv.data());
}

TEST(InProcessRun, RunsRepeatAfterEarlyEnds) {
    // The process id keeps test processes running side by side out of each other's directory, and
    // remove_all clears what an earlier one with the same id left.
    const fs::path dir = fs::temp_directory_path() / ("kelvo-inproc-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const kt::bytes song = kt::smf(1, 480)
                               .track({kt::delta(0), kt::on(0, 60, 100), kt::delta(10), kt::on(0, 60, 0),
                                       kt::delta(0), kt::eot()})
                               .bytes();
    // The header announces two tracks but only one is built, so the run must end with status 2.
    const kt::bytes broken = kt::smf(1, 480).track({kt::delta(0), kt::eot()}).tracks_field(2).bytes();
    write_file(dir / "song.mid", song);
    write_file(dir / "broken.mid", broken);
    const std::string in = (dir / "song.mid").string();
    const std::string out = (dir / "out.mid").string();

    EXPECT_EQ(run({"-Gb", in, out}), 0);
    const kt::bytes first = read_file(out);
    // Two missing files would compare equal at the end, so the reference must hold something.
    ASSERT_FALSE(first.empty());

    // A fatal error in pass 1 of a backup-mode run, then an invalid option,
    // then the usage text.
    EXPECT_EQ(run({"-Gb", (dir / "broken.mid").string()}), 2);
    EXPECT_EQ(read_file(dir / "broken.mid"), broken);
    EXPECT_EQ(run({"-Zz"}), 1);
    EXPECT_EQ(run({"-?", in}), 1);

    // Without this, the comparison below could pass on the file left by the first run.
    fs::remove(out);
    EXPECT_EQ(run({"-Gb", in, out}), 0);
    EXPECT_EQ(read_file(out), first);
    EXPECT_EQ(read_file(dir / "song.mid"), song);

    // Directory order is unspecified, hence the sort. The exact list also fails on a stray file,
    // such as a temporary or backup left by the run that ended early.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"broken.mid", "out.mid", "song.mid"}));
    kelvo::reset_all_state();
    fs::remove_all(dir);
}

}  // namespace
