// A run started with standard streams closed: the files it opens must not
// take their numbers, or the messages and the console would be written into
// the song or the log.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

using kt::bytes;
using kt::delta;
using file_map = std::map<std::string, bytes>;

TEST(FaultClosedStreams, NothingIsWrittenIntoTheFilesOfTheRun) {
    // No end-of-track: a warning on standard output, and a line in the log.
    const bytes song = kt::smf(1, 480).track({delta(0), kt::on(0, 60, 100), delta(10), kt::on(0, 60, 0)}).bytes();
    const bytes written = kt::smf(1, 480).track({delta(0), kt::on(0, 60, 100), delta(10), kt::raw({60, 0}),
                                                 delta(0), kt::eot()}).bytes();
    const std::string log = "Standard MIDI File Filter 'kelvo' Version 1.0\n\n***** Track 01 *****\n"
                            "   warning: illegal eod-of-track...truncated\nCompleted.\n";
    const std::string two_pass_log = "Standard MIDI File Filter 'kelvo' Version 1.0\n\n<<<<<  Pass 1  >>>>>\n"
                                     "***** Track 01 *****\n   warning: illegal eod-of-track...truncated\n\n"
                                     "<<<<<  Pass 2  >>>>>\n***** Track 01 *****\n          : cut 2nd measure\n\n"
                                     "Completed.\n";
    struct {
        std::string command;
        file_map after;
    } const cases[] = {
        {"\"$KELVO\" -L song.mid out.mid <&- >&- 2>&-",
         {{"song.mid", song}, {"out.mid", written}, {"out.LOG", kt::as_bytes(log)}}},
        {"\"$KELVO\" -L song.mid <&- >&- 2>&-", {{"song.mid", written}, {"song.LOG", kt::as_bytes(log)}}},
        {"\"$KELVO\" -L -Ec song.mid out.mid >&- 2>&-",
         {{"song.mid", song}, {"out.mid", written}, {"out.LOG", kt::as_bytes(two_pass_log)}}},
        // Standard input is read on a number of its own; the output would
        // take number 2.
        {"\"$KELVO\" - out.mid < song.mid 2>&-", {{"song.mid", song}, {"out.mid", written}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        kt::sandbox box;
        box.write("song.mid", song);
        kt::launch_options options;
        options.env = {{"TMP", box.path()}};
        const kt::run_result r = kt::run_shell(box, c.command, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.files, c.after);
    }
}

}  // namespace
