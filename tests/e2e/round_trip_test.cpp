/*
 * Starts the program twice in a sandbox on a FIFO that nobody writes to, one run just waited for
 * and one sent SIGTERM after 100 ms, and prints statuses, output and files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <filesystem>

#include "support/harness.h"

TEST(HarnessSmoke, RunsTheBinary) {
    std::string p;
    {
        kt::sandbox box;
        p = box.path();
        box.write("d/e/in.mid", kt::smf(1, 480).track({kt::delta(0), kt::on(0, 60, 100), kt::delta(10), kt::eot()}).bytes());
        // The inner directory comes first: with d at mode 0 an ordinary user can no longer reach a
        // path inside it.
        chmod((p + "/d/e").c_str(), 0500);
        chmod((p + "/d").c_str(), 0);
        ::mkfifo((p + "/f.mid").c_str(), 0600);
        auto r0 = box.start({"f.mid", "out.mid"});
        auto r = r0.wait(300);
        std::cout << "status " << r.status << "\n";
        auto r2 = box.start({"f.mid", "out.mid"});
        usleep(100000);
        r2.signal(SIGTERM);
        auto rr = r2.wait();
        std::cout << "status " << rr.status << " out:" << rr.out << "\n";
        for (const auto& [n, d] : rr.files) std::cout << n << ": " << kt::hex(d) << "\n";
    }
    std::cout << std::filesystem::exists(std::filesystem::path(p).parent_path()) << "\n";
}
