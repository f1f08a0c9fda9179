#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "digester.h"
#include "digester_pieces.h"

namespace d88info {

struct Digester::State {
    uLong crc;
    EVP_MD_CTX* md5;
    EVP_MD_CTX* sha;
};

namespace {

EVP_MD_CTX* begin(const EVP_MD* kind) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Without a digest context d88info can show nothing it promises.
    if (context == nullptr || EVP_DigestInit_ex(context, kind, nullptr) != 1) std::abort();
    return context;
}

// The digest as lower-case hex into out, which takes twice its length and a 0.
void finishAsHex(EVP_MD_CTX* context, unsigned int length, char* out) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int got = 0;
    if (EVP_DigestFinal_ex(context, bytes, &got) != 1 || got != length) std::abort();
    hexInto(bytes, got, out);
}

}  // namespace

Digester::Digester() : state_(new State{crc32(0L, Z_NULL, 0), begin(EVP_md5()), begin(EVP_sha1())}) {}

Digester::~Digester() {
    EVP_MD_CTX_free(state_->md5);
    EVP_MD_CTX_free(state_->sha);
    delete state_;
}

void Digester::add(const std::uint8_t* bytes, std::size_t length) {
    // zlib takes lengths as uInt.
    inPieces(bytes, length, [this](const std::uint8_t* piece, std::size_t n) {
        state_->crc = crc32(state_->crc, piece, static_cast<uInt>(n));
    });
    if (length > 0 && (EVP_DigestUpdate(state_->md5, bytes, length) != 1 || EVP_DigestUpdate(state_->sha, bytes, length) != 1))
        std::abort();
}

Digest Digester::finish() {
    Digest digest;
    std::snprintf(digest.crc32, sizeof digest.crc32, "%08lx", state_->crc & 0xFFFFFFFFul);
    finishAsHex(state_->md5, 16, digest.md5);
    finishAsHex(state_->sha, 20, digest.sha1);
    return digest;
}

}  // namespace d88info
