// kelvo_fuzz_seeds OUT_DIR [SONG_FILE_OR_FOLDER...]
//
// Writes the seed corpus of the fuzz target: songs of the SMF builder that
// carry what the options act on, songs with each defect --repair mends
// (support/damage.h), and every song given (the inputs the tests
// wrote, the sample song, benchmark songs), each behind several command
// lines.  A file is named for its contents, so a song given twice is one
// seed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz_plan.h"
#include "support/common.h"
#include "support/damage.h"
#include "support/smf_builder.h"
#include "support/song_edit_support.h"

namespace {

namespace fs = std::filesystem;
using kt::bytes;
using kt::delta;
using kt::eot;

// Inputs beyond this only slow the fuzzer down; the tests keep the long ones.
constexpr std::size_t largest_seed = 128 * 1024;

std::uint64_t fnv1a(const bytes& data) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const std::uint8_t b : data) hash = (hash ^ b) * 0x100000001b3u;
    return hash;
}


// A conductor, a part with most of what the filters look at, an empty part
// and drums, with an empty second measure.
bytes busy_song() {
    return kt::smf(1, 96)
        .track({delta(0), kt::text_meta(0x03, "Title"), delta(0), kt::text_meta(0x02, "(c)"), delta(0),
                kt::tempo(500000), delta(0), kt::meta(0x58, {3, 2, 24, 8}), delta(0), kt::tempo(400000), delta(0),
                kt::gs_reset(), delta(288), kt::text_meta(0x06, "B"), delta(0), kt::meta(0x58, {4, 2, 24, 8}),
                delta(0), eot()})
        .track({delta(0), kt::text_meta(0x03, "Lead"), delta(0), kt::text_meta(0x04, "Piano"), delta(0),
                kt::cc(0, 7, 100), delta(0), kt::cc(0, 7, 110), delta(0), kt::cc(0, 10, 63), delta(0),
                kt::cc(0, 101, 0), delta(0), kt::cc(0, 100, 0), delta(0), kt::cc(0, 6, 2), delta(0),
                kt::cc(0, 99, 1), delta(0), kt::cc(0, 98, 8), delta(0), kt::cc(0, 38, 0), delta(0),
                kt::sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}), delta(0), kt::f7_packet({0x43, 0xF7}),
                delta(576), kt::on(0, 60, 100), delta(0), kt::raw({0xE0, 0x00, 0x40}), delta(10),
                kt::raw({0xE0, 0x00, 0x40}), delta(0), kt::raw({0xD0, 0x20}), delta(0), kt::raw({0x20}), delta(0),
                kt::cc(0, 64, 90), delta(0), kt::cc(0, 64, 127), delta(86), kt::off(0, 60), delta(0),
                kt::text_meta(0x05, "la"), delta(0), kt::cc(0, 121, 0), delta(0), kt::cc(0, 7, 110), delta(0),
                eot()})
        .track({delta(0), kt::text_meta(0x03, "Strings"), delta(0), kt::program(2, 48), delta(0), eot()})
        .track({delta(0), kt::cc(9, 7, 100), delta(576), kt::on(9, 36, 100), delta(0), kt::on(9, 42, 80), delta(0),
                kt::on(9, 36, 90), delta(24), kt::off(9, 36), delta(0), kt::on(9, 42, 0), delta(24),
                kt::off(9, 36), delta(0), eot()})
        .bytes();
}

// The song in a RIFF RMID container, with a chunk before its data.
bytes riff(const bytes& song) {
    const auto le32 = [](std::size_t n) {
        return bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                     static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    };
    bytes body = kt::as_bytes("RMIDINFO");
    const bytes info = kt::as_bytes("abc");
    for (const bytes& part : {le32(info.size()), info, bytes{0}, kt::as_bytes("data"), le32(song.size()), song}) {
        body.insert(body.end(), part.begin(), part.end());
    }
    bytes file = kt::as_bytes("RIFF");
    for (const bytes& part : {le32(body.size()), body}) file.insert(file.end(), part.begin(), part.end());
    return file;
}

// A drum track long enough (more than 128 notes, a note-on struck again
// before its note-off among them) that the walks of -Rg let a pending
// interrupt in on the way.
bytes long_drums() {
    std::vector<kt::item> drums = {delta(0), kt::program(9, 0)};
    for (int i = 0; i < 300; ++i) {
        drums.push_back(delta(i % 3 == 0 ? 0 : 12));
        drums.push_back(kt::on(9, 35 + i % 12, 100));
        if (i % 7 != 0) {
            drums.push_back(delta(6));
            drums.push_back(kt::off(9, 35 + i % 12));
        }
    }
    for (int key = 35; key < 47; ++key) {
        drums.push_back(delta(1));
        drums.push_back(kt::off(9, key));
    }
    drums.push_back(delta(0));
    drums.push_back(eot());
    return kt::smf(1, 480).track({delta(0), kt::tempo(500000), delta(0), eot()}).track(drums).bytes();
}

