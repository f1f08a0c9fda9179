#include "disk_a_image.h"

#include <algorithm>
#include <cstring>

namespace d88test {

const char kIdentification[17] = "TRK   0:SCT   7L";

Slot slot(int c, int h, int r, int units) {
    return Slot{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>((h << 4) | r), static_cast<std::uint8_t>(units), 0};
}

Bytes directorySector(const Directory& directory) {
    Bytes out(256, 0);
    for (std::size_t j = 0; j < directory.size(); ++j) std::memcpy(&out[1 + 4 * j], directory[j].data(), 4);
    return out;
}

Directory sampleDirectory() {
    Directory d{};
    d[0] = slot(12, 0, 1, 4);
    d[1] = slot(12, 0, 5, 3);
    d[2] = slot(12, 0, 8, 12);   // runs on to head 1
    d[3] = slot(12, 1, 4, 15);   // runs on to the next cylinder
    d[4] = slot(13, 0, 3, 2);
    d[5] = Slot{0xFF, 0xFF, 0xFF, 0xFF};  // not used
    d[6] = slot(13, 0, 5, 1);
    d[7] = slot(0, 0, 0, 0);     // empty
    d[8] = slot(14, 0, 1, 8);
    d[9] = slot(14, 0, 9, 8);
    d[10] = slot(0, 0, 0, 0);
    d[11] = slot(15, 1, 14, 15);
    d[12] = slot(16, 1, 11, 6);
    d[13] = slot(17, 0, 1, 10);
    d[14] = slot(0, 0, 0, 0);
    d[15] = slot(18, 1, 2, 5);
    d[16] = slot(19, 0, 7, 9);
    return d;
}

Disk diskA(const Directory& directory, int cylinders) {
    Disk disk;
    disk.name = "DISK A";
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < 2; ++h) disk.tracks[c * 2 + h] = fullTrack(c, h, 1, 16, 1);
    std::memcpy(disk.tracks[0][6].data.data(), kIdentification, 16);
    Record dir;
    dir.c = 0;
    dir.h = 1;
    dir.r = 0xF7;
    dir.n = 1;
    dir.data = directorySector(directory);
    disk.tracks[1].push_back(dir);
    return disk;
}

Disk compactDiskA() {
    Directory directory{};
    directory[0] = slot(1, 0, 1, 4);
    directory[1] = slot(2, 1, 14, 15);  // on to the next cylinder
    directory[2] = slot(5, 1, 12, 3);
    directory[6] = slot(4, 0, 15, 2);
    Disk full = diskA(directory, 6);
    Disk disk;
    disk.name = "DISK A";
    disk.tracks[0] = {full.tracks[0][6]};
    disk.tracks[1] = {full.tracks[1].back()};
    for (int t = 2; t <= 8; ++t) disk.tracks[t] = full.tracks[t];
    disk.tracks[11] = fullTrack(5, 1, 9, 8, 1);
    return disk;
}

// A Disk A damaged as real disks are: PROG lacks C 02 H 01 R 05 and has an
// ID CRC error at C 01 H 01 R 02, VOICE1's second sector is deleted data,
// VOICE2's one sector is short, MUS01 has a data CRC error at C 02 H 01
// R 0f, and MUS02's second sector is short.
Bytes damagedDiskA() {
    Disk a = compactDiskA();
    a.tracks[3][1].status = 0xA0;
    a.tracks[5].erase(a.tracks[5].begin() + 4);
    a.tracks[5][13].status = 0xB0;
    a.tracks[11][1].deleted = 0x10;
    a.tracks[11][2].data.resize(100);
    a.tracks[11][4].data.resize(200);
    return a.build();
}

Bytes runOf(int c, int h, int r, int length) {
    Bytes out;
    while (static_cast<int>(out.size()) < length) {
        Bytes sector = sectorData(c, h, r, 1);
        std::size_t take = std::min<std::size_t>(sector.size(), static_cast<std::size_t>(length) - out.size());
        out.insert(out.end(), sector.begin(), sector.begin() + static_cast<long>(take));
        if (r == 16) {
            r = 1;
            if (h == 0) {
                h = 1;
            } else {
                h = 0;
                ++c;
            }
        } else {
            ++r;
        }
    }
    return out;
}

}  // namespace d88test
