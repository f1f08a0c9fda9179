// A disk of a D88 image as a D88 file of its own: its span of the image.
#include <d88/formats.h>

#include <d88/disk_image.h>

namespace d88 {

bool diskSpanOf(DiskImage& image, int disk, DiskSpan* span) {
    if (disk < 0 || disk >= image.diskCount() || !image.selectDisk(disk)) return false;
    long long offset = image.diskOffset(), size = image.diskSize();
    if (size < kDiskHeaderSize) return false;
    long long left = image.fileSize() - offset;
    *span = DiskSpan{offset, size, left < 0 ? 0 : left < size ? left : size};
    return true;
}

}  // namespace d88
