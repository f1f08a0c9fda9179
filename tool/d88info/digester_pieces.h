// What the two native digesters do alike: bytes fed in pieces that 32-bit
// lengths take (zlib's, CNG's), and a digest's bytes as lower-case hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace d88info {

template <typename Feed>
void inPieces(const std::uint8_t* bytes, std::size_t length, Feed feed) {
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t done = 0; done < length;) {
        std::size_t piece = length - done < kPiece ? length - done : kPiece;
        feed(bytes + done, piece);
        done += piece;
    }
}

// out takes twice length and a 0.
inline void hexInto(const unsigned char* bytes, std::size_t length, char* out) {
    for (std::size_t i = 0; i < length; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
}

}  // namespace d88info
