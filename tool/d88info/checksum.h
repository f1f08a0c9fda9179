// CRC32, MD5 and SHA-1 of byte strings, as lower-case hex, for d88info's
// catalogue lines. The digester does the arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include <d88/disk_image.h>

#include "digester.h"

namespace d88info {

Digest digestOf(const std::uint8_t* bytes, std::size_t length);

struct ByteRange {
    long long offset, length;
};
// One pass over the open image's file (as far as it reached at open):
// the digest of all its bytes (*size of them) and of each range, as far
// as the file holds it. False on a read error.
[[nodiscard]] bool digestImage(d88::DiskImage& image, const ByteRange* ranges, int count, Digest* whole, Digest* parts,
                               long long* size);

}  // namespace d88info
