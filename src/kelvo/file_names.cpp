#include "kelvo/file_names.h"

#include <cstdlib>

#include "kelvo/hints.h"
#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "platform/files.h"
#include "platform/path_rules.h"

namespace kelvo {

namespace {

// Refused before anything is opened: a directory read gives a bare read
// error, and written into it gets a hidden "dir/.MID".
void refuse_directory(const std::string& name) {
    if ((!name.empty() && name.back() == '/') || platform::is_directory(name)) {
        fatal_exit_noted(2, smf::format("error: a directory, not a file: '%s'\n", name.c_str()),
                         {{}, std::string(folder_hint)});
    }
}

std::string completed_name(std::string_view word, bool lower_case_fallback) {
    const std::string given(word);
    refuse_directory(given);
    std::string name = platform::add_default_extension(word, platform::host_rules());
    if (name.size() == word.size()) {
        return name;
    }
    if (platform::names_special_file(given)) {
        return given;
    }
    if (lower_case_fallback && !platform::name_taken(name)) {
        std::string lower = given + ".mid";
        if (platform::name_taken(lower)) {
            name = lower;
        } else if (platform::names_regular_file(given)) {
            // A song saved without an extension is read under its own name.
            return given;
        }
    }
    refuse_directory(name);
    return name;
}

}  // namespace

std::string input_name(std::string_view word) { return completed_name(word, true); }

std::string output_name(std::string_view word) { return completed_name(word, false); }

std::string derived_name(std::string_view output, std::string_view extension) {
    const auto& directory = options.log_directory;
    return platform::derived_name(output, directory ? &*directory : nullptr, extension, platform::host_rules());
}

std::string temp_directory() {
    for (const char* variable : {"TMP", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return platform::temp_directory_prefix(value, platform::host_rules());
        }
    }
    // Not the current directory: it may be read-only, and a file left there
    // by a run that was killed would lie among the user's songs.
    return platform::temp_directory_prefix(default_temp_directory, platform::host_rules());
}

}  // namespace kelvo
