// What the conversions share about a disk's tracks.
#pragma once

#include <d88/disk_image.h>

namespace d88 {

// The records of the current disk's track, 0 when it is absent or
// unformatted (one record of count 0 and no data, as writers mark it).
int formattedRecords(DiskImage& image, int track);

}  // namespace d88
