// Names the program makes or completes: the default extension, the backup
// file and the log named after the output, the temporary file's directory.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// The name with ".MID" appended when it has none.  When that file does not
// exist but the same name with ".mid" does, the latter is taken; when
// neither exists and the name itself is a regular file, it is.  A name
// without an extension that stands for an existing file that is not a
// regular one (a device, a FIFO, a link such as /dev/stdout) is taken as it
// is.  A name that ends in "/" or leads to a directory ends the run.
std::string input_name(std::string_view word);

std::string output_name(std::string_view word);

// The word that names standard input or output in the place of a file.
inline constexpr std::string_view standard_stream_word = "-";
// What the messages call them.
inline constexpr const char* standard_input_name = "(standard input)";
inline constexpr const char* standard_output_name = "(standard output)";
// The log's name when neither the input nor the output is a file.
inline constexpr std::string_view default_log_stem = "kelvo";

// The output's file name with the extension, in the -L directory when one was
// given, else beside the output.
std::string derived_name(std::string_view output, std::string_view extension);

// Where the temporary file goes: TMP, else TMPDIR, else /tmp; an empty
// value counts as unset.
inline constexpr const char* default_temp_directory = "/tmp";
std::string temp_directory();

}  // namespace kelvo
