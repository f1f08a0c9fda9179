// The music directory of Disk A and the music files MUS00 to MUS15.
#pragma once

#include <cstdint>

#include <d88/disk_image.h>

namespace diska {

constexpr int kDirectorySize = 256;
constexpr d88::SectorPlace kDirectory{1, {0, 1, 0xF7, 1}};

constexpr int kMusicSlotCount = 17;
constexpr int kUnusedMusicSlot = 5;  // neither decoded nor named
constexpr int kMusicFileCount = kMusicSlotCount - 1;

// Music files are of sectors of 256 bytes.
constexpr int kMusicN = 1;

// Where one music file lies: its first sector and its length in bytes.
struct MusicEntry {
    d88::SectorId first;
    int length;
};

MusicEntry decodeMusicSlot(const std::uint8_t* directory, int slot);
// The track index of the entry's first sector on a two-sided disk.
int musicTrack(const MusicEntry& entry);
constexpr int kMusicNameSize = 16;  // room for "MUS" and any int
// Writes "MUS00" to "MUS15" for the file numbers 0 to 15.
void musicFileName(char (&name)[kMusicNameSize], int number);

}  // namespace diska
