// A collection cleaned into --out-dir: folders walked in name order with
// their relative paths kept, songs refused and failed named in the summary,
// outputs that exist left alone, name clashes refused before anything is
// written, one log per song, the progress line on a terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/sanitizer.h"
#include "support/collection.h"
#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"

namespace {

using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

// songs/ with a song that -Ft changes, one that needs no change, a format-0
// song in a deeper folder, and two files that are no songs; and a song
// named on its own whatever its name.
void write_collection(const kt::sandbox& box) {
    box.write("songs/a.mid", kt::lyric_song());
    box.write("songs/notes.txt", kt::as_bytes("not a song\n"));
    // This file and b.mid.bak are the two that the totals count as skipped; for the latter only
    // the last extension matters.
    box.write("songs/sub/b.MIDI", kt::two_track_song());
    box.write("songs/sub/b.mid.bak", kt::two_track_song());
    box.write("songs/sub/deeper/c.Kar", kt::format0_song());
    // The extension is not looked at when a file is named on the command line, so this one is
    // cleaned although a folder walk would pass over its like.
    box.write("loose.bin", kt::lyric_song());
}

// Must list exactly what write_collection() puts down: the test compares the whole sandbox with
// these inputs plus the outputs, so a file added in one place only makes it fail.
file_map collection_inputs() {
    return {{"songs/a.mid", kt::lyric_song()},           {"songs/notes.txt", kt::as_bytes("not a song\n")},
            {"songs/sub/b.MIDI", kt::two_track_song()},  {"songs/sub/b.mid.bak", kt::two_track_song()},
            {"songs/sub/deeper/c.Kar", kt::format0_song()}, {"loose.bin", kt::lyric_song()}};
}

// The expected songs come from single runs with the same options, so the test holds the collection
// to the single run and not to bytes of its own.
TEST(batch_collection, FoldersAreWalkedAndEachSongEqualsItsSingleRun) {
    const bytes lyric_cleaned = kt::single_run({"-Ft"}, kt::lyric_song()).song;
    ASSERT_FALSE(lyric_cleaned.empty());
    // If -Ft changed nothing here, a collection run that merely copied its songs would pass as
    // well.
    ASSERT_NE(lyric_cleaned, kt::lyric_song());
    const bytes split_cleaned = kt::single_run({"-Ft", "-Sc"}, kt::format0_song()).song;
    ASSERT_FALSE(split_cleaned.empty());

    // One command line with what it must give; `outputs` holds only the files that the run adds.
    struct collection_case {
        words options;
        int status;
        std::string err;
        file_map outputs;
    };
    // The refusal names the song by its path as walked, and the hint follows on a line of its own.
    // With -Sc the same song is cleaned and both lines are gone.
    const std::string refused = "songs/sub/deeper/c.Kar: error: not supported format 0.\n"
                                "hint: format 0 songs and tracks that mix channels: try -Sc\n";
    // Paths below "songs" are kept under "clean" without the folder's own name, while loose.bin
    // goes straight into it. The song b.MIDI comes out as it went in, since -Ft finds nothing to
    // remove there.
    const file_map without_split = {
        {"clean/a.mid", lyric_cleaned}, {"clean/sub/b.MIDI", kt::two_track_song()}, {"clean/loose.bin", lyric_cleaned}};
    file_map with_split = without_split;
    with_split["clean/sub/deeper/c.Kar"] = split_cleaned;
    // The first three cases differ only in the number of jobs and expect the same text, so neither
    // messages nor results may depend on which song is done first. Cleaned are a.mid, b.MIDI and
    // loose.bin, and c.Kar joins them under -Sc. One refused song is enough for status 2.
    const std::vector<collection_case> cases = {
        {{"-Ft", "--jobs=1"}, 2, refused + "3 cleaned, 1 refused, 0 failed, 2 skipped, 0 exist\n", without_split},
        {{"-Ft", "--jobs=7"}, 2, refused + "3 cleaned, 1 refused, 0 failed, 2 skipped, 0 exist\n", without_split},
        {{"-Ft"}, 2, refused + "3 cleaned, 1 refused, 0 failed, 2 skipped, 0 exist\n", without_split},
        {{"-Ft", "-Sc", "--jobs=3"}, 0, "4 cleaned, 0 refused, 0 failed, 2 skipped, 0 exist\n", with_split},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        kt::sandbox box;
        write_collection(box);
        const kt::run_result r = box.run(kt::concat(c.options, {"--out-dir=clean", "songs", "loose.bin"}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kt::banner_line() + c.err);
        // The map of all files must match, which also shows that the inputs are unchanged and that
        // no temporary file stays behind.
        file_map expected = collection_inputs();
        expected.insert(c.outputs.begin(), c.outputs.end());
        EXPECT_EQ(r.files, expected);
    }
}

TEST(batch_collection, OutputsThatExistAreLeftAloneUnlessOverwritten) {
    const bytes cleaned = kt::single_run({"-Ft"}, kt::lyric_song()).song;
    // Not a song at all, so a run that touched or replaced it could not go unnoticed.
    const bytes old = kt::as_bytes("an earlier run's song");
    struct exist_case {
        words options;
        std::string totals;
        bytes first_output;
    };
    // `first_output` is what clean/one.mid must hold afterwards: the old text, or the cleaned song
    // under --overwrite. The second song has no output yet and is cleaned in both cases.
    const std::vector<exist_case> cases = {
        {{}, "hint: 1 output exists and was left alone: --overwrite cleans it again\n" "1 cleaned, 0 refused, 0 failed, 0 skipped, 1 exist\n", old},
        {{"--overwrite"}, "2 cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n", cleaned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        kt::sandbox box;
        box.write("songs/one.mid", kt::lyric_song());
        box.write("songs/two.mid", kt::lyric_song());
        box.write("clean/one.mid", old);
        const kt::run_result r = box.run(kt::concat({"-Ft", "-L", "--out-dir=clean", "songs"}, c.options));
        // An output that exists is no failure: the status stays 0 and only the hint and the last
        // total tell of it.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kt::banner_line() + c.totals);
        EXPECT_EQ(r.files.at("clean/one.mid"), c.first_output);
        EXPECT_EQ(r.files.at("clean/two.mid"), cleaned);
        // A song left alone gets no log either.
        EXPECT_EQ(r.files.count("clean/one.LOG"), c.first_output == old ? 0u : 1u);
    }
}

TEST(batch_collection, AnOutputFolderInsideTheCollectionIsNotWalked) {
    const bytes cleaned = kt::single_run({"-Ft"}, kt::lyric_song()).song;
    kt::sandbox box;
    box.write("songs/a.mid", kt::lyric_song());
    // The output folder lies inside the folder that is walked, so after the first run it holds a
    // song that the second walk could come across.
    const words args = {"-Ft", "--out-dir=songs/clean", "songs"};
    const kt::run_result first = box.run(args);
    EXPECT_EQ(first.status, 0);
    // Run again, its one song exists; songs/clean/a.mid is no input.
    const kt::run_result again = box.run(args);
    EXPECT_EQ(again.status, 0);
    // The total of one song is the proof: had the walk gone into songs/clean, a.mid there would
    // have been counted as a second one.
    EXPECT_EQ(again.err, kt::banner_line() + "hint: 1 output exists and was left alone: --overwrite cleans it again\n"
                             "0 cleaned, 0 refused, 0 failed, 0 skipped, 1 exist\n");
    // There is no songs/clean/clean/a.mid either, which a walk into the output folder would have
    // produced.
    EXPECT_EQ(again.files, (file_map{{"songs/a.mid", kt::lyric_song()}, {"songs/clean/a.mid", cleaned}}));
}

// Outputs, logs and the report are checked against each other and against the inputs. Two kinds of
// clash are expected: one name to be written twice, and a name to be written that is also an
// input. The message gives the roles of both sides.
TEST(batch_collection, NamesThatClashAreRefusedBeforeAnythingIsWritten) {
    struct clash_case {
        words args;
        std::string error;
    };
    // In the cases with the folder "one", its a.mid has no rival, yet it must not be written
    // either: a single clash stops the whole collection. The sandbox below holds the files that
    // these words name, so a file renamed there has to be renamed here.
    const std::vector<clash_case> cases = {
        {{"--out-dir=out", "one", "two"},
         "error: 'out/x.mid' would be written twice: as the output of 'one/x.mid' and as the output of 'two/x.mid'"},
        {{"--out-dir=out", "one/x.mid", "one"},
         "error: 'out/x.mid' would be written twice: as the output of 'one/x.mid' and as the output of 'one/x.mid'"},
        // Logs that would share a name take their songs' whole names,
        // which may clash in turn.
        {{"-Llogs", "--in-place", "one/x.mid", "two/x.mid"},
         "error: 'logs/x.mid.LOG' would be written twice: as the log of 'one/x.mid' and as the log of 'two/x.mid'"},
        {{"--out-dir=one", "one"},
         "error: 'one/a.mid' would be written as the output of 'one/a.mid', but it is the input 'one/a.mid'"},
        {{"--out-dir=.", "one/x.mid", "two/x.midi", "x.mid"},
         "error: './x.mid' would be written as the output of 'one/x.mid', but it is the input 'x.mid'"},
        {{"--out-dir=out", "--report=one/x.mid", "one"},
         "error: 'one/x.mid' would be written as the report, but it is the input 'one/x.mid'"},
        {{"--in-place", "one", "one/x.mid"},
         "error: 'one/x.mid' would be written twice: as the output of 'one/x.mid' and as the output of 'one/x.mid'"},
        {{"--in-place", "-L", "one", "--report=one/x.LOG"},
         "error: 'one/x.LOG' would be written twice: as the log of 'one/x.mid' and as the report"},
        // One name spelt three ways where nothing stands yet, so that only
        // the names can tell ({box}: the sandbox's absolute path).
        {{"--out-dir=out", "one", "--report={box}/out/x.mid"},
         "error: '{box}/out/x.mid' would be written twice: as the output of 'one/x.mid' and as the report"},
        {{"--out-dir={box}/out", "one", "--report=two/../out/x.mid"},
         "error: 'two/../out/x.mid' would be written twice: as the output of 'one/x.mid' and as the report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        // Puts the sandbox's real path in place of each {box}, in arguments and messages alike. It
        // works on its own copy of the text, so the table of cases stays as written.
        const auto placed = [&box](std::string text) {
            // canonical() resolves symbolic links, so the path is one plain absolute spelling even
            // if the temporary folder is reached through a link.
            const std::string folder = std::filesystem::canonical(box.path()).string();
            for (std::size_t at = text.find("{box}"); at != std::string::npos; at = text.find("{box}", at)) {
                text.replace(at, 5, folder);
            }
            return text;
        };
        words args;
        for (const std::string& word : c.args) {
            args.push_back(placed(word));
        }
        box.write("one/a.mid", kt::lyric_song());
        box.write("one/x.mid", kt::lyric_song());
        box.write("two/x.mid", kt::two_track_song());
        box.write("two/x.midi", kt::two_track_song());
        box.write("x.mid", kt::two_track_song());
        // Taken before the run so that the last check can compare the whole sandbox: neither an
        // output nor a new folder's file may appear.
        const file_map before = box.files();
        const kt::run_result r = box.run(kt::concat({"-Ft"}, args));
        // Status 1 marks a command line that can not be carried out; songs refused or failed while
        // running give 2 in the other tests.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kt::banner_line() + "\n" + placed(c.error) + "\n");
        EXPECT_EQ(r.files, before);
    }
}

TEST(batch_collection, EveryMessageNamesItsSong) {
    kt::sandbox box;
    // The folder holds a warning, two refusals, a good song and two links, and a name that does
    // not exist is added on the command line, so messages of several kinds meet in one run.
    box.write("songs/a.mid", kt::warned_song());
    box.write("songs/b.mid", kt::format0_song());
    box.write("songs/c.mid", kt::two_track_song());
    // A system exclusive status where a note's velocity belongs: the
    // header, the chunk's head and the event's first three bytes before it.
    const std::uint8_t stray_status[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 0x60,
                                         'M', 'T', 'r', 'k', 0, 0, 0, 5, 0, 0x90, 0x40, 0xF4, 0};
    // F4H has bit 7 set and so can not be a data byte. It stands at offset 25, counted from zero:
    // 14 bytes of file header, 8 of chunk head, then 00 90 40.
    box.write("songs/e.mid", kt::bytes(std::begin(stray_status), std::end(stray_status)));
    // A link to a folder is not followed (it would loop); a link to a song
    // is read through.
    ASSERT_EQ(::symlink("..", (box.path() + "/songs/loop").c_str()), 0);
    // The target of a relative link is looked up from the link's own folder, so this leads to
    // songs/c.mid.
    ASSERT_EQ(::symlink("c.mid", (box.path() + "/songs/d.mid").c_str()), 0);
    const kt::run_result r = box.run({"--out-dir=clean", "songs", "missing.mid"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Messages come in the order of the names, with the missing file last as on the command line,
    // then the hints, then the totals. Cleaned are a, c and d, refused are b and e, failed is
    // missing.mid, and the one skipped is the link to the folder.
    EXPECT_EQ(r.err, kt::banner_line() +
                         "songs/a.mid: warning: unexpected byte(s) after valid datum...truncated.\n"
                         "songs/b.mid: error: not supported format 0.\n"
                         "songs/e.mid: error: unexpected byte. (track 1, byte offset " +
                         std::to_string(14 + 8 + 3) + ")\n"
                         "missing.mid: error: can not open: No such file or directory\n"
                         "hint: format 0 songs and tracks that mix channels: try -Sc\n"
                         "hint: try --repair, which mends the song and tells each repair\n"
                         "3 cleaned, 2 refused, 1 failed, 1 skipped, 0 exist\n");
    EXPECT_EQ(r.files.at("clean/a.mid"), kt::single_run({}, kt::warned_song()).song);
    // The output under the link's name holds the song itself.
    EXPECT_EQ(r.files.at("clean/d.mid"), kt::two_track_song());
    // The refused songs b and e must leave no output, not even a partial one.
    EXPECT_EQ(kt::names_with(r.files, "clean/"), (words{"clean/a.mid", "clean/c.mid", "clean/d.mid"}));
}

// A private song stays private under --out-dir: its output has no
// permission the input lacks (and none the umask takes away).
TEST(batch_collection, AnOutputHasNoPermissionItsInputLacks) {
    // umask() can only be read by setting it, so the old value is put back at once. The test needs
    // it to work out the expected bits.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    kt::sandbox box;
    box.write("songs/private.mid", kt::two_track_song());
    box.write("songs/shared.mid", kt::two_track_song());
    // chmod() is not subject to the umask, so the inputs have exactly these bits whatever the test
    // runs under.
    ASSERT_EQ(::chmod((box.path() + "/songs/private.mid").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((box.path() + "/songs/shared.mid").c_str(), 0644), 0);
    const kt::run_result r = box.run({"--out-dir=clean", "songs"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat facts {};
    ASSERT_EQ(::stat((box.path() + "/clean/private.mid").c_str(), &facts), 0);
    // The mask 07777 takes in the set-id and sticky bits, so none of them may turn up either.
    // Under a umask of 027 the private song stays 0600 and the shared one, 0644, becomes 0640.
    EXPECT_EQ(facts.st_mode & 07777, static_cast<mode_t>(0600 & ~mask));
    ASSERT_EQ(::stat((box.path() + "/clean/shared.mid").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, static_cast<mode_t>(0644 & ~mask));
}

// Files with a song's name that hold no song at all get the hint that says
// so, once, whatever the reader's message.
TEST(batch_collection, FilesThatAreNoSongGetTheHintThatTheyAreNotMidi) {
    // One file holds other text, the other ends before the four letters of "MThd" are complete;
    // the good song shows that the run goes on after them.
    kt::sandbox box;
    box.write("songs/page.mid", kt::as_bytes("<!DOCTYPE html><html><body>a song</body></html>\n"));
    box.write("songs/short.mid", kt::as_bytes("MTh"));
    box.write("songs/song.mid", kt::two_track_song());
    const kt::run_result r = box.run({"--out-dir=clean", "songs"});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string hint =
        "hint: this is not a MIDI file: a song begins with \"MThd\" (or a RIFF or MacBinary header before it)\n";
    // The second search starts one character after the first match and must find nothing: two
    // refused files, one hint.
    const std::size_t at = r.err.find(hint);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(hint, at + 1), std::string::npos) << r.err;
    // Only the song's name and the word "error" are checked here, since the two files may be
    // refused with different messages.
    EXPECT_NE(r.err.find("songs/page.mid: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("songs/short.mid: error: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("1 cleaned, 2 refused, 0 failed, 0 skipped, 0 exist\n")) << r.err;
}

// Chunks of an unknown type before the first track: a warning each.
bytes with_unknown_chunks(int count, const bytes& tracks) {
    bytes song = kt::header_chunk(1);
    for (int i = 0; i < count; ++i) {
        // Four letters of type and a length of zero make a chunk of eight bytes. The reader fails
        // at the X, warns, reads the other three letters and the length, and has nothing to skip.
        song.insert(song.end(), {'X', 'Y', 'Z', 'W', 0, 0, 0, 0});
    }
    song.insert(song.end(), tracks.begin(), tracks.end());
    return song;
}

TEST(batch_collection, WarningsAreCountedPerSongUnlessVerbose) {
    // A system exclusive status where a note's velocity belongs.
    const bytes stray = {'M', 'T', 'r', 'k', 0, 0, 0, 5, 0, 0x90, 0x40, 0xF4, 0};
    // The three blanks belong to the message and stay in front of it when the song's name is
    // added.
    const std::string unknown = "   warning: unknown block type...truncated.";
    const std::string trailing = "warning: unexpected byte(s) after valid datum...truncated.";
    // The offset is 14 + 2 * 8 + 8 + 3 = 41: file header, two unknown chunks, the head of the
    // track chunk and the three bytes before the stray one.
    const std::string refusal = "songs/bad.mid: error: unexpected byte. (track 1, byte offset " +
                                std::to_string(14 + 2 * 8 + 8 + 3) + ")\n";
    // A song with warnings still counts as cleaned, however many there are; only bad.mid is
    // refused.
    const std::string totals = "hint: try --repair, which mends the song and tells each repair\n"
                               "2 cleaned, 1 refused, 0 failed, 0 skipped, 0 exist\n";
    // `shown` is the part of standard error between the banner and the closing hint and totals,
    // which are the same in all cases.
    struct count_case {
        words options;
        std::string shown;
    };
    // Two warnings or more become one line with their number, written with a comma from a thousand
    // on. The advice after it depends on whether a log was asked for. An error is shown in full
    // and comes after the count of its own song.
    const std::vector<count_case> cases = {
        // One warning is shown as it is: a count would take the line it takes.
        {{},
         "songs/bad.mid: 2 warnings, use -L or --verbose\n" + refusal +
             "songs/many.mid: 1,001 warnings, use -L or --verbose\n"
             "songs/one.mid: " + trailing + "\n"},
        {{"-L"},
         "songs/bad.mid: 2 warnings, see its log\n" + refusal +
             "songs/many.mid: 1,001 warnings, see its log\n"
             "songs/one.mid: " + trailing + "\n"},
    };
    // The full text for --verbose, in the order of the names: the two warnings of bad.mid and its
    // refusal, then 1001 lines for many.mid, then the one of one.mid.
    std::string every = "songs/bad.mid: " + unknown + "\nsongs/bad.mid: " + unknown + "\n" + refusal;
    for (int i = 0; i < 1001; ++i) {
        every += "songs/many.mid: " + unknown + "\n";
    }
    every += "songs/one.mid: " + trailing + "\n";
    std::vector<count_case> all = cases;
    all.push_back({{"--verbose"}, every});
    // A log in addition does not shorten what --verbose shows.
    all.push_back({{"--verbose", "-L"}, every});
    for (const auto& c : all) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        kt::sandbox box;
        box.write("songs/bad.mid", with_unknown_chunks(2, stray));
        box.write("songs/many.mid", with_unknown_chunks(1001, kt::note_track()));
        box.write("songs/one.mid", kt::warned_song());
        const kt::run_result r = box.run(kt::concat(c.options, {"--out-dir=clean", "songs"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kt::banner_line() + c.shown + totals);
        if (r.files.count("clean/many.LOG") != 0) {
            // The log holds what the count stands for.
            const std::string log = kt::text(r.files.at("clean/many.LOG"));
            std::size_t found = 0;
            // Starts again one character after the last match, so each warning is counted once.
            for (std::size_t at = log.find(unknown); at != std::string::npos; at = log.find(unknown, at + 1)) {
                ++found;
            }
            EXPECT_EQ(found, 1001u);
        }
        // many.LOG must exist exactly when -L was given; without this check a missing log would
        // just pass by the count above.
        const bool logged = std::find(c.options.begin(), c.options.end(), "-L") != c.options.end();
        EXPECT_EQ(r.files.count("clean/many.LOG"), logged ? 1u : 0u);
    }
}

// A file with a song's name that holds no song is refused from its first
// bytes, as it would be from the whole file, before it is read: a large one
// fits in memory that could not hold it.
TEST(batch_collection, AFileThatIsNoSongIsJudgedByItsFirstBytes) {
#if defined(KELVO_ADDRESS_SANITIZER) || defined(KELVO_THREAD_SANITIZER)
    // The memory limit below is what proves that the large file is not read whole, so without it
    // the test would say nothing.
    GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#else
    // Longer than a MacBinary header, which any first byte but M and R
    // would begin.
    const std::string page = "<html><body>" + std::string(200, ' ') + "not a song</body></html>\n";
    // The small file is read as a normal single run would read it; its log is the measure for the
    // large one.
    const kt::single_result small = kt::single_run({"-Ft", "-L"}, kt::as_bytes(page));
    ASSERT_FALSE(small.log.empty());
    // A MacBinary header of type "Midi" before something that is no song.
    bytes wrapped(200, 0);
    const std::string type = "Midi";
    // A MacBinary header is 128 bytes long and keeps the file type in bytes 65 to 68. The 72 zero
    // bytes after it hold no "MThd", so the wrapper is recognised and still refused.
    std::copy(type.begin(), type.end(), wrapped.begin() + 65);
    const kt::single_result small_wrapped = kt::single_run({"-Ft", "-L"}, wrapped);
    // `first` is the beginning of the large file, and `log` the text that its log must have.
    struct judged_case {
        std::string name;
        bytes first;
        std::string message;
        std::string log;
    };
    const std::vector<judged_case> cases = {
        {"a page saved as a song", kt::as_bytes(page), "error: unknown header.", small.log},
        {"a wrapper around no song", wrapped, "error: unknown header.", small_wrapped.log},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        // An ordinary song beside the large file must still be cleaned under the same limit.
        box.write("songs/a.mid", kt::lyric_song());
        box.write("songs/big.mid", c.first);
        // 256 MiB that take no room on the disk.
        ASSERT_EQ(::truncate((box.path() + "/songs/big.mid").c_str(), 256 << 20), 0);
        // 160 MiB is enough for the program but less than the 256 MiB of the file, so loading it
        // whole could not succeed.
        box.limit_memory(160u << 20);
        const kt::run_result r = box.run({"-Ft", "-L", "--jobs=1", "--out-dir=clean", "songs"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, kt::banner_line() + "songs/big.mid: " + c.message + "\n" +
                             "hint: this is not a MIDI file: a song begins with \"MThd\" (or a RIFF or MacBinary "
                             "header before it)\n"
                             "1 cleaned, 1 refused, 0 failed, 0 skipped, 0 exist\n");
        ASSERT_EQ(r.files.count("clean/big.LOG"), 1u);
        // The log must be that of the small file, so nothing in it may depend on how long the file
        // is.
        EXPECT_EQ(kt::text(r.files.at("clean/big.LOG")), c.log);
        EXPECT_EQ(r.files.count("clean/a.mid"), 1u);
    }
#endif
}

// These are failures of the file system and not of a song's contents, so they count as failed
// instead of refused, and the system's own words end most of the messages.
TEST(batch_collection, FilesThatFailAreNamedWithTheSystemsReason) {
    struct failure_case {
        std::string name;
        words args;
        std::string err;
        int status;
    };
    const std::string one_failed = "0 cleaned, 0 refused, 1 failed, 0 skipped, 0 exist\n";
    // Opening a FIFO for reading would wait for a writer, so it has to be turned down by its kind.
    // "plain" is a file used where a folder is needed. A locked folder costs one failure while the
    // songs elsewhere are cleaned, but a report that can not be opened ends the run before any
    // song and without totals.
    const std::vector<failure_case> cases = {
        {"a FIFO named", {"--out-dir=clean", "fifo.mid"}, "fifo.mid: error: not a regular file\n" + one_failed, 2},
        {"an output folder that is a file",
         {"--out-dir=plain", "songs"},
         "songs/a.mid: error: 'plain/a.mid': can not make the folder: Not a directory\n" + one_failed, 2},
        {"a log folder that is a file",
         {"-Lplain", "--out-dir=clean", "songs"},
         "songs/a.mid: error: the log 'plain/a.LOG': can not make the folder: Not a directory\n" + one_failed, 2},
        {"a folder that can not be read",
         {"--out-dir=clean", "songs", "locked"},
         "locked: error: can not read the folder: Permission denied\n"
         "1 cleaned, 0 refused, 1 failed, 0 skipped, 0 exist\n",
         2},
        // Before any song.
        {"a report that can not be opened",
         {"--report=missing/r.jsonl", "--out-dir=clean", "songs"},
         "\nerror: can not open the report 'missing/r.jsonl': No such file or directory\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("songs/a.mid", kt::two_track_song());
        box.write("plain", kt::as_bytes("a file"));
        box.make_dir("locked");
        ASSERT_EQ(::mkfifo((box.path() + "/fifo.mid").c_str(), 0666), 0);
        // Lifts what the umask took from the mode given to mkfifo(), so that permissions are not
        // the reason for the failure.
        ASSERT_EQ(::chmod((box.path() + "/fifo.mid").c_str(), 0666), 0);
        // The superuser may read a folder whatever its mode, and the case with "locked" would then
        // not fail.
        box.run_unprivileged();
        ASSERT_EQ(::chmod((box.path() + "/locked").c_str(), 0), 0);
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, kt::banner_line() + c.err);
        EXPECT_EQ(r.files.count("songs/a.mid"), 1u);
    }
}

TEST(batch_collection, EachSongGetsTheLogOfItsSingleRun) {
    // The reference logs come from single runs with the same filter option, one of a cleaned song
    // and one of a refused song.
    const kt::single_result single = kt::single_run({"-Ft", "-L"}, kt::lyric_song());
    const kt::single_result refused = kt::single_run({"-Ft", "-L"}, kt::format0_song());
    ASSERT_FALSE(single.log.empty());
    ASSERT_FALSE(refused.log.empty());
    struct log_case {
        std::string log_word;
        words logs;
    };
    // The first name is the log of the cleaned song and the second that of the refused one; the
    // checks below rely on this order. Plain -L puts a log beside the place of the output, and -L
    // with a folder repeats the subfolders there.
    const std::vector<log_case> cases = {
        {"-L", {"clean/a.LOG", "clean/sub/b.LOG"}},
        {"-Llogs", {"logs/a.LOG", "logs/sub/b.LOG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log_word);
        kt::sandbox box;
        box.write("songs/a.mid", kt::lyric_song());
        box.write("songs/sub/b.mid", kt::format0_song());
        const kt::run_result r = box.run({"-Ft", c.log_word, "--out-dir=clean", "songs"});
        EXPECT_EQ(r.status, 2);
        // The list must match as a whole, so no log may appear in a second place.
        EXPECT_EQ(kt::names_with(r.files, ".LOG"), c.logs);
        ASSERT_EQ(r.files.count(c.logs[0]), 1u);
        ASSERT_EQ(r.files.count(c.logs[1]), 1u);
        EXPECT_EQ(kt::text(r.files.at(c.logs[0])), single.log);
        // A refused song's log tells why, as a single run's does.
        EXPECT_EQ(kt::text(r.files.at(c.logs[1])), refused.log);
    }
}

TEST(batch_collection, SongsWhoseLogsWouldShareANameGetLogsOfTheirWholeNames) {
    const kt::single_result lyric = kt::single_run({"-Ft", "-L"}, kt::lyric_song());
    const kt::single_result plain = kt::single_run({"-Ft", "-L"}, kt::two_track_song());
    struct shared_log_case {
        words args;
        // The logs, each of the lyric song or of the plain one.
        std::map<std::string, std::string> logs;
    };
    // A log normally takes the song's name with .LOG for the extension, so x.mid and x.kar would
    // both ask for x.LOG. Both then keep their extension, x.mid.LOG and x.kar.LOG, while y.mid,
    // which shares with nobody, stays y.LOG. The contents are checked too, so two logs swapped
    // between songs would show.
    const std::vector<shared_log_case> cases = {
        {{"-L", "--out-dir=out", "songs"},
         {{"out/x.mid.LOG", lyric.log}, {"out/x.kar.LOG", plain.log}, {"out/y.LOG", plain.log}}},
        {{"-Llogs", "--out-dir=out", "songs"},
         {{"logs/x.mid.LOG", lyric.log}, {"logs/x.kar.LOG", plain.log}, {"logs/y.LOG", plain.log}}},
        // Named apart, in folders of their own: the -L folder holds both.
        {{"-Llogs", "--out-dir=out", "songs/x.mid", "more/x.midi"},
         {{"logs/x.mid.LOG", lyric.log}, {"logs/x.midi.LOG", plain.log}}},
        {{"-L", "--in-place", "songs"},
         {{"songs/x.mid.LOG", lyric.log}, {"songs/x.kar.LOG", plain.log}, {"songs/y.LOG", plain.log}}},
        // x.mid's whole name is the log x.mid.mid would have had: that one
        // takes its whole name too.
        {{"-L", "--out-dir=out", "songs", "third"},
         {{"out/x.mid.LOG", lyric.log},
          {"out/x.kar.LOG", plain.log},
          {"out/y.LOG", plain.log},
          {"out/x.mid.mid.LOG", plain.log}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.write("songs/x.mid", kt::lyric_song());
        box.write("songs/x.kar", kt::two_track_song());
        box.write("songs/y.mid", kt::two_track_song());
        box.write("more/x.midi", kt::two_track_song());
        box.write("third/x.mid.mid", kt::two_track_song());
        const kt::run_result r = box.run(kt::concat({"-Ft"}, c.args));
        EXPECT_EQ(r.status, 0);
        // A search backwards from position 0 can match only at the start, so this asks whether the
        // text begins with the banner.
        EXPECT_EQ(r.err.rfind(kt::banner_line(), 0), 0u);
        // The number of songs cleaned is left open because it differs by case: three for the
        // folder alone, two for the songs named singly, four with "third".
        EXPECT_TRUE(r.err.ends_with(" cleaned, 0 refused, 0 failed, 0 skipped, 0 exist\n")) << r.err;
        // Filled from a map and therefore in name order, which the comparison of the two lists
        // needs.
        words expected;
        for (const auto& [name, log] : c.logs) {
            expected.push_back(name);
            ASSERT_EQ(r.files.count(name), 1u) << name;
            EXPECT_EQ(kt::text(r.files.at(name)), log) << name;
        }
        EXPECT_EQ(kt::names_with(r.files, ".LOG"), expected);
    }
}

TEST(batch_collection, ProgressIsOneLineOnATerminalAndNothingElsewhere) {
    kt::sandbox box;
    box.write("songs/a.mid", kt::two_track_song());
    box.write("songs/b.mid", kt::format0_song());
    box.write("songs/c.mid", kt::two_track_song());
    const std::string totals = "2 cleaned, 1 refused, 0 failed, 0 skipped, 0 exist\n";
    // The carriage return stands in front, so each state of the line is written over the one
    // before it.
    const std::string last = "\rcleaned 2 of 3 songs, 1 refused";
    kt::launch_options on_terminal;
    on_terminal.console_on_terminal = true;
    const kt::run_result shown = kt::launched(box, {"--out-dir=one", "songs"}, on_terminal).wait();
    EXPECT_EQ(shown.status, 2);
    const std::string& err = shown.err;
    // The first state is shown before any song is done, with the total already known.
    EXPECT_EQ(err.rfind(kt::banner_line() + "\rcleaned 0 of 3 songs, 0 refused", 0), 0u) << err;
    // Before the messages the line is wiped: back to its start, blanks over its 31 characters (one
    // less than the string, whose carriage return takes no column), and back again.
    const std::string ending = last + "\r" + std::string(last.size() - 1, ' ') + "\r" +
                               "songs/b.mid: error: not supported format 0.\n"
                               "hint: format 0 songs and tracks that mix channels: try -Sc\n" +
                               totals;
    // Without this the subtraction below would wrap around on a short text and substr() would
    // throw. The states between the first and the last are not checked.
    ASSERT_GE(err.size(), ending.size());
    EXPECT_EQ(err.substr(err.size() - ending.size()), ending) << err;

    // A folder of its own, because the outputs of the first run exist in "one" and would be left
    // alone.
    const kt::run_result quiet = box.run({"--out-dir=two", "songs"});
    EXPECT_EQ(quiet.err, kt::banner_line() +
                             "songs/b.mid: error: not supported format 0.\n"
                             "hint: format 0 songs and tracks that mix channels: try -Sc\n" +
                             totals);
}

TEST(batch_collection, UsageErrorsOfACollection) {
    struct usage_case {
        words args;
        std::string err;
    };
    // Errors found on the command line come after an empty line on standard error, and those in a
    // response file also name the file and the line. The songs of the --dry-run case do not exist,
    // which shows that the names are counted before a file is opened.
    const std::vector<usage_case> cases = {
        {{"--out-dir=out", "--in-place", "songs"}, "\nerror: --out-dir and --in-place exclude each other.\n"},
        {{"--out-dir=out", "-"},
         "\nerror: '-' (standard input or output) is no file of a collection, a report or a dry run.\n"},
        {{"--dry-run", "a.mid", "b.mid", "c.mid"}, "\nerror: too many argument: 'c.mid'\n"},
        {{"--out-dir=out", "--jobs=0", "songs"}, "\nerror: invalid option: '--jobs=0'\n"},
        {{"--out-dir=out", "@list"}, "\nerror: list(1): invalid option: '--jobs=x'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.write("songs/a.mid", kt::two_track_song());
        box.write_text("list", "--jobs=x\n");
        box.write_text("engine", "--in-place\n");
        const file_map before = box.files();
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kt::banner_line() + c.err);
        // A wrong command line leaves the sandbox as it was, with no output folder's file and no
        // log.
        EXPECT_EQ(r.files, before);
    }
    // Without a word of the collection on the command line, the errors are
    // a single run's, on standard output: more than two names among them.
    const std::vector<usage_case> single = {
        {{"a.mid", "b.mid", "c.mid"}, "\nerror: too many argument: 'c.mid'\n"},
        {{"--out-dir=", "a.mid"}, "\nerror: invalid option: '--out-dir='\n"},
        // The engine is chosen before the first name is taken.
        {{"@engine", "a.mid"}, "\nerror: engine(1): '--in-place' must stand on the command line\n"},
    };
    for (const auto& c : single) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.write("a.mid", kt::two_track_song());
        box.write_text("engine", "--in-place\n");
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.err);
        // The song is still the input, also in the case whose response file asks for --in-place.
        EXPECT_EQ(r.files.at("a.mid"), kt::two_track_song());
    }
}

}  // namespace
