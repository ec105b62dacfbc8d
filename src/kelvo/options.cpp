#include "kelvo/options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "fileio/file_record.h"
#include "kelvo/file_names.h"
#include "kelvo/hints.h"
#include "kelvo/messages.h"
#include "kelvo/name_lists.h"
#include "kelvo/option_table.h"
#include "kelvo/run_state.h"
#include "kelvo_version/version.h"
#include "platform/files.h"
#include "platform/path_rules.h"

namespace kelvo {

// Filled word by word, so a fatal exit in the middle of parsing picks its hint from the options
// read so far.
option_words options;

namespace {

// A letter of the table begins an option; the sub-letter picks it.
bool is_option_letter(char letter) {
    for (const auto& entry : option_table) {
        if (entry.letter == letter) {
            return true;
        }
    }
    return false;
}

// Null when the letter exists but not with this sub-letter, as in "-Ez"; the caller then refuses
// the whole word.
const option_entry* find_option(char letter, char sub_letter) {
    for (const auto& entry : option_table) {
        if (entry.letter == letter && entry.sub_letter == sub_letter) {
            return &entry;
        }
    }
    return nullptr;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// "-" alone stands for standard input or output, as in other Unix tools.
bool is_option(std::string_view word) {
    return word != standard_stream_word && platform::is_option_word(word, platform::host_rules());
}

// Where a word came from, for the messages: the command line or a line of a
// response file.
struct word_origin {
    const char* file = nullptr;
    std::uint32_t line = 0;
};

void take_file_name(std::string_view word, word_origin origin) {
    if (options.collection) {
        options.names.emplace_back(word);
        return;
    }
    auto& f = fileio::files;
    const bool standard = word == standard_stream_word;
    if (!f.input_file.name) {
        if (standard) {
            f.input_file.name = standard_input_name;
            run.standard_input = true;
            fileio::file_open_standard(f.input_file, 0);
        } else {
            f.input_file.name = input_name(word);
            // A FIFO blocks in its open until a writer comes: it is opened
            // once every word is known, after backup mode, which can not
            // replace it, has been refused.
            if (!platform::names_special_file(*f.input_file.name)) {
                fileio::file_open(f.input_file, "rb");
            }
        }
    } else if (!f.output_file.name && !run.standard_output) {
        // Opened once every word is known, so that a name clash is refused
        // before the file is created or emptied.
        if (standard) {
            run.standard_output = true;
            run.messages_to_stderr = true;
        } else {
            f.output_file.name = output_name(word);
        }
    } else if (origin.file == nullptr) {
        fatal_exit(1, "error: too many argument: '%.*s'\n", static_cast<int>(word.size()), word.data());
    } else {
        fatal_exit(1, "error: %s(%u): too many argument: '%.*s'\n", origin.file, origin.line,
                   static_cast<int>(word.size()), word.data());
    }
}

// Closes the file on every way out of read_response_file, including the exception thrown by
// fatal_exit, whose clean-up does not know this record.
struct response_file {
    fileio::file_record record;
    ~response_file() { fileio::file_close_quietly(record); }
};

}  // namespace

namespace {

// "--jobs=8": the word's value after its stem, or nothing.
std::optional<std::string_view> value_after(std::string_view word, std::string_view stem) {
    // The value must not be empty: "--jobs=" yields nothing, matches no other branch and ends up
    // as an invalid option.
    if (word.size() > stem.size() && word.starts_with(stem)) {
        return word.substr(stem.size());
    }
    return std::nullopt;
}

constexpr std::string_view out_dir_stem = "--out-dir=";
constexpr std::string_view jobs_stem = "--jobs=";
constexpr std::string_view report_stem = "--report=";
constexpr std::string_view files_from_stem = "--files-from=";

// The words that choose the engine, before any name is taken.
bool is_engine_word(std::string_view word) {
    // --jobs and --overwrite are missing here on purpose of the parse: parse_engine_word accepts
    // them, but they do not select a collection by themselves.
    return value_after(word, out_dir_stem) || word == in_place_word.word || value_after(word, report_stem) ||
           word == dry_run_word.word;
}

constexpr std::string_view reset_room_stem = "--reset-room";

// "--reset-room" or "--reset-room=MS", MS from 10 to 1000.
bool parse_reset_room(std::string_view word) {
    if (word == reset_room_stem) {
        options.reset_room = reset_room_default;
        return true;
    }
    const std::string_view digits = word.substr(reset_room_stem.size() + 1);
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9' || value > reset_room_most) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits.empty() || value < reset_room_least || value > reset_room_most) {
        return false;
    }
    options.reset_room = static_cast<std::int16_t>(value);
    return true;
}

bool parse_jobs(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits) {
        // The limit is tested before each multiplication, so value cannot overflow: at most 100000
        // * 10 + 9 = 1000009 gets through, while 1000010 is refused at its last digit, when value
        // is 100001.
        if (c < '0' || c > '9' || value > 100000) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0) {
        return false;
    }
    options.jobs = value;
    return true;
}

// A long option of the collection; false when the word is none.
bool parse_engine_word(std::string_view word, bool& valid) {
    valid = true;
    if (const auto dir = value_after(word, out_dir_stem)) {
        options.out_dir = std::string(*dir);
    } else if (word == in_place_word.word) {
        options.in_place = true;
    } else if (const auto file = value_after(word, report_stem)) {
        options.report = std::string(*file);
    } else if (word == dry_run_word.word) {
        options.dry_run = true;
    } else if (word == overwrite_word.word) {
        options.overwrite = true;
    } else if (word == verbose_word.word) {
        options.verbose = true;
    } else if (const auto jobs = value_after(word, jobs_stem)) {
        valid = parse_jobs(*jobs);
    } else if (const auto list = value_after(word, files_from_stem)) {
        // Its names are inputs, so it needs the engine that takes several.
        if (!options.collection) {
            fatal_exit(1, "error: --files-from needs --out-dir or --in-place.\n");
        }
        options.files_from = true;
        read_name_list(*list);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool parse_option_word(std::string_view word) {
    // It turns the choice on, wherever it stands; it does not toggle.
    if (word == keep_length_word.word) {
        options.keep_length = true;
        return true;
    }
    if (word == repair_word.word) {
        options.repair = true;
        return true;
    }
    if (word == pace_word.word) {
        options.pace = true;
        return true;
    }
    if (word == reset_room_stem || word.starts_with("--reset-room=")) {
        return parse_reset_room(word);
    }
    bool valid = false;
    if (word.starts_with("--") && parse_engine_word(word, valid)) {
        return valid;
    }
    std::size_t p = 1;
    for (;;) {
        if (p >= word.size()) {
            return true;
        }
        const char c = word[p];
        if (c == '?') {
            options.help = true;
            return true;
        }
        if (c == 'L') {
            options.log = true;
            if (p + 1 < word.size()) {
                options.log_directory = std::string(word.substr(p + 1));
            }
            return true;
        }
        if (!is_option_letter(c)) {
            return false;
        }
        ++p;
        if (p >= word.size() || !is_lower(word[p])) {
            return false;
        }
        while (p < word.size() && is_lower(word[p])) {
            const option_entry* entry = find_option(c, word[p]);
            if (entry == nullptr) {
                return false;
            }
            std::int16_t& value = options.*(entry->level);
            const std::uint32_t row = std::uint32_t{1} << static_cast<std::uint32_t>(entry - option_table);
            ++p;
            if (p < word.size() && word[p] >= '0' && word[p] - '0' <= entry->highest) {
                value = static_cast<std::int16_t>(word[p] - '0');
                options.turned_off_again &= ~row;
                ++p;
            } else if (value == 0) {
                value = 1;
                options.turned_off_again &= ~row;
            } else {
                value = 0;
                options.turned_off_again |= row;
            }
        }
    }
}

namespace {

// The words of one line of a response file, handled as on the command line.
void take_response_words(std::string_view text, const char* shown, std::uint32_t line_number) {
    std::size_t start = 0;
    while (start < text.size()) {
        constexpr std::string_view separators = " \t\n\r";
        start = text.find_first_not_of(separators, start);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view item = text.substr(start, end - start);
        start = end;
        if (is_option(item)) {
            // The engine is chosen before the first name is taken.
            if (is_engine_word(item) && !options.collection) {
                fatal_exit(1, "error: %s(%u): '%.*s' must stand on the command line\n", shown, line_number,
                           static_cast<int>(item.size()), item.data());
            }
            if (!parse_option_word(item)) {
                fatal_exit_noted(1,
                                 smf::format("error: %s(%u): invalid option: '%.*s'\n", shown, line_number,
                                             static_cast<int>(item.size()), item.data()),
                                 {{}, std::string(joined_value_hint_for(item))});
            }
        } else if (item[0] == '@') {
            fatal_exit(1, "error: %s(%u): nested description: '@'\n", shown, line_number);
        } else {
            take_file_name(item, {shown, line_number});
        }
    }
}

// A response file is a few lines of words; reading stops there, since a FIFO
// or a device could go on for ever.
constexpr std::size_t response_file_limit = std::size_t{1} << 20;

// The whole file, which must be a regular one of at most the limit.
std::string read_response_text(fileio::file_record& record) {
    const char* shown = record.c_name();
    // A FIFO is refused before it is opened: the open would wait for a writer.
    const platform::file_id named = platform::identity_of_name(*record.name);
    if (named.valid && !named.regular) {
        fatal_exit(2, "error: not a regular file, so it is no response file: '%s'\n", shown);
    }
    fileio::file_open(record, "rt");
    if (!platform::identity_of(record.stream).regular) {
        fatal_exit(2, "error: not a regular file, so it is no response file: '%s'\n", shown);
    }
    std::string text(response_file_limit + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const std::size_t got =
            fileio::file_read(record, reinterpret_cast<std::uint8_t*>(text.data() + used), text.size() - used);
        if (got == 0) {
            break;
        }
        used += got;
    }
    if (used > response_file_limit) {
        fatal_exit(2, "error: a response file may hold at most 1 MiB: '%s'\n", shown);
    }
    text.resize(used);
    return text;
}

}  // namespace

void read_response_file(std::string_view word) {
    const std::string_view name = word.substr(1);
    if (name.empty()) {
        fatal_exit(1, "error: invalid description: '@'\n");
    }
    response_file file;
    file.record.name = std::string(name);
    const std::string text = read_response_text(file.record);
    const char* shown = file.record.c_name();
    // Lines end at a line feed; a CR before it is no character of the line.
    constexpr std::size_t longest_line = 254;
    std::uint32_t line_number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        ++line_number;
        std::size_t end = text.find('\n', at);
        const bool has_line_feed = end != std::string::npos;
        if (!has_line_feed) {
            end = text.size();
        }
        const std::string_view line(text.data() + at, end - at);
        at = has_line_feed ? end + 1 : end;
        // A NUL would cut the line short unseen: a name after it would be
        // lost, and the output with it.
        if (line.find('\0') != std::string_view::npos) {
            fatal_exit(2, "error: %s(%u): NUL character in line.\n", shown, line_number);
        }
        const bool crlf = has_line_feed && !line.empty() && line.back() == '\r';
        if (line.size() > longest_line && !(crlf && line.size() == longest_line + 1)) {
            fatal_exit(2, "error: %s(%u): line too long.\n", shown, line_number);
        }
        take_response_words(line, shown, line_number);
    }
}

// Stops at "--", after which "--help" is a file name. Of the two words the first one given wins,
// as each answer throws run_exit and never returns to the loop.
void answer_help_or_version(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == end_of_options_word.word) {
            return;
        }
        if (word == help_word.word) {
            help_text();
        }
        if (word == version_word.word) {
            std::fputs("kelvo " KELVO_VERSION "\n", stdout);
            std::fflush(stdout);
            throw run_exit{0};
        }
    }
}

