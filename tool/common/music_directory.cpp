#include "music_directory.h"

#include <cstdio>

namespace diska {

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
    return MusicEntry{d88::SectorId{p[0], p[1] >> 4, p[1] & 0x0F, kMusicN}, (p[2] & 0x0F) * kLengthUnit};
}

int musicTrack(const MusicEntry& entry) { return entry.first.c * 2 + entry.first.h; }

void musicFileName(char (&name)[kMusicNameSize], int number) { std::snprintf(name, sizeof name, "MUS%02d", number); }

}  // namespace diska
