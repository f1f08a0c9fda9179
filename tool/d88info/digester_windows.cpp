#include "win32_text.h"

#include <bcrypt.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "digester.h"
#include "digester_pieces.h"

namespace d88info {

// One of the system's own digests (CNG).
struct Hash {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE hash;
};

namespace {

Hash begin(const wchar_t* kind) {
    Hash h{nullptr, nullptr};
    // Without a digest d88info can show nothing it promises.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h.algorithm, kind, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(h.algorithm, &h.hash, nullptr, 0, nullptr, 0, 0)))
        std::abort();
    return h;
}

void addTo(Hash& h, const std::uint8_t* bytes, ULONG length) {
    if (!BCRYPT_SUCCESS(BCryptHashData(h.hash, const_cast<PUCHAR>(bytes), length, 0))) std::abort();
}

// The digest as lower-case hex into out, which takes twice its length and a 0.
void finishAsHex(Hash& h, ULONG length, char* out) {
    unsigned char bytes[32];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(h.hash, bytes, length, 0))) std::abort();
    hexInto(bytes, length, out);
}

void end(Hash& h) {
    BCryptDestroyHash(h.hash);
    BCryptCloseAlgorithmProvider(h.algorithm, 0);
}

}  // namespace

// zlib's CRC32 and the system's MD5 and SHA-1.
struct Digester::State {
    uLong crc;
    Hash md5, sha;
};

Digester::Digester()
    : state_(new State{crc32(0L, Z_NULL, 0), begin(BCRYPT_MD5_ALGORITHM), begin(BCRYPT_SHA1_ALGORITHM)}) {}

Digester::~Digester() {
    end(state_->md5);
    end(state_->sha);
    delete state_;
}

void Digester::add(const std::uint8_t* bytes, std::size_t length) {
    // zlib and CNG take lengths of 32 bits.
    inPieces(bytes, length, [this](const std::uint8_t* piece, std::size_t n) {
        state_->crc = crc32(state_->crc, piece, static_cast<uInt>(n));
        addTo(state_->md5, piece, static_cast<ULONG>(n));
        addTo(state_->sha, piece, static_cast<ULONG>(n));
    });
}

Digest Digester::finish() {
    Digest digest;
    std::snprintf(digest.crc32, sizeof digest.crc32, "%08lx", state_->crc & 0xFFFFFFFFul);
    finishAsHex(state_->md5, 16, digest.md5);
    finishAsHex(state_->sha, 20, digest.sha1);
    return digest;
}

}  // namespace d88info
