#include "win32_text.h"

#include <bcrypt.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "digester.h"

namespace d88info {

// zlib's CRC32 and the system's own SHA-1 (CNG).
struct Digester::State {
    uLong crc;
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE sha;
};

Digester::Digester() : state_(new State{crc32(0L, Z_NULL, 0), nullptr, nullptr}) {
    // Without a digest d88info can show nothing it promises.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->sha, nullptr, 0, nullptr, 0, 0)))
        std::abort();
}

Digester::~Digester() {
    BCryptDestroyHash(state_->sha);
    BCryptCloseAlgorithmProvider(state_->algorithm, 0);
    delete state_;
}

void Digester::add(const std::uint8_t* bytes, std::size_t length) {
    // zlib and CNG take lengths of 32 bits: feed them in pieces.
    for (std::size_t done = 0; done < length;) {
        std::size_t piece = length - done < (1u << 30) ? length - done : (1u << 30);
        state_->crc = crc32(state_->crc, bytes + done, static_cast<uInt>(piece));
        if (!BCRYPT_SUCCESS(BCryptHashData(state_->sha, const_cast<PUCHAR>(bytes + done), static_cast<ULONG>(piece), 0)))
            std::abort();
        done += piece;
    }
}

Digest Digester::finish() {
    Digest digest;
    std::snprintf(digest.crc32, sizeof digest.crc32, "%08lx", state_->crc & 0xFFFFFFFFul);
    unsigned char sha[20];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->sha, sha, sizeof sha, 0))) std::abort();
    for (unsigned int i = 0; i < sizeof sha; ++i) std::snprintf(digest.sha1 + 2 * i, 3, "%02x", sha[i]);
    return digest;
}

}  // namespace d88info
