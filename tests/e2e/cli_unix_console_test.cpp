// --help and --version, and the console: the progress lines that overwrite
// one another are shown only when standard error is a terminal (here a
// pseudo-terminal); the banner, the pass headings and "Completed." always.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kelvo/option_table.h"
#include "support/common.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

using kt::banner;
using kt::bytes;
using file_map = std::map<std::string, bytes>;
using words = std::vector<std::string>;

// Every word of the option tables has its line in --help, as in the README
// and the manual page, so that a new word can not be left out of it.
TEST(cli_unix_help, HelpNamesEveryWord) {
    std::vector<std::string> all = {std::string(kelvo::log_word.word), std::string(kelvo::usage_word.word)};
    for (const auto& entry : kelvo::option_table) all.push_back(kelvo::option_word_text(entry));
    for (const kelvo::word_entry* entry : kelvo::long_options) all.emplace_back(entry->word);
    kt::sandbox box;
    const kt::run_result r = box.run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const std::string& word : all) {
        EXPECT_NE(r.out.find("\n\t" + word + " "), std::string::npos) << word << " is not in --help:\n" << r.out;
    }
}

TEST(cli_unix_help, HelpAndVersionAnswerOnStandardOutputWithStatusZero) {
    kt::sandbox box;
    box.write("song.mid", kt::two_track_song());
    const kt::run_result asked = box.run({"-?"});
    ASSERT_EQ(asked.status, 1);  // -? stays as it was
    ASSERT_EQ(asked.err, banner + "\n");
    const std::string usage_text = asked.out;
    ASSERT_EQ(usage_text.rfind("\nUsage:\n\tkelvo [<options>] <input file> [<output file>]\n", 0), 0u) << usage_text;

    // --help adds the long options, the exit statuses and examples to it.
    const std::string help_text =
        usage_text +
        "Long options:\n"
        "\t--keep-length       : end each track where its end-of-track stood\n"
        "\t--repair            : mend a damaged song first, each repair told (see the manual)\n"
        "\t--reset-room[=<ms>] : give a module <ms> (10..1000, default 50) after the first GS Reset\n"
        "\t--pace              : spread the set-up before the first note as a module takes it\n"
        "\t--out-dir=<dir>     : clean every input into <dir> (a collection)\n"
        "\t--in-place          : replace every input with its cleaned song (a collection)\n"
        "\t--files-from=<file> : take more inputs from <file>, one a line ('-': standard input)\n"
        "\t--jobs=<n>          : clean <n> songs at once (default: the number of cores)\n"
        "\t--overwrite         : replace outputs that exist (else left alone; a single run's song: refused)\n"
        "\t--verbose           : show every warning of a collection's songs\n"
        "\t--report=<file>     : one JSON line per song in <file> ('-': standard output)\n"
        "\t--dry-run           : read, check and filter, write no song\n"
        "\t--help              : show this text\n"
        "\t--version           : show the version\n"
        "\t--                  : end the options: every later word names a file\n"
        "\n"
        "Other words:\n"
        "\t-?      : show the usage text (status 1)\n"
        "\t@<file> : the words of <file> in this place (a regular file of at most 1 MiB)\n"
        "\t-       : standard input as the input, standard output as the output\n"
        "\n"
        "A collection:\n"
        "\tkelvo [<options>] --out-dir=<dir> | --in-place <input>...\n"
        "\tEach input is a song or a folder, walked for .mid .midi .rmi .kar.\n"
        "\n"
        "Exit status:\n"
        "\t0 : success, --help, --version\n"
        "\t1 : usage shown, or an error in the command line\n"
        "\t2 : an error in the data or a file error (in a collection: a song refused or failed)\n"
        "\t3 : terminated by the user\n"
        "\n"
        "Examples:\n"
        "\tkelvo -FtFr -Rp song.mid clean.mid\n"
        "\tcat song.mid | kelvo -Fe - - > clean.mid\n"
        "\tkelvo -Fe -Ft -Fr --out-dir=clean --report=report.jsonl songs/\n"
        "\n";

    // The version the banner shows, once.
    const std::string version = banner.substr(banner.rfind(' ') + 1);
    ASSERT_EQ(banner, "Standard MIDI File Filter 'kelvo' Version " + version);

    struct answer_case {
        words args;
        std::string out;
    };
    // Anywhere on the command line, before anything else is looked at: a
    // missing input, an invalid option, "-" as the output.
    const std::vector<answer_case> cases = {
        {{"--help"}, help_text},
        {{"--version"}, "kelvo " + version + "\n"},
        {{"song.mid", "out.mid", "--help"}, help_text},
        {{"missing.mid", "-Zz", "--version"}, "kelvo " + version + "\n"},
        {{"song.mid", "-", "--help"}, help_text},
        {{"--version", "--help"}, "kelvo " + version + "\n"},
        {{"-?", "--help"}, help_text},
        // After "--" it is a name like any other.
        {{"--version", "--", "--help"}, "kelvo " + version + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.files, (file_map{{"song.mid", kt::two_track_song()}}));
    }
}

