#include "kelvo/hints.h"

#include <algorithm>
#include <string>

#include "platform/console.h"

namespace kelvo {

std::string_view hint_for(std::string_view message, const filters::settings& opt) {
    for (const joined_value_hint& joined : joined_value_hints) {
        for (const std::string_view end : {"'", "='"}) {
            if (message.find("invalid option: '" + std::string(joined.stem) + std::string(end)) !=
                std::string_view::npos) {
                return joined.hint;
            }
        }
    }
    if (message.starts_with("error: a directory, not a file: '")) {
        return folder_hint;
    }
    // Under -Sc none of these messages can come: the split takes each shape.
    if (opt.Sc != 0) {
        return {};
    }
    if (message.find("error: not supported format 0.") != std::string_view::npos ||
        message.find("error: multiple channels in a track.") != std::string_view::npos) {
        return split_hint;
    }
    if (message.find("error: located bad track: ") != std::string_view::npos) {
        return conductor_hint;
    }
    return {};
}

namespace {

bool has_control(std::string_view word) {
    return std::any_of(word.begin(), word.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

std::string shell_word(std::string_view word) {
    if (word.empty()) {
        return "''";
    }
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789@%+=:,./_-") == std::string_view::npos;
    // A leading "-" would be read as an option word by mv.
    if (plain && word.front() != '-') {
        return std::string(word);
    }
    std::string quoted;
    if (has_control(word)) {
        // No control character can be typed inside '...': $'...' spells it
        // out as the console shows names.
        quoted = "$'";
        for (const char c : platform::escape_controls(word)) {
            if (c == '\'') {
                quoted += '\\';
            }
            quoted += c;
        }
    } else {
        quoted = "'";
        for (const char c : word) {
            if (c == '\'') {
                quoted += "'\\''";
            } else {
                quoted += c;
            }
        }
    }
    quoted += '\'';
    return word.front() == '-' ? "./" + quoted : quoted;
}

std::string backup_hint(std::string_view backup, std::string_view input) {
    std::string hint = "'";
    hint += platform::escape_controls(backup);
    hint += "' may be the only copy of the song, left by a run that was stopped; to put it back: mv -f ";
    hint += shell_word(backup);
    hint += ' ';
    hint += shell_word(input);
    return hint;
}

}  // namespace kelvo
