/*
 * Turns the outcome of each song in a plan into text, for people and for programs that read the
 * report. The summary walks the songs once for warnings, errors, hints and totals, then the small
 * songs_ helpers walk them again for the lines that follow the totals. The report line is built
 * from one song alone, with its names and messages passed through the JSON helpers. Both read
 * results already stored in the song, so they belong after the work on it has ended. Nothing here
 * writes to a stream or alters a song: the functions return strings, and the global options decide
 * the wording.
 */
#include "kelvo/collection_text.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "kelvo/options.h"
#include "platform/console.h"
#include "smf/repairs.h"

namespace kelvo {

namespace {

// Only exactly 1 takes the singular, so 0 reads "0 tracks" and 1204 reads "1,204 tracks".
std::string shown_number(std::uint64_t value, const char* one, const char* many) {
    return with_commas(value) + " " + (value == 1 ? one : many);
}

// The length of the UTF-8 sequence of a character from U+0080 up that
// begins at text[i]; 0 when none does (a stray byte, an overlong form, a
// surrogate, anything past U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    // The bytes C3 A9 give 2: C3 announces two bytes, and A9 has the top bits 10 of a continuation
    // byte. A byte below U+0080 also gives 0, so callers must deal with those first.
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 and C1 are left out because they could only begin overlong two-byte forms, and F5 up
    // because they lie past U+10FFFF.
    const std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The length is checked against the end of the text before any later byte is read; a sequence
    // cut short there counts as invalid.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // Some lead bytes narrow the range of the second byte: E0 80 would be overlong, ED A0 a
    // surrogate, F0 80 overlong and F4 90 past U+10FFFF. The continuation check above lets all
    // four through.
    if (valid && length >= 3) {
        const auto second = static_cast<unsigned char>(text[i + 1]);
        valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0) && !(c == 0xF0 && second < 0x90) &&
                !(c == 0xF4 && second >= 0x90);
    }
    return valid ? length : 0;
}

// An empty text counts as UTF-8. ASCII bytes are stepped over here, since utf8_sequence gives 0
// for them.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else if (const std::size_t length = utf8_sequence(text, i); length != 0) {
            i += length;
        } else {
            return false;
        }
    }
    return true;
}

// A file name as the report gives it: its JSON string, and when the name is
// no UTF-8 (where that string lost bytes to U+FFFD) its bytes in hex in a
// field beside it, "input_bytes" for "input", so that two names never give
// one line.
std::string json_name(std::string_view field, std::string_view name) {
    // The field goes in unescaped, so it must be a plain word; only the name passes through
    // json_string.
    std::string text = "\"" + std::string(field) + "\":" + json_string(name);
    if (!is_utf8(name)) {
        constexpr char digits[] = "0123456789abcdef";
        text += ",\"" + std::string(field) + "_bytes\":\"";
        for (const char c : name) {
            // The cast to unsigned keeps the shift from working on a negative char. The byte E9
            // gives digits[14] and digits[9], "e9".
            const auto byte = static_cast<unsigned char>(c);
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        }
        text += '"';
    }
    return text;
}

// The songs whose end came earlier, their tracks cut to their last events,
// and how to keep it.
std::string songs_shorter(const plan& p) {
    // A dry run marks its songs cleaned as well, so the same count serves both wordings below.
    std::uint64_t shorter = 0;
    for (const song& s : p.songs) {
        shorter += s.result == outcome::cleaned && s.changes.ticks_trimmed != 0 ? 1 : 0;
    }
    if (shorter == 0) {
        return "";
    }
    return shown_number(shorter, "song", "songs") + (options.dry_run ? " would get" : " got") +
           " shorter: each track ends at its last event\n"
           "hint: --keep-length keeps each track's end where it stood\n";
}

// The songs written from a mended reading.  A refused song is not counted:
// nothing of it was written.
std::string songs_repaired(const plan& p) {
    std::uint64_t repaired = 0;
    for (const song& s : p.songs) {
        if (s.result == outcome::cleaned && s.repairs.total() != 0) {
            ++repaired;
        }
    }
    if (repaired == 0) {
        return "";
    }
    return shown_number(repaired, "song", "songs") + (options.dry_run ? " would be repaired\n" : " repaired\n");
}

// The songs that --reset-room and --pace made start later, and by how much
// at most.
std::string songs_later(const plan& p) {
    std::uint64_t later = 0;
    std::uint64_t most = 0;
    for (const song& s : p.songs) {
        if (s.result == outcome::cleaned && s.changes.ticks_added != 0) {
            ++later;
            // The largest delay of one song, not a sum: songs delayed by 2,000 and 5,000
            // microseconds give 5,000, shown as 5 ms.
            most = std::max(most, s.changes.usec_added);
        }
    }
    if (later == 0) {
        return "";
    }
    // Adding 500 before the division rounds microseconds to the nearest millisecond: 1,499 gives 1
    // and 1,500 gives 2.
    return shown_number(later, "song", "songs") + (options.dry_run ? " would start" : later == 1 ? " starts" : " start") +
           " later, by at most " + with_commas((most + 500) / 1000) + " ms: room for the set-up before the first note\n";
}

}  // namespace

