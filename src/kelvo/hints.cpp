#include "kelvo/hints.h"

#include <algorithm>
#include <string>

#include "platform/console.h"

namespace kelvo {

std::string_view joined_value_hint_for(std::string_view word) {
    // As the word stands quoted in the message: the stem, perhaps its "=",
    // and the closing quote.
    const std::string quoted = std::string(word) + "'";
    for (const joined_value_hint& joined : joined_value_hints) {
        const std::string stem(joined.stem);
        if (quoted.starts_with(stem + "'") || quoted.starts_with(stem + "='")) {
            return joined.hint;
        }
    }
    return {};
}

std::string_view hint_for(smf::defect kind, const filters::settings& opt) {
    using smf::defect;
    switch (kind) {
        // Under -Sc none of these can come: the split takes each shape.
        case defect::format0_unsplit:
        case defect::multiple_channels:
            return opt.Sc != 0 ? std::string_view() : split_hint;
        case defect::misplaced_meta:
            return opt.Sc != 0 ? std::string_view() : conductor_hint;
        // What --repair mends.  Not an unknown header: a file that is no
        // song at all fails with it too.
        case defect::running_status_after_system:
        case defect::status_in_data:
        case defect::stray_status:
        case defect::unexpected_eof:
        case defect::smpte_division:
        case defect::bad_meta_format:
            return opt.repair ? std::string_view() : repair_hint;
        case defect::none:
        case defect::unknown_header:
        case defect::header_too_short:
        case defect::header_too_long:
        case defect::unknown_chunk:
        case defect::running_status_at_start:
        case defect::meta_type_high:
        case defect::time_out_of_range:
        case defect::message_too_long:
        case defect::early_end_of_track:
        case defect::bytes_after_tracks:
        case defect::unsupported_format:
        case defect::zero_division:
        case defect::no_tracks:
        case defect::format0_tracks:
        case defect::too_many_tracks:
        case defect::song_end_out_of_range:
        case defect::gs_reset_interval:
        case defect::illegal_end_of_track:
        case defect::odd_location:
        case defect::note_off_not_found:
        case defect::note_on_on:
        case defect::internal_error:
        case defect::memory_exhausted:
        case defect::repaired:
            break;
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