namespace {

// Compares the identity of the files, not their names, once as typed and once with the default
// extension added.
bool names_standard_output(std::string_view word) {
    const platform::file_id out = platform::identity_of_standard(1);
    const std::string name(word);
    return platform::same_object(platform::identity_of_name(name), out) ||
           platform::same_object(
               platform::identity_of_name(platform::add_default_extension(word, platform::host_rules())), out);
}

// Whether the command line names standard output as the output ("-", or a
// name such as /dev/stdout), as far as it can be told before any word is
// handled: then even an error in the first word keeps off standard output.
bool output_is_standard(int argc, const char* const* argv) {
    // Counts names as take_file_name will: the second is the output. In "kelvo -Fe - -" the option
    // is skipped and each "-" counts, so the answer is true.
    int names = 0;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!options_ended && word == end_of_options_word.word) {
            options_ended = true;
            continue;
        }
        if (!options_ended && !word.empty() && word[0] == '@') {
            // Its file names are not known before it is read.
            return false;
        }
        if (!options_ended && is_option(word)) {
            continue;
        }
        if (++names == 2) {
            return word == standard_stream_word || names_standard_output(word);
        }
    }
    return false;
}

}  // namespace

void choose_message_stream(int argc, const char* const* argv) {
    run.messages_to_stderr = output_is_standard(argc, argv);
}

