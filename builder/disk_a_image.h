// Disk A images for tests, fuzz seeds, benchmarks and the sample image.
#pragma once

#include <array>

#include "image_builder.h"

namespace d88test {

extern const char kIdentification[17];  // "TRK   0:SCT   7L"

using Slot = std::array<std::uint8_t, 4>;
using Directory = std::array<Slot, 17>;

// The slot bytes for a file at C/H/R of the given length in 256-byte units.
Slot slot(int c, int h, int r, int units);
// The 256-byte directory sector holding the slots.
Bytes directorySector(const Directory& directory);
// A mix of entries: files on one track and across tracks and heads, empty
// slots, and something in slot 5, which is not used.
Directory sampleDirectory();

// A two-sided Disk A: cylinders x 2 tracks (index C * 2 + H) of R 1 to 16,
// 256 bytes each with sectorData contents, the identification text at the
// start of track 0 R 7 and the directory as R 0xF7 on track 1.
Disk diskA(const Directory& directory, int cylinders = 20);

// A Disk A of about 32 KB with only what d88x reads: the identification
// sector, the directory, PROG's tracks and the voices' track, and a
// directory of a few files inside them.
Disk compactDiskA();

// A compact Disk A damaged as real disks are: PROG lacks a sector and has an
// ID CRC error, VOICE1 has a deleted sector, VOICE2's sector and one of
// MUS02's are short, MUS01 has a data CRC error.
Bytes damagedDiskA();

// The bytes a run of length bytes from C/H/R gives on such a disk.
Bytes runOf(int c, int h, int r, int length);

}  // namespace d88test
