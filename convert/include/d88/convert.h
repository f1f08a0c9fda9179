// Putting a D88 image's disks to use in other forms. For now: each disk as
// a D88 file of its own, its bytes as they lie in the image
//
//   image file:  | disk 0 header ... | disk 1 header ... | ...
//                ^ offset             ^ offset + size field
//
// so that a split file is byte for byte the disk. Like the reader, this
// prints and allocates nothing.
#pragma once

#include <d88/disk_image.h>

namespace d88 {

// Where one disk's bytes lie in its image file.
struct DiskSpan {
    long long offset;  // of its header
    long long size;    // its size field
    long long inFile;  // of those, what the file holds: fewer when its end cuts the disk off
};

// The span of the image's disk (numbered from 0); false when there is no
// such disk, or its size field gives no disk (less than its header).
[[nodiscard]] bool diskSpanOf(DiskImage& image, int disk, DiskSpan* span);

}  // namespace d88
