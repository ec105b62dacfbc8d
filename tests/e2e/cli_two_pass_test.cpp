// Two-pass runs and their temporary file: where it is made (TMP, TMPDIR,
// the current directory), that it lives only while the run does, and the
// clean-up when a two-pass run fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/common.h"
#include "support/fifo_writer.h"
#include "support/harness.h"
#include "support/smf_builder.h"

namespace {

namespace fs = std::filesystem;
using kt::banner;
using kt::bytes;
using kt::delta;
using kt::eot;
using kt::fill_in_box;
using kt::two_track_song;
using file_map = std::map<std::string, bytes>;
using env_map = std::map<std::string, std::string>;

// Checks runs that read the song twice by watching the temporary file from outside and by looking
// at what is left on disk afterwards. One test holds the program in mid-run through a FIFO to
// inspect the file while it is open, and another runs the two-pass options to their normal end.
// The last two make runs fail, by an unusable directory and by a song that ends too early, and
// require the input to be intact. The name helpers allow for the six characters of the temporary
// name that can not be predicted.
bytes broken_song() {  // announces a third track that is not there
    return kt::smf(1, 480)
        .track({delta(0), kt::on(0, 60, 100), delta(480), kt::on(0, 60, 0), delta(0), eot()})
        .track({delta(0), eot()})
        .tracks_field(3)
        .bytes();
}

// Whether the text is the prefix, six characters of a unique name (no "/"
// or quote among them), then the suffix.
bool with_unique_part(const std::string& text, const std::string& prefix, const std::string& suffix) {
    // The length is checked first, so the comparisons below stay inside the text and prefix and
    // suffix can not overlap.
    if (text.size() != prefix.size() + 6 + suffix.size()) return false;
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    if (text.compare(prefix.size() + 6, suffix.size(), suffix) != 0) return false;
    const std::string unique = text.substr(prefix.size(), 6);
    // Refusing "/" keeps a file in a deeper directory from matching, and refusing the quote keeps
    // the match inside one quoted name.
    return unique.find_first_of("/'") == std::string::npos;
}

// Expects a bare file name of 8 + 6 + 4 = 18 characters. The fixed name @KLVTMP@.MID has 12 and
// does not match, so the planted file is never mistaken for the temporary one.
bool is_temp_name(const std::string& leaf) { return with_unique_part(leaf, "@KLVTMP@", ".MID"); }

// ---------------------------------------------------------------------------

struct placement_case {
    std::string name;
    // Values may contain <box>, replaced by the sandbox path in the test body.
    env_map env;
    std::string dir;  // relative to the sandbox; "" for the sandbox itself
};

std::ostream& operator<<(std::ostream& os, const placement_case& c) { return os << c.name; }

class cli_temp_file_placement : public ::testing::TestWithParam<placement_case> {};

// The input is a FIFO, so the run can be held in pass 1 after the temporary
// file was made and looked at from outside.
TEST_P(cli_temp_file_placement, ExistsOnlyWhileTheRunLasts) {
    const placement_case& c = GetParam();
    kt::sandbox box;
    box.make_dir("t1");
    box.make_dir("t2");
    // The output's own new file is held in its folder, away from these.
    box.make_dir("o");
    // With neither TMP nor TMPDIR, /tmp: never the current directory.
    const std::string expected_dir = c.dir.empty() ? "/tmp" : box.path() + "/" + c.dir;
    // An older file of the fixed name is somebody else's and stays.
    const std::string planted = (c.dir.empty() ? "" : c.dir + "/") + "@KLVTMP@.MID";
    box.write_text(planted, "not kelvo's\n");
    const std::string fifo = box.path() + "/in.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    env_map env;
    for (const auto& [k, v] : c.env) env[k] = fill_in_box(v, box.path());

    kt::running run = box.start({"-Ec", "in.mid", "o/out.mid"}, env);
    kt::fifo_writer writer(fifo);
    ASSERT_TRUE(writer.is_open());
    const bytes all = two_track_song();
    const std::size_t head = 14 + 8 + 2;  // the header and the start of track 1
    ASSERT_TRUE(writer.write(bytes(all.begin(), all.begin() + head)));

    // Looked for where the run holds it open: it may have no name.
    std::vector<kt::held_file> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& dir : {box.path(), box.path() + "/t1", box.path() + "/t2", std::string("/tmp")})
            for (const auto& f : kt::files_held_in(run.pid(), dir))
                if (f.unnamed || is_temp_name(fs::path(f.path).filename().string())) seen.push_back(f);
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(fs::path(seen[0].path).parent_path().string(), expected_dir);
    EXPECT_EQ(seen[0].mode, 0600u);

    ASSERT_TRUE(writer.write(bytes(all.begin() + head, all.end())));
    writer.close();
    const kt::run_result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.files, (file_map{{"o/out.mid", two_track_song()}, {planted, kt::as_bytes("not kelvo's\n")}}));
    if (!seen[0].unnamed) {
        EXPECT_FALSE(fs::exists(seen[0].path)) << seen[0].path;
    }
}

// TMP goes before TMPDIR, and an empty value is passed over like a missing one: an empty TMP with
// TMPDIR set gives t2, and both empty give /tmp. A relative TMP is taken from the sandbox, where
// the program runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, cli_temp_file_placement,
    ::testing::Values(placement_case{"tmp", {{"TMP", "<box>/t1"}}, "t1"},
                      placement_case{"tmp_with_slash", {{"TMP", "<box>/t1/"}}, "t1"},
                      placement_case{"tmp_relative", {{"TMP", "t1"}}, "t1"},
                      placement_case{"tmpdir", {{"TMPDIR", "<box>/t2"}}, "t2"},
                      placement_case{"tmp_before_tmpdir", {{"TMP", "<box>/t1"}, {"TMPDIR", "<box>/t2"}}, "t1"},
                      placement_case{"empty_tmp_counts_as_unset", {{"TMP", ""}, {"TMPDIR", "<box>/t2"}}, "t2"},
                      placement_case{"neither", {}, ""},
                      placement_case{"both_empty", {{"TMP", ""}, {"TMPDIR", ""}}, ""}));

