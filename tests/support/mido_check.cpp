/*
 * Runs a Python reader through the shell and turns its exit status into a string, empty for
 * success, so a test can compare the result with "".
 */
#include "support/mido_check.h"

#include <unistd.h>

#include "support/launch.h"

namespace kt {

namespace {

std::string command(const std::string& arguments) {
    return std::string("'") + KELVO_PYTHON3 + "' '" + KELVO_MIDO_READER + "'" + arguments;
}

}  // namespace

std::string mido_missing() {
    const std::string python = KELVO_PYTHON3;
    if (python.empty() || ::access(python.c_str(), X_OK) != 0) {
        return "python3 is missing (Debian package python3); the songs are not read back by mido";
    }
    sandbox box;
    // Without file names, a non-zero status is put down to mido itself.
    const run_result r = run_shell(box, command(""));
    if (r.status != 0) return "mido is missing (Debian package python3-mido): " + r.out + r.err;
    return "";
}

std::string mido_fault(const sandbox& box, const std::vector<std::string>& names) {
    std::string arguments;
    // Names a.mid and b.mid give " 'a.mid' 'b.mid'", the leading space parting them from the
    // script.
    for (const std::string& name : names) arguments += " '" + name + "'";
    const run_result r = run_shell(box, command(arguments));
    if (r.status == 0) return "";
    return "mido (status " + std::to_string(r.status) + "): " + r.out + r.err;
}

}  // namespace kt
