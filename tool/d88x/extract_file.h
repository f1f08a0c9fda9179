// Cutting one run of sectors of the current disk into a file of its own.
#pragma once

#include <cstdint>

#include "disk_a.h"
#include <d88/d88_disk.h>
#include <d88/disk_image.h>

namespace d88x {

// The tool's one reader, its current disk as the file system reads it,
// and the buffer every run is read into from its first byte.
extern d88::DiskImage diskImage;
extern d88::D88Disk currentDisk;
extern std::uint8_t transferBuffer[diska::kTransferSize];

// Reads the file's run and writes it to the file's name, replacing what
// held the name only by a complete file. False when nothing could be read
// or the file could not be written in full.
bool extractFile(const diska::PlannedFile& file);

// True once an output file of this run could not be written; cleared by
// clearOutputFailure at the start of a run.
bool outputFailed();
void clearOutputFailure();

}  // namespace d88x
