#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "digester.h"

namespace d88info {

struct Digester::State {
    uLong crc;
    EVP_MD_CTX* sha;
};

Digester::Digester() : state_(new State{crc32(0L, Z_NULL, 0), EVP_MD_CTX_new()}) {
    // Without a digest context d88info can show nothing it promises.
    if (state_->sha == nullptr || EVP_DigestInit_ex(state_->sha, EVP_sha1(), nullptr) != 1) std::abort();
}

Digester::~Digester() {
    EVP_MD_CTX_free(state_->sha);
    delete state_;
}

void Digester::add(const std::uint8_t* bytes, std::size_t length) {
    // zlib takes lengths as uInt: feed it in pieces.
    for (std::size_t done = 0; done < length;) {
        std::size_t piece = length - done < (1u << 30) ? length - done : (1u << 30);
        state_->crc = crc32(state_->crc, bytes + done, static_cast<uInt>(piece));
        done += piece;
    }
    if (length > 0 && EVP_DigestUpdate(state_->sha, bytes, length) != 1) std::abort();
}

Digest Digester::finish() {
    Digest digest;
    std::snprintf(digest.crc32, sizeof digest.crc32, "%08lx", state_->crc & 0xFFFFFFFFul);
    unsigned char sha[EVP_MAX_MD_SIZE];
    unsigned int shaLength = 0;
    if (EVP_DigestFinal_ex(state_->sha, sha, &shaLength) != 1 || shaLength != 20) std::abort();
    for (unsigned int i = 0; i < shaLength; ++i) std::snprintf(digest.sha1 + 2 * i, 3, "%02x", sha[i]);
    return digest;
}

}  // namespace d88info
