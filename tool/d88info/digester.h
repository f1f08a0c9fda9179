// One running CRC32, MD5 and SHA-1, from whichever library the build has: zlib
// and libcrypto on Linux, zlib and the system's CNG on Windows, the page's
// own libraries in the browser.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d88info {

// The three digests as lower-case hex.
struct Digest {
    char crc32[9];
    char md5[33];
    char sha1[41];
};

class Digester {
public:
    Digester();
    ~Digester();
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    void add(const std::uint8_t* bytes, std::size_t length);
    Digest finish();

private:
    struct State;
    State* state_;
};

}  // namespace d88info
