/*
 * Builds songs on the shared first track and runs one song alone in a sandbox, picking the results
 * out of the run's files by name.
 */
#include "support/collection.h"

#include "support/common.h"

namespace kt {

bytes lyric_song() {
    return smf(1, 480)
        .track(first_track())
        .track({delta(0), text_meta(0x05, "la"), delta(0), on(1, 62, 100), delta(10), rs(62, 0), delta(0), eot()})
        .bytes();
}

bytes format0_song() { return smf(0, 480).track(first_track()).bytes(); }

bytes warned_song() { return smf(1, 480).track(first_track()).trailing({0x00, 0x01}).bytes(); }

// The options go before the two file names. The input is always in.mid, so the results are found
// under fixed names.
single_result single_run(const std::vector<std::string>& options, const bytes& song) {
    sandbox box;
    box.write("in.mid", song);
    std::vector<std::string> args = options;
    args.push_back("in.mid");
    args.push_back("out.mid");
    const run_result r = box.run(args);
    single_result result;
    result.status = r.status;
    // A missing output or log is not a failure here: the field stays empty and the caller judges
    // by the status.
    if (const auto out = r.files.find("out.mid"); out != r.files.end()) {
        result.song = out->second;
    }
    if (const auto log = r.files.find("out.LOG"); log != r.files.end()) {
        result.log = text(log->second);
    }
    return result;
}

std::string banner_line() { return banner + "\n"; }

std::vector<std::string> names_with(const std::map<std::string, bytes>& files, const std::string& part) {
    std::vector<std::string> names;
    // The map is ordered, so the names come out sorted; an empty part matches every name.
    for (const auto& [name, data] : files) {
        if (name.find(part) != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

std::string parallel_program() { return KELVO_PARALLEL; }

}  // namespace kt
