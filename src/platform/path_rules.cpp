/*
 * Takes file names apart and builds new ones from the parts by string work alone, without asking
 * the file system. The rules argument picks POSIX or Windows behaviour at run time, and only
 * host_rules depends on the platform built for. split_path does the parsing; add_default_extension
 * and derived_name work from its parts.
 */
#include "platform/path_rules.h"

#include <algorithm>

namespace platform {

namespace {

constexpr std::size_t windows_directory_max = 129;
constexpr std::size_t windows_name_max = 8;
// The dot counts, so three characters remain behind it: ".midi" is cut to ".mid".
constexpr std::size_t windows_extension_max = 4;

bool is_separator(char c, path_rules rules) { return c == '/' || (rules.windows && c == '\\'); }

char separator(path_rules rules) { return rules.windows ? '\\' : '/'; }

std::string cut(std::string_view text, std::size_t limit, path_rules rules) {
    if (rules.windows && text.size() > limit) {
        text = text.substr(0, limit);
    }
    return std::string(text);
}

}  // namespace

path_rules host_rules() {
#ifdef _WIN32
    return windows_rules;
#else
    return posix_rules;
#endif
}

path_parts split_path(std::string_view path, path_rules rules) {
    path_parts parts;
    // The drive comes off before the search for separators, so "C:SONG.MID" has the drive "C:", no
    // directory and the leaf "SONG.MID".
    if (rules.windows && path.size() >= 2 && path[1] == ':') {
        parts.drive = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    }
    std::size_t leaf_start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (is_separator(path[i], rules)) {
            leaf_start = i + 1;
        }
    }
    parts.directory = cut(path.substr(0, leaf_start), windows_directory_max, rules);
    if (rules.windows) {
        std::replace(parts.directory.begin(), parts.directory.end(), '/', '\\');
    }
    const std::string_view leaf = path.substr(leaf_start);
    // Only the leaf is searched, so a dot in a directory does not count: "a.b/song" has no
    // extension.
    const auto dot = leaf.find_last_of('.');
    if (dot == std::string_view::npos) {
        parts.name = cut(leaf, windows_name_max, rules);
    } else {
        parts.name = cut(leaf.substr(0, dot), windows_name_max, rules);
        parts.extension = cut(leaf.substr(dot), windows_extension_max, rules);
    }
    return parts;
}

bool is_option_word(std::string_view word, path_rules rules) {
    return !word.empty() && (word[0] == '-' || (rules.windows && word[0] == '/'));
}

std::string add_default_extension(std::string_view name, path_rules rules) {
    std::string result(name);
    // The parts serve only for this test; the name goes on uncut, even under the Windows rules.
    if (split_path(name, rules).extension.empty()) {
        result += ".MID";
    }
    return result;
}

std::string derived_name(std::string_view output_name, const std::string* directory,
                         std::string_view extension, path_rules rules) {
    const path_parts parts = split_path(output_name, rules);
    std::string result;
    if (directory != nullptr) {
        result = *directory;
        if (result.empty() || result.back() != separator(rules)) {
            result += separator(rules);
        }
    } else {
        result = parts.drive + parts.directory;
    }
    result += parts.name;
    result += extension;
    return result;
}

std::string temp_directory_prefix(std::string_view directory, path_rules rules) {
    std::string result(directory);
    // A separator added to an empty value would turn the current directory into the root.
    if (result.empty()) {
        return result;
    }
    if (result.back() != separator(rules)) {
        result += separator(rules);
    }
    if (rules.windows) {
        std::replace(result.begin(), result.end(), '/', '\\');
    }
    return result;
}

}  // namespace platform
