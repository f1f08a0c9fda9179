// Writes the sample image: a made-up Disk A whose sectors say where they
// lie, followed by a second disk that is not Disk A; and, when a second
// name is given, a damaged Disk A for d88info to show.
#include <cstdio>
#include <cstring>

#include "disk_a_image.h"

using namespace d88test;

namespace {

// Fills every sector but Disk A's identification and directory with a text of where it lies.
void labelSectors(Disk& disk, bool diskA) {
    for (auto& [index, records] : disk.tracks) {
        for (Record& record : records) {
            bool identification = index == 0 && record.r == 7;
            if (diskA && (identification || record.r == 0xF7)) continue;
            char label[32];
            std::snprintf(label, sizeof label, "sample C%02d H%d R%02d. ", record.c, record.h, record.r);
            std::size_t length = std::strlen(label);
            for (std::size_t i = 0; i < record.data.size(); ++i) record.data[i] = static_cast<std::uint8_t>(label[i % length]);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "Usage: %s SAMPLE.d88 [DAMAGED.d88]\n", argc > 0 && argv[0] ? argv[0] : "make_sample_image");
        return 1;
    }
    Disk a = diskA(sampleDirectory(), 20);
    labelSectors(a, true);
    Disk other;
    other.name = "DISK B";
    other.tracks[0] = fullTrack(0, 0, 1, 16, 1);
    labelSectors(other, false);
    if (!writeFile(argv[1], buildImage({a, other}))) {
        std::perror(argv[1]);
        return 1;
    }
    if (argc == 3 && !writeFile(argv[2], damagedDiskA())) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
