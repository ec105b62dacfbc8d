// Names a shell user gives: a directory is refused before any file is
// touched; an existing file that is not a regular one (a FIFO, a device, a
// link such as /dev/stdout) is used as it is, without the default extension,
// and gets the song only once the run has succeeded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/common.h"
#include "support/fifo_writer.h"
#include "support/harness.h"
#include "support/launch.h"
#include "support/smf_builder.h"

namespace {

using kt::banner;
using kt::bytes;
using file_map = std::map<std::string, bytes>;
using kt::words;

using kt::concat;

// The sandbox holds song.mid, the directories adir and x.MID, and the
// song under the name sub.mid/s.mid.
struct names_box : kt::sandbox {
    names_box() {
        write("song.mid", kt::song_with_empty_track());
        write("sub.mid/s.mid", kt::song_with_empty_track());
        make_dir("adir");
        make_dir("x.MID");
    }
};

// ---------------------------------------------------------------------------

TEST(cli_unix_names, DirectoryIsRefusedBeforeAnyFileIsTouched) {
    struct directory_case {
        words args;
        std::string shown;
    };
    const std::vector<directory_case> cases = {
        // As the output.
        {{"song.mid", "adir/"}, "adir/"},
        {{"song.mid", "adir"}, "adir"},
        {{"song.mid", "newdir/"}, "newdir/"},
        {{"song.mid", "sub.mid"}, "sub.mid"},
        {{"song.mid", "x"}, "x.MID"},
        {{"song.mid", "."}, "."},
        {{"-Ec", "-L", "song.mid", "adir/"}, "adir/"},
        {{"song.mid", "adir", "-?"}, "adir"},
        // As the input, in backup mode too.
        {{"adir", "out.mid"}, "adir"},
        {{"adir/", "out.mid"}, "adir/"},
        {{"sub.mid", "out.mid"}, "sub.mid"},
        {{"x"}, "x.MID"},
        {{"-L", "adir"}, "adir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        names_box box;
        const file_map before = box.files();
        const kt::run_result r = box.run(c.args, {{"TMP", box.path() + "/adir"}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "\nerror: a directory, not a file: '" + c.shown + "'\n");
        EXPECT_EQ(r.err, banner + "\nhint: the songs of a folder are cleaned with --out-dir=DIR (into DIR) or --in-place\n");
        // Nothing made, hidden ("adir/.MID") or not.
        EXPECT_EQ(r.files, before);
        EXPECT_EQ(::access((box.path() + "/adir/.MID").c_str(), F_OK), -1);
    }
}

// ---------------------------------------------------------------------------

bool is_fifo(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Reads what is in the FIFO without waiting for more.
bytes drain_fifo(int reader) {
    bytes got;
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

TEST(cli_unix_names, FifoOutputWithoutExtensionGetsTheSong) {
    for (const auto& options : {words{}, words{"-Et"}, words{"-Ec"}, words{"-L"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        names_box box;
        const kt::run_result named = box.run(concat(options, {"song.mid", "ref.mid"}), {{"TMP", box.path()}});
        ASSERT_EQ(named.status, 0) << named.out;
        const bytes reference = named.files.at("ref.mid");

        const std::string fifo = box.path() + "/pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // A reader that never blocks, so that kelvo's open for writing
        // returns at once; the pipe holds the small song.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const kt::run_result r = box.run(concat(options, {"song.mid", "pipe"}), {{"TMP", box.path()}});
        const bytes got = drain_fifo(reader);
        ::close(reader);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(got, reference);
        EXPECT_TRUE(is_fifo(fifo));
        // No pipe.MID; a log is named after the input, not after the FIFO.
        file_map expected = named.files;
        if (options == words{"-L"}) {
            ASSERT_EQ(r.files.count("song.LOG"), 1u) << ::testing::PrintToString(r.files);
            EXPECT_EQ(kt::text(r.files.at("song.LOG")).rfind(banner + "\n", 0), 0u);
            expected["song.LOG"] = r.files.at("song.LOG");
        }
        EXPECT_EQ(r.files, expected);
    }
}

TEST(cli_unix_names, FifoInputWithoutExtensionIsRead) {
    names_box box;
    const std::string fifo = box.path() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    kt::running run = box.start({"-Et", "pipe", "out.mid"});
    kt::fifo_writer writer(fifo);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.write(kt::song_with_empty_track()));
    writer.close();
    const kt::run_result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files.at("out.mid"), kt::song_without_empty_track());
    EXPECT_EQ(r.files.count("pipe.MID"), 0u);
    EXPECT_TRUE(is_fifo(fifo));
}

// ---------------------------------------------------------------------------

// What stands under a name in /dev, looked at and never changed.
struct dev_entry {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const dev_entry& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

dev_entry look_at(const std::string& name) {
    dev_entry e;
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        e.exists = true;
        e.device = st.st_dev;
        e.inode = st.st_ino;
        e.size = st.st_size;
        e.modified = st.st_mtim;
    }
    return e;
}

bool holds(const bytes& data, const std::string& mark) {
    return std::search(data.begin(), data.end(), mark.begin(), mark.end()) != data.end();
}

const std::vector<std::string> strays = {"/dev/null.MID", "/dev/null.LOG", "/dev/null.BAK"};

// /dev/null is the one device a test names.  A stray file kelvo would make
// beside it is only looked for: this test never creates or removes anything
// in /dev.  An older kelvo may have left one there, and may even be writing
// it while this runs; the song of this run carries the sandbox's unique name,
// so a stray that holds it is this run's.
TEST(cli_unix_names, DevNullAsOutputMakesNoFileBesideIt) {
    for (const auto& options : {words{}, words{"-Et"}, words{"-Ec"}, words{"-L"}, words{"-Ec", "-Llogs"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        names_box box;
        box.make_dir("logs");
        const std::string mark = box.path();
        const bytes song = kt::smf(1, 480)
                               .track({kt::delta(0), kt::text_meta(0x03, mark), kt::delta(0), kt::on(0, 60, 100),
                                       kt::delta(480), kt::raw({60, 0}), kt::delta(0), kt::eot()})
                               .track({kt::delta(0), kt::eot()})
                               .bytes();
        box.write("song.mid", song);
        std::map<std::string, dev_entry> before;
        for (const auto& name : strays) before[name] = look_at(name);

        const kt::run_result r = box.run(concat(options, {"song.mid", "/dev/null"}), {{"TMP", box.path()}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Completed.\n"), std::string::npos) << r.err;
        for (const auto& name : strays) {
            const dev_entry after = look_at(name);
            if (!before[name].exists) {
                EXPECT_FALSE(after.exists) << "kelvo made " << name << " (left there: a test never removes it)";
            } else if (!(after == before[name])) {
                std::ifstream in(name, std::ios::binary);
                const bytes now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_FALSE(holds(now, mark)) << "kelvo wrote this run's song to " << name;
            }
        }
        // The log is named after the input, beside it or in the -L directory.
        file_map expected = {{"song.mid", song}, {"sub.mid/s.mid", kt::song_with_empty_track()}};
        const std::string last = options.empty() ? "" : options.back();
        const std::string log = last == "-L" ? "song.LOG" : last == "-Llogs" ? "logs/song.LOG" : "";
        if (!log.empty()) {
            ASSERT_EQ(r.files.count(log), 1u) << ::testing::PrintToString(r.files);
            expected[log] = r.files.at(log);
        }
        EXPECT_EQ(r.files, expected);
        struct stat st {};
        EXPECT_TRUE(::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
    }
}

}  // namespace
