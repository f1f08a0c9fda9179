// One run of the tool over an image: the command line, the disk loop and
// the recognition of Disk A.
#pragma once

#include <cstdint>

#include <d88/disk_image.h>

namespace d88x {

// Sector numbering of Disk A's tracks, set after every selection.
constexpr int kFirstSector = 1;
constexpr int kLastSector = 16;

// Identification sector of Disk A and the text it starts with.
constexpr int kIdentificationTrack = 0;
constexpr int kIdentificationC = 0;
constexpr int kIdentificationH = 0;
constexpr int kIdentificationR = 7;
constexpr int kIdentificationN = 1;
constexpr int kIdentificationReadLength = 256;
constexpr int kIdentificationTextLength = 16;
extern const char kIdentificationText[kIdentificationTextLength + 1];

// True when the sector bytes start with the identification text.
bool isDiskA(const std::uint8_t* sector);
// Reads the current disk's identification sector into the first
// kIdentificationReadLength bytes of buffer, cleared first, and tells
// whether the disk is Disk A.
bool identifyDiskA(d88::DiskImage& image, std::uint8_t* buffer);

// The whole tool: gives the exit status. Safe to call more than once.
int runD88x(int argc, char** argv);

}  // namespace d88x
