// Names the program makes or completes: the default extension, the backup
// file and the log named after the output, the temporary file's directory.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// The name with ".MID" appended when it has none.  When that file does not
// exist but the same name with ".mid" does, the latter is taken.
std::string input_name(std::string_view word);

std::string output_name(std::string_view word);

// The output's file name with the extension, in the -L directory when one was
// given, else beside the output.
std::string derived_name(std::string_view output, std::string_view extension);

// Where the temporary file goes: TMP, else TMPDIR, else the current
// directory; an empty value counts as unset.
std::string temp_directory();

}  // namespace kelvo
