// What d88x cuts out of a Disk A: the 19 files in the order it writes
// them, where each one's run of sectors lies, and the one rule for what
// ends up in a file. d88x extracts a plan, d88info checks one.
#pragma once

#include <cstdint>

#include <d88/disk_image.h>
#include "music_directory.h"

namespace d88x {

struct PlannedFile {
    char name[kMusicNameSize];
    int track, c, h, r, n;
    int offset, length;  // the file is the length bytes from offset on of the run
    bool music;          // d88x announces a music file's place before cutting it
};

constexpr int kFixedFileCount = 3;
constexpr int kPlannedFileCount = kFixedFileCount + kMusicFileCount;

struct DiskAPlan {
    PlannedFile files[kPlannedFileCount];
    bool directoryFound;  // false: the music directory is missing and every entry reads as empty
};

// Plans the files of the current disk, reading its music directory.
void planDiskA(d88::DiskImage& image, DiskAPlan* plan);
// Plans the files from a music directory sector already read.
void planFromDirectory(const std::uint8_t* directory, DiskAPlan* plan);

// Reads the file's run into buffer, which must hold offset + length bytes:
// bytes the run does not reach are zeros, a short sector's bytes are kept
// before them. Gives the bytes of the run read whole; the file is written
// (buffer + offset, length bytes) only when that is more than 0.
int readPlannedFile(d88::DiskImage& image, const PlannedFile& file, std::uint8_t* buffer, int capacity);
inline bool isWritten(int runBytes) { return runBytes > 0; }

}  // namespace d88x
