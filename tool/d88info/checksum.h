// CRC32, MD5 and SHA-1 of byte strings, as lower-case hex, for d88info's
// catalogue lines. The digester does the arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace d88info {

struct Digest {
    char crc32[9];
    char md5[33];
    char sha1[41];
};

Digest digestOf(const std::uint8_t* bytes, std::size_t length);

struct ByteRange {
    long long offset, length;
};
// One pass over the stream from its start, up to limit bytes: the digest
// of all its bytes (*size of them) and of each range, as far as the stream
// holds it. False on a read error.
bool digestStream(std::FILE* stream, long long limit, const ByteRange* ranges, int count, Digest* whole, Digest* parts,
                  long long* size);

}  // namespace d88info
