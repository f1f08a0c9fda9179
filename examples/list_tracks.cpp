// Prints each track's sector IDs (C H R N, in hexadecimal) of every disk of
// a D88 image: a small program built on the installed reader library.
//   list_tracks IMAGE.d88
#include <cstdint>
#include <cstdio>
#include <d88/disk_image.h>

namespace {

// Static: a reader holds its read window and is too large for a stack.
d88::DiskImage image;
std::uint8_t ids[4 * 65536];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s IMAGE.d88\n", argc > 0 ? argv[0] : "list_tracks");
        return 1;
    }
    if (!image.open(argv[1])) {
        std::fprintf(stderr, "list_tracks: cannot open the image\n");
        return 1;
    }
    for (int disk = 0; disk < image.diskCount(); ++disk) {
        if (!image.selectDisk(disk)) continue;
        for (int track = 0; track < d88::kTrackCount; ++track) {
            int bytes = image.listSectorIds(track, ids, sizeof ids);
            if (bytes == 0) continue;
            std::printf("disk %d track %3d:", disk, track);
            for (int i = 0; i < bytes; i += 4) std::printf(" %02x%02x%02x%02x", ids[i], ids[i + 1], ids[i + 2], ids[i + 3]);
            std::printf("\n");
        }
    }
    return image.readFailed() ? 1 : 0;
}
