// kelvo_damaged_set OUT_DIR [SONGS_PER_KIND]
//
// Writes the generated damaged set of bench/repair.sh: for every kind of
// defect --repair mends, SONGS_PER_KIND (default 20) small songs of the
// repair tests (tests/support/damage.h), each with one defect of that kind
// at a place its seed picks, named KIND-SEED.mid.  The same files for the
// same arguments.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "support/damage.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: kelvo_damaged_set OUT_DIR [SONGS_PER_KIND]\n");
        return 2;
    }
    const std::filesystem::path out_dir = argv[1];
    const long per_kind = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 20;
    if (per_kind < 1 || per_kind > 100000) {
        std::fprintf(stderr, "kelvo_damaged_set: SONGS_PER_KIND is 1 to 100000\n");
        return 2;
    }
    std::filesystem::create_directories(out_dir);
    int written = 0;
    for (const kt::damage_kind kind : kt::every_damage_kind) {
        for (std::uint32_t seed = 1; seed <= static_cast<std::uint32_t>(per_kind); ++seed) {
            std::mt19937 random(seed);
            const std::optional<kt::damage> d = kt::damage_song(kt::damageable_song(seed), kind, random);
            if (!d) continue;
            const std::string name = std::string(kt::name_of(kind)) + "-" + std::to_string(seed) + ".mid";
            std::ofstream out(out_dir / name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(d->song.data()), static_cast<std::streamsize>(d->song.size()));
            if (!out) {
                std::fprintf(stderr, "kelvo_damaged_set: can not write %s\n", (out_dir / name).c_str());
                return 1;
            }
            ++written;
        }
    }
    std::printf("kelvo_damaged_set: %d songs in %s\n", written, out_dir.c_str());
    return 0;
}