TEST(cli_unix_help, OtherWordsBeginningWithTwoDashesAreInvalidOptions) {
    for (const std::string word :
         {"---", "--helpme", "--Help", "---help", "--version=1", "--verbose=1", "--in-place=1", "--dry-run=yes"}) {
        SCOPED_TRACE(word);
        kt::sandbox box;
        box.write("song.mid", kt::two_track_song());
        const kt::run_result r = box.run({word, "song.mid", "out.mid"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "\nerror: invalid option: '" + word + "'\n");
        EXPECT_EQ(r.files, (file_map{{"song.mid", kt::two_track_song()}}));
    }
    // A response file holds the words of a run: there --help is no answer.
    kt::sandbox box;
    box.write_text("list", "--help\n");
    const kt::run_result r = box.run({"@list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nerror: list(1): invalid option: '--help'\n");
}

TEST(cli_unix_help, TwoDashesEndTheOptions) {
    struct dash_case {
        words args;
        int status;
        std::string out;
        file_map files;
    };
    const bytes song = kt::two_track_song();
    const std::vector<dash_case> cases = {
        // A song whose name begins with a dash.
        {{"--", "-odd.mid", "out.mid"}, 0, "", {{"-odd.mid", song}, {"out.mid", song}}},
        // Options before "--" still count: -Ft with nothing to drop.
        {{"-Ft", "--", "-odd.mid", "out.mid"}, 0, "", {{"-odd.mid", song}, {"out.mid", song}}},
        // After it, neither an option word nor a response file.
        {{"--", "-Ex"}, 2, "\nI/O error(can not open): '-Ex.MID': No such file or directory\n", {{"-odd.mid", song}}},
        {{"--", "@list", "out.mid"}, 2, "\nI/O error(can not open): '@list.MID': No such file or directory\n", {{"-odd.mid", song}}},
        // A second "--" is a name.
        {{"--", "-odd.mid", "--"}, 0, "", {{"-odd.mid", song}, {"--.MID", song}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        kt::sandbox box;
        box.write("-odd.mid", song);
        const kt::run_result r = box.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.files, c.files);
    }
}

// ---------------------------------------------------------------------------

const std::string blank_line = "\r" + std::string(23, ' ') + "\r";

std::string progress(const std::vector<std::pair<int, int>>& read_written) {
    std::string text;
    for (const auto& [read, written] : read_written) {
        text += "\rReading - Track 0" + std::to_string(read);
        if (written != 0) text += "\rWriting - Track 0" + std::to_string(written);
    }
    return text;
}

struct console_case {
    std::string name;
    words options;
    bytes input;
    std::string on_terminal;
    std::string in_a_file;
    bytes output;  // empty: only the same on a terminal and in a file
};

TEST(cli_unix_console, ProgressLinesOnlyOnATerminal) {
    const bytes with_empty_middle =
        kt::smf(1, 480).track(kt::first_track()).track({kt::delta(0), kt::eot()}).track(kt::second_track()).bytes();
    const std::string start = banner + "\n\n";
    const std::string pass1 = "<<<<<  Pass 1  >>>>>\n";
    const std::string pass2 = "<<<<<  Pass 2  >>>>>\n";
    const std::string done = "Completed.\n";
    const std::vector<console_case> cases = {
        {"one pass",
         {},
         kt::two_track_song(),
         start + progress({{1, 1}, {2, 2}}) + blank_line + done,
         start + done,
         kt::two_track_song()},
        // The pass-2 heading overwrites the last progress line.
        {"two passes",
         {"-Ec"},
         kt::two_track_song(),
         start + pass1 + progress({{1, 1}, {2, 2}}) + "\r" + pass2 + progress({{1, 1}, {2, 2}}) + blank_line + done,
         start + pass1 + pass2 + done,
         {}},
        // The writer counts the tracks it wrote: the third read is the
        // second written.
        {"dropped track",
         {"-Et"},
         with_empty_middle,
         start + progress({{1, 1}, {2, 0}, {3, 2}}) + blank_line + done,
         start + done,
         kt::two_track_song()},
    };
    for (const auto& c : cases) {
        std::map<bool, bytes> outputs;
        for (const bool terminal : {true, false}) {
            SCOPED_TRACE(c.name + (terminal ? " on a terminal" : " in a file"));
            kt::sandbox box;
            box.write("in.mid", c.input);
            kt::launch_options options;
            options.console_on_terminal = terminal;
            options.env = {{"TMP", box.path()}};
            words args = c.options;
            args.insert(args.end(), {"in.mid", "out.mid"});
            const kt::run_result r = kt::launched(box, args, options).wait();
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, terminal ? c.on_terminal : c.in_a_file);
            ASSERT_EQ(r.files.size(), 2u) << ::testing::PrintToString(r.files);
            outputs[terminal] = r.files.at("out.mid");
            if (!c.output.empty()) {
                EXPECT_EQ(outputs[terminal], c.output);
            }
        }
        EXPECT_EQ(outputs[true], outputs[false]);
    }
}

}  // namespace