std::vector<bytes> builder_songs() {
    const std::vector<kt::item> notes = {delta(0), kt::on(0, 60, 100), delta(10), kt::off(0, 60), delta(0), eot()};
    const std::vector<kt::item> mixed = {delta(0), kt::text_meta(0x03, "All"), delta(0), kt::tempo(500000),
                                         delta(0), kt::program(0, 1), delta(0), kt::program(9, 0), delta(0),
                                         kt::on(0, 60, 100), delta(0), kt::on(9, 36, 100), delta(0),
                                         kt::gs_reset(), delta(10), kt::off(0, 60), delta(0),
                                         kt::off(9, 36), delta(0), kt::cc(1, 7, 100), delta(0), eot()};
    return {
        kt::two_track_song(),
        kt::song_with_empty_track(),
        busy_song(),
        kt::smf(kt::smf(1, 480).track(notes)).macbinary("Midi").bytes(),
        kt::smf(1, 480).chunk("XFIL", {1, 2, 3}).track(notes).tracks_field(1).trailing({0x00, 0x01}).bytes(),
        kt::smf(1, 480).track(notes).header_length(8, {0xAA, 0xBB}).bytes(),
        // The latest time a delta time of four bytes reaches, and the
        // longest measure (255/1 at the largest division).
        kt::smf(1, 480).track({kt::raw({0xFF, 0xFF, 0xFF, 0x7F}), kt::on(0, 60, 100), delta(0), kt::off(0, 60),
                              delta(0), eot()}).bytes(),
        kt::smf(1, 0x7FFF).track({delta(0), kt::meta(0x58, {0xFF, 0x00, 24, 8}), kt::raw({0xFF, 0xFF, 0xF0, 0x00}),
                                 kt::on(0, 60, 100), delta(1), kt::off(0, 60), delta(0), eot()}).bytes(),
        // For -Sc: channels mixed in one track, in format 0 and 1.
        kt::smf(0, 480).track(mixed).bytes(),
        kt::smf(1, 480).track({delta(0), kt::tempo(600000), delta(0), eot()}).track(mixed).bytes(),
        riff(kt::smf(1, 480).track(notes).bytes()),
        long_drums(),
    };
}

// A small song with each defect --repair mends, and one with running status
// across every meta event and exclusive.
std::vector<bytes> damaged_songs() {
    const bytes clean = kt::damageable_song(1);
    std::vector<bytes> songs = {kt::carry_running_status(busy_song())};
    std::mt19937 random(1);
    for (const kt::damage_kind kind : kt::every_damage_kind) {
        if (const std::optional<kt::damage> d = kt::damage_song(clean, kind, random)) songs.push_back(d->song);
    }
    return songs;
}

// The command lines every song is tried with; the last one depends on the
// song, so that the corpus spreads over the option mixes.
std::vector<kf::plan> plans_for(const bytes& song, bool all) {
    std::vector<kf::plan> plans(1);
    kf::plan mend;
    mend.repair = true;
    plans.push_back(mend);
    if (all) {
        kf::plan every;
        every.Ec = every.Fe = every.Ft = every.Gb = every.Rg = every.Rp = 1;
        every.Et = 2;
        every.Fr = 1;
        every.Ge = 1;
        every.log = 1;
        plans.push_back(every);
        kf::plan split = every;
        split.Sc = 1;
        plans.push_back(split);
        kf::plan backup = every;
        backup.Et = 1;
        backup.Fr = 2;
        backup.Ge = 2;
        backup.output = kf::name_form::none;
        backup.chained = true;
        backup.Sc = 1;
        plans.push_back(backup);
        kf::plan streams;
        streams.Fr = 3;
        streams.Rg = 1;
        streams.input = kf::name_form::standard;
        streams.output = kf::name_form::standard;
        streams.log = 2;
        plans.push_back(streams);
        kf::plan named;
        named.Gb = 1;
        named.input = kf::name_form::bare;
        named.output = kf::name_form::bare;
        named.response_file = true;
        named.names_first = true;
        plans.push_back(named);
        kf::plan mend_split = split;
        mend_split.repair = true;
        plans.push_back(mend_split);
    }
    const std::uint64_t h = fnv1a(song);
    const std::uint8_t control[kf::plan_bytes] = {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                                 static_cast<std::uint8_t>((h >> 16) & 0x1F), 0};
    plans.push_back(kf::plan_of(control, sizeof control));
    return plans;
}

int written = 0;

void write_seeds(const fs::path& out_dir, const bytes& song, bool all) {
    if (song.size() > largest_seed) return;
    for (const kf::plan& plan : plans_for(song, all)) {
        bytes seed = kf::bytes_of(plan);
        seed.insert(seed.end(), song.begin(), song.end());
        char name[24];
        std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(seed)));
        std::ofstream out(out_dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        ++written;
    }
}

bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvo_fuzz_seeds OUT_DIR [SONG_FILE_OR_FOLDER...]\n");
        return 2;
    }
    const fs::path out_dir = argv[1];
    fs::create_directories(out_dir);
    for (const bytes& song : builder_songs()) write_seeds(out_dir, song, true);
    for (const bytes& song : damaged_songs()) write_seeds(out_dir, song, true);
    for (int i = 2; i < argc; ++i) {
        const fs::path given = argv[i];
        if (fs::is_directory(given)) {
            for (const auto& entry : fs::directory_iterator(given)) {
                if (entry.is_regular_file()) write_seeds(out_dir, read_file(entry.path()), false);
            }
        } else {
            write_seeds(out_dir, read_file(given), true);
        }
    }
    std::printf("kelvo_fuzz_seeds: %d seeds in %s\n", written, out_dir.c_str());
    return 0;
}
