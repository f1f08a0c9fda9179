// CRC32 and SHA-1 of byte strings, as lower-case hex, for d88info's
// catalogue lines. zlib and libcrypto do the arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace d88info {

struct Digest {
    char crc32[9];
    char sha1[41];
};

Digest digestOf(const std::uint8_t* bytes, std::size_t length);
// The digest of the bytes from offset on, at most length of them, as far
// as the stream holds them; *got is how many there were. False on a read
// error.
bool digestOfRange(std::FILE* stream, long long offset, long long length, Digest* digest, long long* got);

}  // namespace d88info
