#include "kelvo/file_names.h"

#include <cstdlib>

#include "kelvo/options.h"
#include "platform/files.h"
#include "platform/path_rules.h"

namespace kelvo {

std::string input_name(std::string_view word) {
    std::string name = platform::add_default_extension(word, platform::host_rules());
    if (name.size() != word.size() && !platform::name_taken(name)) {
        std::string lower(word);
        lower += ".mid";
        if (platform::name_taken(lower)) {
            return lower;
        }
    }
    return name;
}

std::string output_name(std::string_view word) {
    return platform::add_default_extension(word, platform::host_rules());
}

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
    return {};
}

}  // namespace kelvo
