// What a single run says when it stops: where in the file a reader error
// stands, the system's reason for an open that failed, and the hint that
// follows a refusal on standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "filters/song_run.h"
#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

using kt::bytes;
using kt::delta;
using kt::eot;
using kt::raw;
using kt::words;
using file_map = std::map<std::string, bytes>;

const std::string split_hint = "hint: format 0 songs and tracks that mix channels: try -Sc\n";
const std::string repair_hint = "hint: try --repair, which mends the song and tells each repair\n";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The offset in the file of the data byte `index` of track `track` (its
// chunk counted among the "MTrk" chunks).
std::size_t offset_in_track(const bytes& song, int track, std::size_t index) {
    const bytes tag = kt::as_bytes("MTrk");
    auto at = song.begin();
    for (int n = 0; n < track; ++n) {
        at = std::search(n == 0 ? at : at + 1, song.end(), tag.begin(), tag.end());
    }
    return static_cast<std::size_t>(at - song.begin()) + 8 + index;
}

struct reader_error_case {
    std::string name;
    bytes song;
    std::string message;  // the standard-output line, as before
    int track;
    std::size_t offset;
    // The hint below the place: those --repair would mend.
    bool repairable;
};

std::vector<reader_error_case> reader_error_cases() {
    std::vector<reader_error_case> cases;
    // F4 is no status an SMF may hold: data byte 5 of track 2.
    const bytes bad_status = kt::smf(1, 480)
                                 .track(kt::first_track())
                                 .track({delta(0), kt::on(1, 60, 100), delta(10), raw({0xF4}), delta(0), eot()})
                                 .bytes();
    cases.push_back({"status_that_is_none", bad_status, "error: unexpected byte.", 2, offset_in_track(bad_status, 2, 5), true});
    // A velocity with bit 7 set, in track 1.
    const bytes high_data = kt::smf(1, 480)
                                .track({delta(0), raw({0x90, 60, 0xA0}), delta(10), eot()})
                                .track(kt::second_track())
                                .bytes();
    cases.push_back({"data_byte_with_bit_7", high_data, "error: unexpected byte.", 1, offset_in_track(high_data, 1, 3), true});
    // Data bytes before any status byte: the first byte of the event.
    const bytes no_status = kt::smf(1, 480).track(kt::first_track()).track({delta(0), raw({60, 100}), delta(0), eot()}).bytes();
    cases.push_back({"running_status_without_status", no_status, "error: unexpected running status.", 2,
                     offset_in_track(no_status, 2, 1), false});
    // The last delta time goes past the latest tick: its last byte.
    const bytes late = kt::smf(1, 480)
                           .track(kt::first_track())
                           .track({delta(0x0FFFFFFF), kt::on(1, 60, 100), delta(1), kt::on(1, 60, 0), delta(0), eot()})
                           .bytes();
    cases.push_back({"time_out_of_range", late, "error: time out of range (beyond 268435455 ticks).", 2,
                     offset_in_track(late, 2, 7), false});
    // The header counts a third track that never comes: the end of the file.
    const bytes missing = kt::smf(1, 480).track(kt::first_track()).track(kt::second_track()).tracks_field(3).bytes();
    cases.push_back({"track_missing", missing, "error: unexpected EOF.", 3, missing.size(), true});
    // The second track's chunk is cut short.
    const bytes whole = kt::two_track_song();
    const bytes cut(whole.begin(), whole.end() - 5);
    cases.push_back({"chunk_cut_short", cut, "error: unexpected EOF.", 2, cut.size(), true});
    return cases;
}

std::string where_line(const reader_error_case& c) {
    return "where: track " + std::to_string(c.track) + ", byte offset " + std::to_string(c.offset) + "\n";
}

// The same place from a file, from a pipe (copied first for -Fr's census),
// in the split's pass and in one of two passes; the standard-output line
// stays as it was.
TEST(cli_messages, ReaderErrorsTellTheTrackAndTheByteOffset) {
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"file", "\"$KELVO\" -L in.mid out.mid"},
        {"two passes", "\"$KELVO\" -L -Ec in.mid out.mid"},
        {"split", "\"$KELVO\" -L -Sc in.mid out.mid"},
        {"pipe and census", "cat in.mid | \"$KELVO\" -L -Fr - out.mid"},
    };
    for (const auto& c : reader_error_cases()) {
        for (const auto& [how, command] : commands) {
            SCOPED_TRACE(c.name + ", " + how);
            kt::sandbox box;
            box.make_dir("t");
            box.write("in.mid", c.song);
            kt::launch_options launch;
            launch.env = {{"TMP", box.path() + "/t"}};
            const kt::run_result r = kt::run_shell(box, command, launch);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "\n" + c.message + "\n");
            EXPECT_TRUE(ends_with(r.err, "\n" + where_line(c) + (c.repairable ? repair_hint : ""))) << r.err;
            ASSERT_EQ(r.files.count("out.LOG"), 1u);
            EXPECT_TRUE(ends_with(kt::text(r.files.at("out.LOG")), "\n" + c.message + "\n" + where_line(c)))
                << kt::text(r.files.at("out.LOG"));
            EXPECT_EQ(r.files.size(), 2u);
        }
        // The memory entry point tells the same place.
        SCOPED_TRACE(c.name + ", in memory");
        const filters::clean_result result = filters::clean_song(c.song, filters::settings{});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.messages, "\n" + c.message + "\n");
        EXPECT_EQ("where: " + result.where + "\n", where_line(c));
        EXPECT_TRUE(ends_with(result.log, c.message + "\n" + where_line(c))) << result.log;
    }
}