TEST(cli_two_pass, EveryTwoPassOptionLeavesNoTemporaryFile) {
    const std::vector<std::vector<std::string>> option_sets = {{"-Gb"}, {"-Ge"}, {"-Ge2"}, {"-Ec"}, {"-EcGbe2"}};
    for (const auto& options : option_sets) {
        SCOPED_TRACE(::testing::PrintToString(options));
        kt::sandbox box;
        box.make_dir("t");
        box.write("in.mid", two_track_song());
        std::vector<std::string> args = options;
        args.insert(args.end(), {"in.mid", "out.mid"});
        // TMP points to an empty directory of this sandbox, so a leftover can be seen there.
        const kt::run_result r = box.run(args, {{"TMP", box.path() + "/t"}});
        EXPECT_EQ(r.status, 0) << r.out;
        // Without this check an empty directory would prove nothing, since a one-pass run might
        // need no temporary file.
        EXPECT_NE(r.err.find("<<<<<  Pass 2  >>>>>"), std::string::npos) << r.err;
        EXPECT_EQ(r.files.size(), 2u);
        EXPECT_EQ(r.files.at("in.mid"), two_track_song());
        EXPECT_EQ(r.files.count("out.mid"), 1u);
        // Looks at the directory itself, which also catches an entry that r.files does not list,
        // such as a subdirectory.
        EXPECT_TRUE(fs::is_empty(box.path() + "/t"));
    }
}

// ---------------------------------------------------------------------------

TEST(cli_two_pass, UnusableTemporaryDirectoryIsAnOpenErrorWithFullCleanUp) {
    struct unusable_case {
        env_map env;
        // Without a slash at the end: for <box>/nodir/ the message must still show a single slash
        // before the file name.
        std::string dir;     // the directory shown in the message
        std::string reason;  // the system's, after the name
    };
    const std::vector<unusable_case> cases = {
        {{{"TMP", "<box>/nodir"}}, "<box>/nodir", "No such file or directory"},
        {{{"TMP", "<box>/nodir/"}}, "<box>/nodir", "No such file or directory"},
        {{{"TMPDIR", "<box>/nodir"}}, "<box>/nodir", "No such file or directory"},
        {{{"TMP", "<box>/plain"}}, "<box>/plain", "Not a directory"},  // a file, not a directory
    };
    for (const auto& c : cases) {
        // With no output named, the result is to replace the input, so a failure here must also
        // leave in.mid as it was.
        for (const bool backup : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.env) + (backup ? " backup mode" : " output named"));
            kt::sandbox box;
            box.write("in.mid", two_track_song());
            // Written for each case, though one alone uses it as a directory, so the expected
            // files are the same throughout.
            box.write_text("plain", "x");
            env_map env;
            for (const auto& [k, v] : c.env) env[k] = fill_in_box(v, box.path());
            std::vector<std::string> args = {"-Gb", "-L", "in.mid"};
            if (!backup) args.push_back("out.mid");
            const kt::run_result r = box.run(args, env);

            EXPECT_EQ(r.status, 2);
            // Stops at the fixed part of the name; the six characters after it differ from run to
            // run and are checked by with_unique_part.
            const std::string message = "I/O error(can not open): '" + fill_in_box(c.dir, box.path()) + "/@KLVTMP@";
            EXPECT_TRUE(with_unique_part(r.out, "\n" + message, ".MID': " + c.reason + "\n")) << r.out;
            // The log is named after the output, or after the input when no output was given.
            const std::string log_name = backup ? "in.LOG" : "out.LOG";
            ASSERT_EQ(r.files.count(log_name), 1u) << ::testing::PrintToString(r.files);
            const std::string log = kt::text(r.files.at(log_name));
            EXPECT_TRUE(with_unique_part(log, banner + "\n" + message, ".MID': " + c.reason + "\n")) << log;
            // The log's text was checked above, so its own bytes are put in here. What remains to
            // be shown is that in.mid is unchanged and no out.mid or backup copy is left.
            EXPECT_EQ(r.files, (file_map{{"in.mid", two_track_song()},
                                         {"plain", kt::as_bytes("x")},
                                         {log_name, r.files.at(log_name)}}));
        }
    }
}

TEST(cli_two_pass, FatalErrorInBackupModeRestoresTheInputAndRemovesEverythingElse) {
    const std::vector<std::vector<std::string>> option_sets = {{"-Gb"}, {"-Ge"}, {"-Ec"}, {"-Ge2", "-Et"}};
    for (const auto& options : option_sets) {
        SCOPED_TRACE(::testing::PrintToString(options));
        kt::sandbox box;
        box.make_dir("t");
        // The header announces three tracks and two are there, so the reader meets the end of the
        // file while looking for the third.
        box.write("in.mid", broken_song());
        std::vector<std::string> args = options;
        // No output name follows, which selects backup mode.
        args.push_back("in.mid");
        const kt::run_result r = box.run(args, {{"TMP", box.path() + "/t"}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "\nerror: unexpected EOF.\n");
        // The original bytes under the original name, with neither a partial result nor a backup
        // copy beside them.
        EXPECT_EQ(r.files, (file_map{{"in.mid", broken_song()}}));
        EXPECT_TRUE(fs::is_empty(box.path() + "/t"));
    }
}

}  // namespace