// A pass of its own because a name can come before the word that selects the collection, as in
// "a.mid --in-place", and would otherwise be opened as a single input. The values are left to
// parse_arguments.
void choose_engine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == end_of_options_word.word) {
            break;
        }
        if (is_engine_word(word)) {
            options.collection = true;
            run.messages_to_stderr = true;
        }
    }
}

namespace {

// A word given a second time toggles its option off, which is seldom meant.
void warn_turned_off_again() {
    for (std::size_t row = 0; row < std::size(option_table); ++row) {
        const option_entry& entry = option_table[row];
        if ((options.turned_off_again >> row & 1u) != 0 && options.*(entry.level) == 0) {
            warning_print("warning: -%c%c given twice: off\n", entry.letter, entry.sub_letter);
        }
    }
}

}  // namespace

void parse_arguments(int argc, const char* const* argv) {
    options.program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "kelvo";
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (options_ended) {
            take_file_name(word, {});
        } else if (word == end_of_options_word.word) {
            options_ended = true;
        } else if (is_option(word)) {
            if (!parse_option_word(word)) {
                fatal_exit_noted(1, smf::format("error: invalid option: '%s'\n", argv[i]),
                                 {{}, std::string(joined_value_hint_for(word))});
            }
        } else if (!word.empty() && word[0] == '@') {
            read_response_file(word);
        } else {
            take_file_name(word, {});
        }
    }
    warn_turned_off_again();
}

