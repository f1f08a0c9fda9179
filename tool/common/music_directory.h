// The music directory of Disk A and the music files MUS00 to MUS15.
#pragma once

#include <cstdint>

namespace diska {

constexpr int kDirectorySize = 256;
constexpr int kDirectoryTrack = 1;
constexpr int kDirectoryC = 0;
constexpr int kDirectoryH = 1;
constexpr int kDirectoryR = 0xF7;
constexpr int kDirectoryN = 1;

constexpr int kMusicSlotCount = 17;
constexpr int kUnusedMusicSlot = 5;  // neither decoded nor named
constexpr int kMusicFileCount = kMusicSlotCount - 1;

// Where one music file lies: its first sector and its length in bytes.
struct MusicEntry {
    int c, h, r;
    int length;
};

MusicEntry decodeMusicSlot(const std::uint8_t* directory, int slot);
// The track index of the entry's first sector on a two-sided disk.
int musicTrack(const MusicEntry& entry);
constexpr int kMusicNameSize = 16;  // room for "MUS" and any int
// Writes "MUS00" to "MUS15" for the file numbers 0 to 15.
void musicFileName(char (&name)[kMusicNameSize], int number);

}  // namespace diska
