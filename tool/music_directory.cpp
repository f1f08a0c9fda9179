#include "music_directory.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "extract_file.h"

namespace d88x {

std::uint8_t directoryBuffer[kDirectorySize];

namespace {

// Directory sector: byte 0 unused, then 17 slots of 4 bytes from byte 1:
//
//   slot byte 0  C
//   slot byte 1  high nibble H, low nibble R (first sector, 0 to 15)
//   slot byte 2  low nibble: length in 256-byte units
//   slot byte 3  (not used)
constexpr int kFirstSlotOffset = 1;
constexpr int kSlotSize = 4;
constexpr int kLengthUnit = 256;

}  // namespace

MusicEntry decodeMusicSlot(const std::uint8_t* directory, int slot) {
    const std::uint8_t* p = directory + kFirstSlotOffset + kSlotSize * slot;
    return MusicEntry{p[0], p[1] >> 4, p[1] & 0x0F, (p[2] & 0x0F) * kLengthUnit};
}

int musicTrack(const MusicEntry& entry) { return entry.c * 2 + entry.h; }

void musicFileName(char (&name)[kMusicNameSize], int number) { std::snprintf(name, sizeof name, "MUS%02d", number); }

void extractMusicFiles() {
    int counter = 0;
    // A missing directory must read as empty, not as an earlier disk's.
    std::memset(directoryBuffer, 0, sizeof directoryBuffer);
    diskImage.readSector(kDirectoryTrack, kDirectoryC, kDirectoryH, kDirectoryR, kDirectoryN, directoryBuffer,
                         kDirectorySize);
    for (int slot = 0; slot < kMusicSlotCount; ++slot) {
        if (slot == kUnusedMusicSlot) continue;
        MusicEntry entry = decodeMusicSlot(directoryBuffer, slot);
        char name[kMusicNameSize];
        musicFileName(name, counter++);
        // No line break: the file's "cutting" text ends the line when it is cut.
        print(stdout, "C:%02x H:%02x R:%02x (%04x)  ", entry.c, entry.h, entry.r, entry.length);
        extractFile(name, musicTrack(entry), entry.c, entry.h, entry.r, 1, 0, entry.length);
    }
}

}  // namespace d88x
