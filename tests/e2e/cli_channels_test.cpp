// The three text channels, written out in full: the console (standard
// error, CR before every LF; here a file, so without the progress lines),
// standard output (warnings and errors, each after a line feed of its own)
// and the log file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/harness.h"
#include "support/smf_builder.h"

namespace {

using kt::banner;
using kt::bytes;
using kt::delta;
using kt::eot;
using kt::first_track;
using kt::second_track;
using kt::two_track_song;
using file_map = std::map<std::string, bytes>;

// The sandbox starts with a song and a stale out.LOG, so one run checks exit status, both streams
// and the complete set of files left behind. The song comes back byte for byte, which lets the
// input double as the expected output.
TEST(cli_channels, OnePassRun) {
    kt::sandbox box;
    box.write("in.mid", two_track_song());
    // The log is made anew by each run.
    box.write_text("out.LOG", "left over from an earlier run\n");
    // The log is asked for by -L alone; its name comes from the output file, so out.mid gives
    // out.LOG.
    const kt::run_result r = box.run({"-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "\n" + "\n" + "Completed.\n");
    // Comparing the whole map rather than single entries means that a stray extra file fails the
    // test too, and that the stale line must be gone from the log. The track headings are expected
    // in the log but not in the console text above.
    EXPECT_EQ(r.files, (file_map{{"in.mid", two_track_song()},
                                 {"out.mid", two_track_song()},
                                 {"out.LOG", kt::as_bytes(banner + "\n\n"
                                                                   "***** Track 01 *****\n"
                                                                   "***** Track 02 *****\n"
                                                                   "Completed.\n")}}));
}

// Same song and command as the one-pass run but without -L: the console text must not change, and
// the file map must hold no out.LOG.
TEST(cli_channels, WithoutLogTheConsoleIsTheSame) {
    kt::sandbox box;
    box.write("in.mid", two_track_song());
    const kt::run_result r = box.run({"in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "\n" + "\n" + "Completed.\n");
    EXPECT_EQ(r.files, (file_map{{"in.mid", two_track_song()}, {"out.mid", two_track_song()}}));
}

TEST(cli_channels, TwoPassRun) {
    kt::sandbox box;
    box.write("in.mid", two_track_song());
    const kt::run_result r = box.run({"-Ec", "-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The console names each pass but gets neither the track headings nor the blank line that
    // closes each pass in the log.
    EXPECT_EQ(r.err, banner + "\n" + "\n" +
                         "<<<<<  Pass 1  >>>>>\n" +
                         "<<<<<  Pass 2  >>>>>\n" +
                         "Completed.\n");
    // Track numbers start again at 01 in pass 2, and the edit lines show up in that pass only,
    // each under the track it belongs to.
    EXPECT_EQ(kt::text(r.files.at("out.LOG")), banner + "\n\n"
                                                        "<<<<<  Pass 1  >>>>>\n"
                                                        "***** Track 01 *****\n"
                                                        "***** Track 02 *****\n"
                                                        "\n"
                                                        "<<<<<  Pass 2  >>>>>\n"
                                                        "***** Track 01 *****\n"
                                                        "          : cut 2nd measure\n"
                                                        "***** Track 02 *****\n"
                                                        "          : cut 2nd measure\n"
                                                        "\n"
                                                        "Completed.\n");
    // The log reports a cut in both tracks, yet for this song the bytes written are the same as
    // those read.
    EXPECT_EQ(r.files.at("out.mid"), two_track_song());
}

TEST(cli_channels, WarningGoesToStandardOutputAfterItsOwnLineFeedAndToTheLog) {
    // Two stray bytes follow the last complete track, so the song itself is whole and the run can
    // still succeed.
    const bytes input = kt::smf(1, 480).track(first_track()).track(second_track()).trailing({0x00, 0x01}).bytes();
    const std::string warning = "warning: unexpected byte(s) after valid datum...truncated.\n";

    kt::sandbox box;
    box.write("in.mid", input);
    kt::run_result r = box.run({"-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    // The leading line feed belongs to standard output alone: in the log the same warning follows
    // the track 02 heading directly.
    EXPECT_EQ(r.out, "\n" + warning);
    // The warning is absent here, which pins down that it is not repeated on the console.
    EXPECT_EQ(r.err, banner + "\n\n" + "Completed.\n");
    EXPECT_EQ(kt::text(r.files.at("out.LOG")),
              banner + "\n\n***** Track 01 *****\n***** Track 02 *****\n" + warning + "Completed.\n");
    // The output equals the plain song, so the two trailing bytes were dropped and not copied.
    EXPECT_EQ(r.files.at("out.mid"), two_track_song());

    // In two passes the warning belongs to pass 1 and comes only once.
    r = box.run({"-Ge", "-L", "--overwrite", "in.mid", "out.mid"});
    // This run shares the sandbox with the first, whose out.mid is still there when --overwrite
    // writes to that name again. The log expected below holds the second run's text alone.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n" + warning);
    EXPECT_EQ(kt::text(r.files.at("out.LOG")), banner + "\n\n<<<<<  Pass 1  >>>>>\n"
                                                        "***** Track 01 *****\n***** Track 02 *****\n" +
                                                   warning +
                                                   "\n<<<<<  Pass 2  >>>>>\n"
                                                   "***** Track 01 *****\n"
                                                   "      1920: insert GS Reset\n"
                                                   "***** Track 02 *****\n"
                                                   "\nCompleted.\n");
}

TEST(cli_channels, WarningInsideATrackStandsInItsBlock) {
    // The foreign chunk is met while track 2 is read and uses up no track
    // number: the track chunk after it is still track 2.
    const bytes input =
        kt::smf(1, 480).track(first_track()).chunk("XFIH", {1, 2, 3}).track(second_track()).bytes();
    // Three bytes in a chunk of type XFIH sit between the two track chunks, so the warning falls
    // due after the heading of track 2 has been logged.
    kt::sandbox box;
    box.write("in.mid", input);
    const kt::run_result r = box.run({"-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    // Inside a track block the warning is indented by three spaces; the one for bytes after the
    // last track starts at the margin.
    EXPECT_EQ(r.out, "\n   warning: unknown block type...truncated.\n");
    EXPECT_EQ(kt::text(r.files.at("out.LOG")), banner + "\n\n"
                                                        "***** Track 01 *****\n"
                                                        "***** Track 02 *****\n"
                                                        "   warning: unknown block type...truncated.\n"
                                                        "Completed.\n");
    // The foreign chunk is left out of the output, and the track behind it is still read in full.
    EXPECT_EQ(r.files.at("out.mid"), two_track_song());
}

TEST(cli_channels, MacBinaryNoticeGoesToTheConsoleAndTheLog) {
    kt::sandbox box;
    // The wrapper goes around the finished song, so it has to be added after both tracks.
    box.write("in.mid", kt::smf(1, 480).track(first_track()).track(second_track()).macbinary().bytes());
    const kt::run_result r = box.run({"-L", "in.mid", "out.mid"});
    EXPECT_EQ(r.status, 0);
    // The notice is not treated as a warning: standard output stays empty and the status stays 0.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "\n\nTruncate Mac-Binary.\n\n" + "Completed.\n");
    EXPECT_EQ(kt::text(r.files.at("out.LOG")),
              banner + "\n\nTruncate Mac-Binary.\n\n***** Track 01 *****\n***** Track 02 *****\nCompleted.\n");
    // What is written is the bare song, without the wrapper.
    EXPECT_EQ(r.files.at("out.mid"), two_track_song());
}

TEST(cli_channels, FatalMessageEndsTheLogAndTheLogStays) {
    // The header claims three tracks while the file holds two, so reading runs into the end of the
    // file when it looks for the third.
    const bytes input = kt::smf(1, 480).track(first_track()).track(second_track()).tracks_field(3).bytes();
    for (const bool two : {false, true}) {
        SCOPED_TRACE(two ? "two passes" : "one pass");
        kt::sandbox box;
        box.write("in.mid", input);
        std::vector<std::string> args = {"-L", "in.mid", "out.mid"};
        // Putting -Gb in front turns the same command into a two-pass run. The error strikes while
        // pass 1 reads the song, so no heading for pass 2 is expected.
        if (two) args.insert(args.begin(), "-Gb");
        // With TMP set to the sandbox itself, a temporary file left by the failed run would appear
        // in r.files and break the comparison below.
        const kt::run_result r = box.run(args, {{"TMP", box.path()}});
        // A fatal error in the song ends with status 2, whereas a faulty command line gives 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "\nerror: unexpected EOF.\n");
        EXPECT_EQ(r.err.find("Completed."), std::string::npos) << r.err;
        // No out.mid may remain after the failure. The heading for track 03 is logged before its
        // chunk is found missing, and the "where" line, which standard output does not get, gives
        // the input's full size as the offset, since everything had been read by then.
        EXPECT_EQ(r.files, (file_map{{"in.mid", input},
                                     {"out.LOG", kt::as_bytes(banner + "\n\n" +
                                                              (two ? "<<<<<  Pass 1  >>>>>\n" : "") +
                                                              "***** Track 01 *****\n"
                                                              "***** Track 02 *****\n"
                                                              "***** Track 03 *****\n"
                                                              "error: unexpected EOF.\n"
                                                              "where: track 3, byte offset " +
                                                              std::to_string(input.size()) + "\n")}}));
    }
}

TEST(cli_channels, CommandLineErrorsReachStandardOutputOnly) {
    kt::sandbox box;
    box.write("in.mid", two_track_song());
    // The bad option comes last, after -L and both file names, so a run that acted on its
    // arguments as it met them could already have made the log.
    const kt::run_result r = box.run({"-L", "in.mid", "out.mid", "-Zz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nerror: invalid option: '-Zz'\n");
    // One line feed follows the banner here, not the two of a run that gets under way.
    EXPECT_EQ(r.err, banner + "\n");
    // The input is the sole file left: neither out.LOG nor out.mid is created when the command
    // line is refused.
    EXPECT_EQ(r.files, (file_map{{"in.mid", two_track_song()}}));
}

}  // namespace