namespace {

// "\t-Ec       : cut 2nd measure if it is empty": the words of a block in a
// column one wider than the longest.
void put_line(std::FILE* out, std::string_view word, std::size_t column, std::string_view text) {
    // The precisions bound both texts, as a string_view need not end in a null character.
    std::fprintf(out, "\t%-*.*s: %.*s\n", static_cast<int>(column), static_cast<int>(word.size()), word.data(),
                 static_cast<int>(text.size()), text.data());
}

void put_usage(std::FILE* out) {
    std::fputs(
        "\n"
        "Usage:\n"
        "\tkelvo [<options>] <input file> [<output file>]\n"
        "\n"
        "Options:\n",
        out);
    // The log word is not in the table, so it gives the starting width: "-L[<dir>]" has 9
    // characters and "-Et[1|2]" 8, which makes the column 10.
    std::size_t column = log_word.word.size();
    for (const auto& entry : option_table) {
        column = std::max(column, option_word_text(entry).size());
    }
    ++column;
    put_line(out, log_word.word, column, log_word.usage);
    for (const auto& entry : option_table) {
        put_line(out, option_word_text(entry), column, entry.usage);
    }
    std::fputs("\n", out);
}

}  // namespace

// Follows message_stream, so the text stays out of a song sent to standard output; the caller
// chooses the status.
void usage(int status) {
    std::FILE* out = message_stream();
    put_usage(out);
    std::fflush(out);
    throw run_exit{status};
}

void help_text() {
    put_usage(stdout);
    std::fputs("Long options:\n", stdout);
    std::size_t column = 0;
    for (const word_entry* entry : long_options) {
        column = std::max(column, entry->word.size());
    }
    ++column;
    for (const word_entry* entry : long_options) {
        put_line(stdout, entry->word, column, entry->usage);
    }
    std::fputs(
        "\n"
        "Other words:\n",
        stdout);
    const std::pair<std::string_view, std::string_view> others[] = {
        {usage_word.word, usage_word.summary},
        {"@<file>", "the words of <file> in this place (a regular file of at most 1 MiB)"},
        {standard_stream_word, "standard input as the input, standard output as the output"},
    };
    column = 0;
    for (const auto& [word, text] : others) {
        column = std::max(column, word.size());
    }
    ++column;
    for (const auto& [word, text] : others) {
        put_line(stdout, word, column, text);
    }
    std::fputs(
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
        "\n",
        stdout);
    std::fflush(stdout);
    throw run_exit{0};
}

}  // namespace kelvo
