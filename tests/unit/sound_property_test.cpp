// The sound-neutral options change nothing that a GS module hears: for
// every generated song (sound_songs.h) and each option set, the notes of the
// output, with the channel's state at their start and stop
// (sound_model.h), are those of the input.  A song that needs -Sc (format 0,
// a track of two channels) runs only under the sets with -Sc.  Runs are
// in this process, in a sandbox of the test's own that also takes the
// temporary files; their console and messages go to a file there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kelvo/driver.h"
#include "support/harness.h"
#include "support/smf_events.h"
#include "support/sound_model.h"
#include "support/sound_songs.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t first_seed = 1;
constexpr std::uint32_t song_count = 300;
// Failures told in full; the seeds of all are listed.
constexpr std::size_t failures_shown = 3;

struct song_case {
    kt::sound_song song;
    std::vector<kt::note_record> notes;
};

const std::vector<song_case>& songs() {
    static const std::vector<song_case> all = [] {
        std::vector<song_case> made;
        for (std::uint32_t seed = first_seed; seed < first_seed + song_count; ++seed) {
            song_case c{kt::make_sound_song(seed), {}};
            c.notes = kt::heard_notes(kt::read_smf(c.song.file));
            made.push_back(std::move(c));
        }
        return made;
    }();
    return all;
}

kt::bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return kt::bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The variable as it was, put back at the end of the scope.
class scoped_env {
public:
    scoped_env(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

struct run_outcome {
    int status = -1;
    std::string said;  // standard output and error
    kt::bytes output;
};

// kelvo <options> in.mid out.mid in this process.
run_outcome run_kelvo(const kt::sandbox& box, const std::vector<std::string>& options, const kt::bytes& song) {
    const fs::path dir = box.path();
    box.write("in.mid", song);  // also a seed for the fuzzer, when it collects them
    fs::remove(dir / "out.mid");
    std::vector<std::string> words = {"kelvo"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back((dir / "in.mid").string());
    words.push_back((dir / "out.mid").string());
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());

    std::fflush(stdout);
    std::fflush(stderr);
    const fs::path said = dir / "said.txt";
    const int saved_out = ::dup(1);
    const int saved_err = ::dup(2);
    const int sink = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(sink, 1);
    ::dup2(sink, 2);
    ::close(sink);
    run_outcome r;
    r.status = kelvo::run_kelvo(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    kelvo::reset_all_state();
    const kt::bytes text = read_file(said);
    r.said.assign(text.begin(), text.end());
    r.output = read_file(dir / "out.mid");
    return r;
}

struct option_set {
    const char* name;
    std::vector<std::string> options;
    bool splits;  // -Sc among them: the songs that need it run too
};

void PrintTo(const option_set& set, std::ostream* os) {
    for (const auto& word : set.options) *os << word << ' ';
}

class SoundNeutral : public ::testing::TestWithParam<option_set> {};

TEST_P(SoundNeutral, EveryNoteSoundsAsInTheInput) {
    const option_set& set = GetParam();
    const kt::sandbox box;
    const scoped_env tmp("TMP", box.path());
    std::string failed_seeds;
    std::size_t failures = 0;
    std::size_t runs = 0;
    for (const song_case& c : songs()) {
        if (c.song.needs_split && !set.splits) continue;
        ASSERT_FALSE(c.notes.empty()) << "seed " << c.song.seed << " has no note to compare";
        ++runs;
        const run_outcome r = run_kelvo(box, set.options, c.song.file);
        std::string problem;
        if (r.status != 0) {
            problem = "kelvo ended with status " + std::to_string(r.status) + ":\n" + r.said;
        } else {
            try {
                problem = kt::first_difference(c.notes, kt::heard_notes(kt::read_smf(r.output)));
            } catch (const std::exception& e) {
                problem = std::string("the output does not read: ") + e.what();
            }
        }
        if (problem.empty()) continue;
        if (failures++ < failures_shown) {
            ADD_FAILURE() << "seed " << c.song.seed << " (" << c.song.traits << ") sounds different: " << problem;
        }
        failed_seeds += " " + std::to_string(c.song.seed);
    }
    EXPECT_EQ(failures, 0u) << failures << " of " << runs << " songs sound different; seeds:" << failed_seeds;
    EXPECT_GT(runs, song_count / 2);
}

std::string set_name(const ::testing::TestParamInfo<option_set>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Options, SoundNeutral,
    ::testing::Values(option_set{"Fr", {"-Fr"}, false}, option_set{"Fr2", {"-Fr2"}, false},
                      option_set{"Ft", {"-Ft"}, false}, option_set{"Fe", {"-Fe"}, false},
                      option_set{"Et", {"-Et"}, false}, option_set{"Et2", {"-Et2"}, false},
                      option_set{"Sc", {"-Sc"}, true},
                      option_set{"AllTogether", {"-Fr", "-Ft", "-Fe", "-Et", "-Sc"}, true},
                      option_set{"AllTogetherLevel2", {"-Fr2", "-Ft", "-Fe", "-Et2", "-Sc"}, true}),
    set_name);

}  // namespace