// Other failures name no place: there is no byte to point at.
TEST(cli_messages, FailuresOutsideTheReaderTellNoPlace) {
    const bytes format_2 = kt::smf(2, 480).track(kt::first_track()).bytes();
    const filters::clean_result result = filters::clean_song(format_2, filters::settings{});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.where, "");
    EXPECT_EQ(result.messages, "\nerror: not supported format 2.\n");
    EXPECT_EQ(result.log.find("where:"), std::string::npos) << result.log;
}

// Channels 1 and 2 in the second track.
bytes mixed_song() {
    return kt::smf(1, 480)
        .track(kt::first_track())
        .track({delta(0), kt::on(1, 60, 100), delta(10), kt::on(2, 62, 100), delta(0), eot()})
        .bytes();
}

// A tempo change in the second track.
bytes late_tempo_song() {
    return kt::smf(1, 480).track(kt::first_track()).track({delta(30), kt::tempo(400000), delta(0), eot()}).bytes();
}

// Songs that -Sc would take get the hint on standard error, after the
// message; under -Sc, or for another refusal, no hint comes.
TEST(cli_messages, SplitHintsFollowTheRefusalsThatTheSplitCures) {
    const bytes format_0 =
        kt::smf(0, 480).track({delta(0), kt::on(0, 60, 100), delta(10), kt::on(1, 62, 100), delta(0), eot()}).bytes();
    const bytes mixed = mixed_song();
    const bytes late_tempo = late_tempo_song();
    // Data bytes before any status: neither the split nor --repair takes it.
    const bytes bad = kt::smf(1, 480).track({delta(0), raw({60, 100}), delta(0), eot()}).bytes();
    const std::string conductor_hint =
        "hint: tempo changes and time signatures outside the first track: try -Sc, which moves them there\n";
    struct hint_case {
        std::string name;
        bytes song;
        words options;
        int status;
        std::string out;  // standard output
        std::string hint;
    };
    const std::vector<hint_case> cases = {
        {"format_0", format_0, {}, 2, "\nerror: not supported format 0.\n", split_hint},
        {"mixed_channels", mixed, {}, 2, "\n        10: error: multiple channels in a track.\n", split_hint},
        {"tempo_in_track_2", late_tempo, {}, 2, "\n        30: error: located bad track: TEMPO CHANGE\n",
         conductor_hint},
        {"format_0_split", format_0, {"-Sc"}, 0, "", ""},
        {"mixed_split", mixed, {"-Sc"}, 0, "", ""},
        {"tempo_split", late_tempo, {"-Sc"}, 0, "", ""},
        {"another_refusal", bad, {}, 2, "\nerror: unexpected running status.\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("in.mid", c.song);
        const kt::run_result r = box.run(kt::concat(c.options, {"in.mid", "out.mid"}));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out, c.out);
        if (c.hint.empty()) {
            EXPECT_EQ(r.err.find("hint:"), std::string::npos) << r.err;
        } else {
            EXPECT_TRUE(ends_with(r.err, c.hint)) << r.err;
        }
    }

    // With the song on standard output the message moves to standard
    // error, and the hint follows it there.
    kt::sandbox box;
    box.write("in.mid", format_0);
    kt::launch_options launch;
    launch.output_pipe = true;
    const kt::run_result r = kt::launched(box, {"in.mid", "-"}, launch).wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ends_with(r.err, "\nerror: not supported format 0.\n" + split_hint)) << r.err;
}

