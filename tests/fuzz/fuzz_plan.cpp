/*
 * Maps the leading fuzz bytes to a plan, a plan back to bytes, and a plan to the words of a
 * command line together with what that run must leave behind. plan_of and bytes_of share one bit
 * layout and the two tables of name forms, so a change to one needs the same change in the other.
 * Several byte strings can give the same plan, and bytes_of returns just one of them. words_of
 * builds options and names separately, joins them in the chosen order, and moves them into a
 * response file last. It touches no files: the caller writes the response file and compares the
 * results.
 */
#include "fuzz_plan.h"

namespace kf {

namespace {

std::uint8_t bits(std::uint8_t byte, int shift, int count) {
    return static_cast<std::uint8_t>((byte >> shift) & ((1 << count) - 1));
}

// Byte 1 and 2 give a file's name in two bits, in different orders, so that
// the first value of each is the plain named file.
constexpr name_form output_forms[4] = {name_form::named, name_form::bare, name_form::none, name_form::standard};
// Two bits have four values but an input has three forms, so named stands twice; code 3 is read as
// named and encoded again as 0.
constexpr name_form input_forms[4] = {name_form::named, name_form::bare, name_form::standard, name_form::named};

std::uint8_t form_code(const name_form (&forms)[4], name_form form) {
    for (std::uint8_t i = 0; i < 4; ++i) {
        if (forms[i] == form) return i;
    }
    // A form missing from the table, such as none for the input, is encoded as the named file.
    return 0;
}

}  // namespace

plan plan_of(const std::uint8_t* data, std::size_t size) {
    std::uint8_t b[plan_bytes] = {};
    for (std::size_t i = 0; i < plan_bytes && i < size; ++i) b[i] = data[i];
    plan p;
    // For example, a first byte of 0x25 gives Ec 1, Et 2 and Fr 1, which words_of spells Ec, Et2
    // and Fr1.
    p.Ec = bits(b[0], 0, 1);
    p.Et = bits(b[0], 1, 2);
    p.Fe = bits(b[0], 3, 1);
    p.Ft = bits(b[0], 4, 1);
    p.Fr = bits(b[0], 5, 2);
    p.Gb = bits(b[0], 7, 1);
    p.Ge = bits(b[1], 0, 2);
    p.Rg = bits(b[1], 2, 1);
    p.Rp = bits(b[1], 3, 1);
    p.log = bits(b[1], 4, 2);
    p.output = output_forms[bits(b[1], 6, 2)];
    p.chained = bits(b[2], 0, 1) != 0;
    p.names_first = bits(b[2], 1, 1) != 0;
    p.response_file = bits(b[2], 2, 1) != 0;
    p.input = input_forms[bits(b[2], 3, 2)];
    p.Sc = bits(b[2], 5, 1);
    // An eighth of the runs, -Sc among them.
    p.help = bits(b[2], 5, 3) == 7;
    // Bits 5 to 7 all set mean help, so -Sc, --keep-length and --repair never come out of here
    // together.
    p.keep_length = !p.help && bits(b[2], 6, 1) != 0;
    p.repair = !p.help && bits(b[2], 7, 1) != 0;
    // Early polls one by one, later ones in steps of 64.
    p.interrupt_at_poll = b[3] < 0x80 ? b[3] : (std::uint32_t{b[3]} - 0x7F) << 6;
    return p;
}

bytes bytes_of(const plan& p) {
    bytes b(plan_bytes, 0);
    // Levels are not masked: each must fit its field, or it spills into the next one; an Ec of 2
    // would set the low bit of Et.
    b[0] = static_cast<std::uint8_t>(p.Ec | p.Et << 1 | p.Fe << 3 | p.Ft << 4 | p.Fr << 5 | p.Gb << 7);
    b[1] = static_cast<std::uint8_t>(p.Ge | p.Rg << 2 | p.Rp << 3 | p.log << 4 | form_code(output_forms, p.output) << 6);
    b[2] = static_cast<std::uint8_t>(int{p.chained} | int{p.names_first} << 1 | int{p.response_file} << 2 |
                                     form_code(input_forms, p.input) << 3 | p.Sc << 5 | (p.help ? 7 << 5 : 0) |
                                     (p.keep_length && !p.help ? 1 << 6 : 0) |
                                     (p.repair && !p.help && !(p.Sc != 0 && p.keep_length) ? 1 << 7 : 0));
    const std::uint32_t poll = p.interrupt_at_poll;
    // Counts from 128 up round down to a multiple of 64 and stop at 8192: 200 becomes byte 0x82,
    // which reads back as 192.
    b[3] = static_cast<std::uint8_t>(poll < 0x80 ? poll : std::min<std::uint32_t>((poll >> 6) + 0x7F, 0xFF));
    return b;
}

run_words words_of(const plan& p, const std::string& run_dir, const std::string& response_path) {
    std::vector<std::string> fragments;
    const auto add = [&](const char* letters, std::uint8_t level, bool has_levels) {
        if (level == 0) return;
        std::string fragment = letters;
        // Level 3 goes without its digit, so Et at 2 is "Et2" and at 3 is "Et".
        if (has_levels && level < 3) fragment += static_cast<char>('0' + level);
        fragments.push_back(fragment);
    };
    add("Ec", p.Ec, false);
    add("Et", p.Et, true);
    add("Fe", p.Fe, false);
    add("Ft", p.Ft, false);
    add("Fr", p.Fr, true);
    add("Gb", p.Gb, false);
    add("Ge", p.Ge, true);
    add("Rg", p.Rg, false);
    add("Rp", p.Rp, false);
    add("Sc", p.Sc, false);

    run_words words;
    // With neither file to name it after, a log without a directory would
    // land in the current directory, outside the run's.
    const bool log_in_directory =
        p.log >= 2 || (p.log == 1 && p.input == name_form::standard && p.output == name_form::standard);
    std::string log_word;
    if (p.log != 0) {
        log_word = "L";
        if (log_in_directory) log_word += run_dir + "/" + log_directory + (p.log == 3 ? "/" : "");
    }
    std::vector<std::string> options;
    if (p.chained) {
        std::string word = "-";
        for (const auto& f : fragments) word += f;
        word += log_word;  // the L takes the rest of its word
        // With no option chosen the word is still a lone "-", which would count as a file name.
        if (word != "-") options.push_back(word);
    } else {
        for (const auto& f : fragments) options.push_back("-" + f);
        if (!log_word.empty()) options.push_back("-" + log_word);
    }
    if (p.keep_length) options.push_back("--keep-length");
    if (p.repair) options.push_back("--repair");
    if (p.help) options.push_back("-?");

    std::vector<std::string> names;
    const std::string song_stem = run_dir + "/song";
    switch (p.input) {
        case name_form::named: names.push_back(song_stem + ".mid"); break;
        case name_form::bare: names.push_back(song_stem); break;
        default: names.push_back("-"); break;
    }
    switch (p.output) {
        case name_form::named:
            names.push_back(run_dir + "/out.mid");
            words.output = "out.mid";
            break;
        case name_form::bare:
            names.push_back(run_dir + "/out");
            // The name kelvo is expected to complete "out" to, with its extension in capitals.
            words.output = "out.MID";
            break;
        case name_form::standard: names.push_back("-"); break;
        case name_form::none: break;
    }

    words.argv = p.names_first ? names : options;
    const auto& rest = p.names_first ? options : names;
    words.argv.insert(words.argv.end(), rest.begin(), rest.end());
    if (p.response_file) {
        // Copied before argv is replaced, since these are the words the caller must write to
        // response_path.
        words.response_file = words.argv;
        words.argv = {"@" + response_path};
    }

    if (p.log != 0) {
        const bool after_output = p.output == name_form::named || p.output == name_form::bare;
        const bool after_input = !after_output && p.input != name_form::standard;
        // The log takes its stem from a named output first, then from the input, and is "kelvo"
        // when neither has a name.
        const std::string stem = after_output ? "out" : after_input ? "song" : "kelvo";
        words.log = (log_in_directory ? log_directory + "/" : "") + stem + ".LOG";
    }
    words.failure_status = p.help || (p.input == name_form::standard && p.output == name_form::none) ? 1 : 2;
    return words;
}

}  // namespace kf