std::string warnings_shown(const song& s) {
    std::string text;
    // A collection of thousands of songs would bury its errors under their
    // warnings: each song's count instead, unless asked.
    const bool counted = (options.out_dir || options.in_place) && !options.verbose && s.warnings.size() > 1;
    // A single warning is shown in full even in a collection, as its count would take up a line
    // just the same.
    if (counted) {
        text += platform::escape_controls(s.input) + ": " + with_commas(s.warnings.size()) + " warnings, " +
                (s.log_written ? "see its log" : "use -L or --verbose") + "\n";
        return text;
    }
    for (const std::string& warning : s.warnings) {
        text += platform::escape_controls(s.input) + ": " + warning + "\n";
    }
    return text;
}

const char* outcome_name(outcome o) {
    // There is no default label, so a compiler can warn when an outcome is added without a name
    // here.
    switch (o) {
        case outcome::cleaned:
            return "cleaned";
        case outcome::refused:
            return "refused";
        case outcome::failed:
            return "failed";
        case outcome::exists:
            return "exists";
        case outcome::not_started:
            break;
    }
    return "not started";
}

// Messages are parted by an empty line, so a single line feed inside a message stays in it.
// "\nA\n\nB\n" gives "A" and "B".
std::vector<std::string> items_of(const std::string& messages) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < messages.size()) {
        if (messages[at] == '\n') {
            ++at;
        }
        std::size_t end = messages.find("\n\n", at);
        if (end == std::string::npos) {
            end = messages.size();
        }
        std::string item = messages.substr(at, end - at);
        // The last message ends at the end of the text and still carries its own line feed.
        while (!item.empty() && item.back() == '\n') {
            item.pop_back();
        }
        if (!item.empty()) {
            items.push_back(std::move(item));
        }
        // Steps past only the first of the two line feeds; the second opens the next message and
        // is skipped at the top of the loop. When no pair was found this lands beyond the end and
        // stops the loop.
        at = end + 1;
    }
    return items;
}

// Line feeds inside names, messages and warnings come out escaped, so one song stays one line
// whatever its texts hold.
std::string json_line(const song& s, const filters::settings& opt) {
    std::string line = "{" + json_name("input", s.input) + "," + json_name("output", s.output) +
                       ",\"outcome\":" + json_string(outcome_name(s.result)) + ",\"message\":" +
                       json_string(s.message) + ",\"bytes_in\":" + std::to_string(s.bytes_in) +
                       ",\"bytes_out\":" + std::to_string(s.bytes_out) + ",\"events_in\":" +
                       std::to_string(s.events_in) + ",\"events_out\":" + std::to_string(s.events_out) +
                       ",\"changes\":{";
    bool first = true;
    // The table pairs each name with a pointer to its counter, so a change added there reaches the
    // report without an edit here. Zero counts are written too.
    for (const filters::change_field& field : filters::change_fields) {
        line += first ? "\"" : ",\"";
        line += field.name;
        line += "\":" + std::to_string(s.changes.*field.count);
        first = false;
    }
    // Every kind, so that a reader of the report needs no default.
    line += "},\"repairs\":{";
    for (std::size_t i = 0; i < smf::repair_kind_count; ++i) {
        line += i == 0 ? "\"" : ",\"";
        // Names and counts share one index, so both must keep the same order of kinds.
        line += smf::repair_names[i];
        line += "\":" + std::to_string(s.repairs.of[i]);
    }
    line += "}";
    // The timing object is left out altogether, not written with zeros, when the settings do not
    // touch the lead-in.
    if (opt.times_lead_in()) {
        line += ",\"timing\":{\"reset_room\":" + std::to_string(s.changes.reset_room) +
                ",\"paced\":" + std::to_string(s.changes.paced) + ",\"ticks_added\":" +
                std::to_string(s.changes.ticks_added) + ",\"usec_added\":" + std::to_string(s.changes.usec_added) + "}";
    }
    line += ",\"warnings\":[";
    for (std::size_t i = 0; i < s.warnings.size(); ++i) {
        if (i != 0) {
            line += ',';
        }
        line += json_string(s.warnings[i]);
    }
    line += "]}\n";
    return line;
}