// A refusal that --repair mends says so, below the message (and the place
// of a reader error), and --repair does mend it; under --repair no hint
// comes, whether it mends the song or fails all the same.  A refusal it
// does not mend, and a file that holds no song at all, get none of it.
TEST(cli_messages, RepairHintFollowsTheRefusalsThatRepairMends) {
    using kt::meta;
    using kt::on;
    using kt::rs;
    const bytes whole = kt::two_track_song();
    struct repair_hint_case {
        std::string name;
        bytes song;
        std::string out;  // standard output without --repair
        bool repairable;
    };
    const std::vector<repair_hint_case> cases = {
        {"running_status_after_a_meta_event",
         kt::smf(1, 480)
             .track({delta(0), on(0, 60, 100), delta(0), kt::text_meta(1, "x"), delta(10), rs(60, 0), delta(0), eot()})
             .bytes(),
         "\nerror: unexpected byte.\n", true},
        {"running_status_after_an_exclusive",
         kt::smf(1, 480)
             .track({delta(0), on(0, 60, 100), delta(0), kt::sysex({0x7E, 0x7F, 0x09, 0x01, 0xF7}), delta(10),
                     rs(60, 0), delta(0), eot()})
             .bytes(),
         "\nerror: unexpected byte.\n", true},
        {"a_velocity_of_81H", kt::smf(1, 480).track({delta(0), raw({0x90, 60, 0x81}), delta(10), eot()}).bytes(),
         "\nerror: unexpected byte.\n", true},
        {"a_clock_byte", kt::smf(1, 480).track({delta(0), raw({0xF8}), delta(0), eot()}).bytes(),
         "\nerror: unexpected byte.\n", true},
        {"a_file_cut_short", bytes(whole.begin(), whole.end() - 3), "\nerror: unexpected EOF.\n", true},
        {"a_track_missing", kt::smf(1, 480).track(kt::first_track()).tracks_field(2).bytes(),
         "\nerror: unexpected EOF.\n", true},
        // 25 frames a second, 40 ticks a frame.
        {"an_smpte_division", kt::smf(1, 0xE728).track(kt::first_track()).bytes(),
         "\nerror: SMPTE division is not supported.\n", true},
        {"a_time_signature_of_2_bytes",
         kt::smf(1, 480).track({delta(0), meta(0x58, {4, 2}), delta(0), on(0, 60, 100), delta(10), rs(60, 0), delta(0),
                                eot()})
             .bytes(),
         "\n         0: error: bad format: BEAT CHANGE\n", true},
        {"a_tempo_of_4_bytes",
         kt::smf(1, 480).track({delta(0), meta(0x51, {7, 0xA1, 0x20, 0}), delta(0), eot()}).bytes(),
         "\n         0: error: bad format: TEMPO CHANGE\n", true},
        {"a_tempo_of_0", kt::smf(1, 480).track({delta(0), kt::tempo(0), delta(0), eot()}).bytes(),
         "\n         0: error: bad format: TEMPO CHANGE\n", true},
        {"data_before_any_status", kt::smf(1, 480).track({delta(0), raw({60, 100}), delta(0), eot()}).bytes(),
         "\nerror: unexpected running status.\n", false},
        {"a_meta_type_of_80H", kt::smf(1, 480).track({delta(0), raw({0xFF, 0x80, 0}), delta(0), eot()}).bytes(),
         "\nerror: unexpected byte.\n", false},
        {"format_2", kt::smf(2, 480).track(kt::first_track()).bytes(), "\nerror: not supported format 2.\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("in.mid", c.song);
        const kt::run_result r = box.run({"in.mid", "out.mid"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        if (c.repairable) {
            EXPECT_TRUE(ends_with(r.err, "\n" + repair_hint)) << r.err;
        } else {
            EXPECT_EQ(r.err.find("--repair"), std::string::npos) << r.err;
        }
        const kt::run_result repaired = box.run({"--repair", "in.mid", "out.mid"});
        EXPECT_EQ(repaired.err.find("--repair"), std::string::npos) << repaired.err;
        if (c.repairable) {
            EXPECT_EQ(repaired.status, 0) << repaired.out;
            EXPECT_NE(repaired.out.find("   warning: repaired "), std::string::npos) << repaired.out;
        } else {
            EXPECT_EQ(repaired.status, 2);
            EXPECT_EQ(repaired.out, c.out);
        }
    }

    // Neither an SMPTE division of 0 ticks a frame, which --repair does not
    // mend, nor a header no repair finds.
    const std::string midi_hint =
        "hint: this is not a MIDI file: a song begins with \"MThd\" (or a RIFF or MacBinary header before it)\n";
    kt::sandbox box;
    box.write("zero.mid", kt::smf(1, 0xE700).track(kt::first_track()).bytes());
    box.write("page.mid", kt::as_bytes("<html>" + std::string(100, ' ') + "</html>\n"));
    for (const words& options : {words{}, words{"--repair"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const kt::run_result zero = box.run(kt::concat(options, {"zero.mid", "out.mid"}));
        EXPECT_EQ(zero.status, 2);
        EXPECT_EQ(zero.out, "\nerror: SMPTE division is not supported.\n");
        EXPECT_EQ(zero.err.find("hint:") == std::string::npos, !options.empty()) << zero.err;
        const kt::run_result page = box.run(kt::concat(options, {"page.mid", "out.mid"}));
        EXPECT_EQ(page.status, 2);
        EXPECT_EQ(page.out, "\nerror: unknown header.\n");
        EXPECT_TRUE(ends_with(page.err, "\n" + midi_hint)) << page.err;
    }
}

// A refusal of a track as a whole names the track, as a reader error does:
// on standard error before the hint, and in the log after the message.
TEST(cli_messages, TrackWideRefusalsTellTheTrack) {
    struct track_case {
        std::string name;
        bytes song;
        std::string message;
    };
    const std::vector<track_case> cases = {
        {"mixed_channels", mixed_song(), "        10: error: multiple channels in a track.\n"},
        {"mixed_channels_in_the_first_track",
         kt::smf(1, 480).track({delta(0), kt::on(3, 60, 100), delta(0), kt::on(4, 62, 100), delta(0), eot()}).bytes(),
         "         0: error: multiple channels in a track.\n"},
        {"tempo_in_track_2", late_tempo_song(), "        30: error: located bad track: TEMPO CHANGE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string where = c.name == "mixed_channels_in_the_first_track" ? "where: track 1\n" : "where: track 2\n";
        kt::sandbox box;
        box.write("in.mid", c.song);
        const kt::run_result r = box.run({"-L", "in.mid", "out.mid"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "\n" + c.message);
        const std::string::size_type at = r.err.find(where);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hint: "), at + where.size()) << r.err;
        ASSERT_EQ(r.files.count("out.LOG"), 1u);
        EXPECT_TRUE(ends_with(kt::text(r.files.at("out.LOG")), "\n" + c.message + where))
            << kt::text(r.files.at("out.LOG"));
    }
}

// What a user most likely meant, after today's message: the value of a long
// option in its own word, a folder without --out-dir or --in-place, a file
// that is no song at all.
TEST(cli_messages, HintsSayWhatWasMeant) {
    std::string page = "<!DOCTYPE html>\n<html><head><title>MIDI files</title></head>\n<body>";
    page += std::string(200, 'x') + "</body></html>\n";
    struct hint_case {
        std::string name;
        words args;
        std::string list;  // the response file "list", if any
        int status;
        std::string out;
        std::string hint;  // "" for none
    };
    const std::string out_dir_hint = "hint: --out-dir=DIR, in one word\n";
    const std::string folder_hint = "hint: the songs of a folder are cleaned with --out-dir=DIR (into DIR) or --in-place\n";
    const std::string midi_hint =
        "hint: this is not a MIDI file: a song begins with \"MThd\" (or a RIFF or MacBinary header before it)\n";
    const std::vector<hint_case> cases = {
        {"out_dir_and_its_folder", {"--out-dir", "clean", "songs"}, "", 1, "\nerror: invalid option: '--out-dir'\n",
         out_dir_hint},
        {"out_dir_without_a_folder", {"--out-dir=", "songs"}, "", 1, "\nerror: invalid option: '--out-dir='\n",
         out_dir_hint},
        {"out_dir_in_a_response_file", {"@list"}, "--out-dir clean\n", 1,
         "\nerror: list(1): invalid option: '--out-dir'\n", out_dir_hint},
        {"report_and_its_file", {"--report", "r.jsonl", "song.mid"}, "", 1, "\nerror: invalid option: '--report'\n",
         "hint: --report=FILE, in one word\n"},
        {"jobs_and_a_number", {"--jobs", "4", "song.mid"}, "", 1, "\nerror: invalid option: '--jobs'\n",
         "hint: --jobs=N, in one word\n"},
        {"another_long_word", {"--out", "song.mid"}, "", 1, "\nerror: invalid option: '--out'\n", ""},
        {"a_folder_as_the_input", {"-Ft", "songs"}, "", 2, "\nerror: a directory, not a file: 'songs'\n", folder_hint},
        {"a_folder_as_the_input_of_a_split", {"-Sc", "songs", "out.mid"}, "", 2,
         "\nerror: a directory, not a file: 'songs'\n", folder_hint},
        {"text", {"notes.mid", "out.mid"}, "", 2, "\nerror: unexpected EOF.\n", midi_hint},
        {"a_web_page", {"page.mid", "out.mid"}, "", 2, "\nerror: unknown header.\n", midi_hint},
        {"shorter_than_a_header", {"short.mid", "out.mid"}, "", 2, "\nerror: unexpected EOF.\n", midi_hint},
        {"empty", {"empty.mid", "out.mid"}, "", 2, "\nerror: unexpected EOF.\n", midi_hint},
        {"a_song_cut_short", {"cut.mid", "out.mid"}, "", 2, "\nerror: unexpected EOF.\n", repair_hint},
    };
    const bytes song = kt::two_track_song();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("song.mid", song);
        box.write("songs/a.mid", song);
        box.write_text("notes.mid", "A song for the party: ask Tom.\n");
        box.write_text("page.mid", page);
        box.write("short.mid", bytes(song.begin(), song.begin() + 10));
        box.write("empty.mid", {});
        box.write("cut.mid", bytes(song.begin(), song.end() - 3));
        if (!c.list.empty()) box.write_text("list", c.list);
        const file_map before = box.files();
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.hint.empty()) {
            EXPECT_EQ(r.err.find("hint:"), std::string::npos) << r.err;
        } else {
            EXPECT_TRUE(ends_with(r.err, "\n" + c.hint)) << r.err;
        }
        EXPECT_EQ(r.files, before);
    }
}

// A backup left by a stopped run, beside a partial result or none: the hint
// says it may be the only copy and gives the command that puts it back,
// which does, however the name must be quoted.
TEST(cli_messages, ExistingBackupHintPutsTheSongBack) {
    const bytes song = kt::two_track_song();
    const bytes partial(song.begin(), song.begin() + 20);
    for (const std::string stem : {"s", "it's a song", "-dash"}) {
        for (const bool partial_left : {true, false}) {
            SCOPED_TRACE(stem + (partial_left ? ", partial result left" : ", input gone"));
            kt::sandbox box;
            file_map before = {{stem + ".BAK", song}};
            if (partial_left) before[stem + ".mid"] = partial;
            for (const auto& [name, data] : before) box.write(name, data);
            const kt::run_result r = box.run({"./" + stem + ".mid"});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, partial_left ? "\nerror: backup file already exists: './" + stem + ".BAK'\n"
                                          : "\nI/O error(can not open): './" + stem + ".mid': No such file or directory\n");
            const std::string lead = "hint: './" + stem +
                                     ".BAK' may be the only copy of the song, left by a run that was stopped; to put "
                                     "it back: ";
            const auto at = r.err.find(lead);
            ASSERT_NE(at, std::string::npos) << r.err;
            EXPECT_TRUE(ends_with(r.err, "\n")) << r.err;
            const std::string command = r.err.substr(at + lead.size(), r.err.size() - at - lead.size() - 1);
            EXPECT_EQ(command.rfind("mv -f ", 0), 0u) << command;
            EXPECT_EQ(r.files, before);

            const kt::run_result back = kt::run_shell(box, command);
            EXPECT_EQ(back.status, 0) << back.err;
            EXPECT_EQ(back.files, (file_map{{stem + ".mid", song}}));
        }
    }
}

// Missing and unreadable inputs say which (as root no permission bit binds,
// so that run goes as nobody); an output that cannot be made says why too.
TEST(cli_messages, OpenFailuresGiveTheSystemsReason) {
    kt::sandbox box;
    box.write("in.mid", kt::two_track_song());
    box.write("locked.mid", kt::two_track_song());
    ASSERT_EQ(::chmod((box.path() + "/locked.mid").c_str(), 0), 0);
    box.run_unprivileged();
    struct open_case {
        words args;
        std::string out;
    };
    const std::vector<open_case> cases = {
        {{"missing.mid", "out.mid"}, "\nI/O error(can not open): 'missing.mid': No such file or directory\n"},
        {{"locked.mid", "out.mid"}, "\nI/O error(can not open): 'locked.mid': Permission denied\n"},
        {{"in.mid", "nodir/out.mid"}, "\nI/O error(can not open): 'nodir/out.mid': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const kt::run_result r = box.run(c.args);
        if (r.status == 124) GTEST_SKIP() << "kelvo could not be run as an unprivileged user";
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.files.count("out.mid"), 0u);
    }
}

// A song is never written to a terminal, whatever the options: the run
// stops before any file is made, with a hint.
TEST(cli_messages, SongIsNotWrittenToATerminal) {
    for (const words& options : {words{}, words{"-Ec"}, words{"-Sc", "-L"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        kt::sandbox box;
        box.make_dir("t");
        box.write("in.mid", kt::two_track_song());
        kt::launch_options launch;
        launch.output_on_terminal = true;
        launch.env = {{"TMP", box.path() + "/t"}};
        const kt::run_result r = kt::launched(box, kt::concat(options, {"in.mid", "-"}), launch).wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(ends_with(r.err, "\nerror: the output is a terminal, and a song is not written to one.\n"
                                     "hint: name an output file, or send standard output to a file or a pipe "
                                     "('> out.mid', '| ...')\n"))
            << r.err;
        EXPECT_EQ(r.files, (file_map{{"in.mid", kt::two_track_song()}}));
    }
}

}  // namespace

namespace {

// Warnings are not flushed one by one: with both streams in one file, each
// console line must still come after the warnings written before it.
TEST(cli_messages, WarningsAndConsoleLinesKeepTheirOrderInOneFile) {
    // A drum track whose key is struck 400 times without a release: -Rg
    // warns at each strike, some 25 KB of warnings; then a track that
    // mixes two channels.
    std::vector<kt::item> drums = {delta(0), kt::on(9, 38, 100)};
    for (int i = 0; i < 400; ++i) {
        drums.push_back(delta(10));
        drums.push_back(kt::on(9, 38, 100));
    }
    drums.push_back(delta(10));
    drums.push_back(kt::on(9, 38, 0));
    drums.push_back(delta(0));
    drums.push_back(eot());
    const std::vector<kt::item> mixed = {delta(0), kt::on(1, 60, 100), delta(10), kt::on(2, 60, 100), delta(0), eot()};
    struct order_case {
        const char* name;
        bytes song;
        int status;
        std::string last;  // what must come after every warning
    };
    const order_case cases[] = {
        {"completed", kt::smf(1, 480).track(kt::first_track()).track(drums).bytes(), 0, "Completed.\n"},
        {"refused with a hint", kt::smf(1, 480).track(kt::first_track()).track(drums).track(mixed).bytes(), 2,
         split_hint},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.name);
        kt::sandbox box;
        box.write("in.mid", c.song);
        const kt::run_result r = kt::run_shell(box, "\"$KELVO\" -Rg in.mid out.mid > both.txt 2>&1");
        EXPECT_EQ(r.status, c.status);
        ASSERT_EQ(r.files.count("both.txt"), 1u);
        const std::string both = kt::text(r.files.at("both.txt"));
        const std::size_t banner = both.find("Standard MIDI File Filter");
        const std::size_t first_warning = both.find("warning: note-ON-ON");
        const std::size_t last_warning = both.rfind("warning: note-ON-ON");
        const std::size_t last = both.rfind(c.last);
        ASSERT_NE(first_warning, std::string::npos) << both;
        EXPECT_LT(banner, first_warning);
        EXPECT_NE(last_warning, first_warning);
        EXPECT_NE(last, std::string::npos) << both;
        EXPECT_LT(last_warning, last) << both.substr(last_warning);
        EXPECT_EQ(both.substr(last), c.last);
    }
}

}  // namespace