std::string summary(const plan& p, bool interrupted) {
    std::string text;
    std::vector<std::string> hints;
    // Indexed by the value of the outcome, from not_started at 0 to exists at 4; a new outcome
    // needs a larger array.
    std::uint64_t counts[5] = {};
    filters::change_counts changes;
    for (const song& s : p.songs) {
        ++counts[static_cast<int>(s.result)];
        text += warnings_shown(s);
        if (s.result == outcome::refused || s.result == outcome::failed) {
            text += platform::escape_controls(s.input) + ": " + platform::escape_controls(s.message) + "\n";
        }
        // Many songs can fail for the same reason, so a hint is kept once, in the order first met.
        if (!s.hint.empty() && std::find(hints.begin(), hints.end(), s.hint) == hints.end()) {
            hints.push_back(s.hint);
        }
        // Only cleaned songs add to the totals that would_change words below, so a refused song's
        // counts do not appear as changes.
        if (s.result == outcome::cleaned) {
            changes += s.changes;
        }
    }
    if (const std::uint64_t left_alone = counts[static_cast<int>(outcome::exists)]; left_alone != 0) {
        hints.push_back(left_alone == 1 ? "1 output exists and was left alone: --overwrite cleans it again"
                                        : with_commas(left_alone) +
                                              " outputs exist and were left alone: --overwrite cleans them again");
    }
    for (const std::string& hint : hints) {
        text += "hint: " + hint + "\n";
    }
    if (interrupted) {
        text += "Terminated by user.\n";
    }
    if (options.dry_run) {
        text += "dry run, nothing written: ";
    }
    text += with_commas(counts[static_cast<int>(outcome::cleaned)]) + " cleaned, " +
            with_commas(counts[static_cast<int>(outcome::refused)]) + " refused, " +
            with_commas(counts[static_cast<int>(outcome::failed)]) + " failed, " + with_commas(p.skipped) +
            " skipped, " + with_commas(counts[static_cast<int>(outcome::exists)]) + " exist";
    if (const std::uint64_t left = counts[static_cast<int>(outcome::not_started)]; left != 0) {
        text += ", " + with_commas(left) + " not started";
    }
    text += "\n";
    // Kept in a variable because the dry run below also asks whether it is empty.
    const std::string repaired = songs_repaired(p);
    text += repaired;
    text += songs_shorter(p);
    text += songs_later(p);
    if (options.dry_run) {
        const std::string change = would_change(changes);
        // A song that would be mended is a change too.
        if (!change.empty()) {
            text += change + "\n";
        } else if (repaired.empty()) {
            text += "nothing would change\n";
        }
    }
    return text;
}

std::string with_commas(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so a comma put in never shifts the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567. Stopping at 3 keeps a comma from leading the number, as
    // in 123.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Quotes and backslashes would end or alter the string, so each gets a backslash before
        // it.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = utf8_sequence(text, i); length != 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Moves on by a single byte, so a broken sequence does not swallow what follows: E2 82
            // 41 gives two replacement marks and then "A".
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
    return out;
}

std::string would_change(const filters::change_counts& c) {
    // Each phrase is built even when its count is 0; the loop below picks those to show. The order
    // of this table is the order of the text.
    const std::pair<std::uint64_t, std::string> parts[] = {
        {c.Ec, "-Ec would cut the 2nd measure of " + shown_number(c.Ec, "track", "tracks")},
        {c.Et, "-Et would drop " + shown_number(c.Et, "track", "tracks")},
        {c.Fe, "-Fe would remove " + shown_number(c.Fe, "exclusive", "exclusives")},
        {c.Ft, "-Ft would remove " + shown_number(c.Ft, "meta event", "meta events")},
        {c.Fr, "-Fr would remove " + shown_number(c.Fr, "event", "events")},
        {c.Gb, "-Gb would insert " + shown_number(c.Gb, "GS Reset", "GS Resets")},
        {c.Ge, "-Ge would insert " + shown_number(c.Ge, "GS Reset", "GS Resets")},
        {c.Rg, "-Rg would shorten the drum notes of " + shown_number(c.Rg, "track", "tracks")},
        {c.Rp, "-Rp would revise " + shown_number(c.Rp, "pan", "pans")},
        {c.Sc, "-Sc would split " + shown_number(c.Sc, "track", "tracks")},
        {c.reset_room, "--reset-room would make room after the GS Reset of " + shown_number(c.reset_room, "song", "songs")},
        {c.paced, "--pace would move " + shown_number(c.paced, "event", "events")},
    };
    std::string text;
    for (const auto& [count, phrase] : parts) {
        if (count != 0) {
            // The separator goes before each phrase but the first, so skipped entries leave no
            // stray "; ".
            text += (text.empty() ? "" : "; ") + phrase;
        }
    }
    return text;
}

}  // namespace kelvo
