#include "checksum.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>

namespace d88info {

namespace {

// One running digest of both kinds.
class Digester {
public:
    Digester() : crc_(crc32(0L, Z_NULL, 0)), sha_(EVP_MD_CTX_new()) {
        // Without a digest context d88info can show nothing it promises.
        if (sha_ == nullptr || EVP_DigestInit_ex(sha_, EVP_sha1(), nullptr) != 1) std::abort();
    }
    ~Digester() { EVP_MD_CTX_free(sha_); }
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    void add(const std::uint8_t* bytes, std::size_t length) {
        // zlib takes lengths as uInt: feed it in pieces.
        for (std::size_t done = 0; done < length;) {
            std::size_t piece = length - done < (1u << 30) ? length - done : (1u << 30);
            crc_ = crc32(crc_, bytes + done, static_cast<uInt>(piece));
            done += piece;
        }
        if (length > 0 && EVP_DigestUpdate(sha_, bytes, length) != 1) std::abort();
    }
    Digest finish() {
        Digest digest;
        std::snprintf(digest.crc32, sizeof digest.crc32, "%08lx", crc_ & 0xFFFFFFFFul);
        unsigned char sha[EVP_MAX_MD_SIZE];
        unsigned int shaLength = 0;
        if (EVP_DigestFinal_ex(sha_, sha, &shaLength) != 1 || shaLength != 20) std::abort();
        for (unsigned int i = 0; i < shaLength; ++i) std::snprintf(digest.sha1 + 2 * i, 3, "%02x", sha[i]);
        return digest;
    }

private:
    uLong crc_;
    EVP_MD_CTX* sha_;
};

std::uint8_t chunk[64 * 1024];

}  // namespace

Digest digestOf(const std::uint8_t* bytes, std::size_t length) {
    Digester digester;
    digester.add(bytes, length);
    return digester.finish();
}

bool digestOfRange(std::FILE* stream, long long offset, long long length, Digest* digest, long long* got) {
    Digester digester;
    *got = 0;
    bool ok = offset >= 0 && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
    while (ok && *got < length) {
        long long want = length - *got < static_cast<long long>(sizeof chunk) ? length - *got : static_cast<long long>(sizeof chunk);
        std::size_t read = std::fread(chunk, 1, static_cast<std::size_t>(want), stream);
        digester.add(chunk, read);
        *got += static_cast<long long>(read);
        if (read < static_cast<std::size_t>(want)) {
            ok = !std::ferror(stream);
            break;
        }
    }
    *digest = digester.finish();
    return ok;
}

}  // namespace d88info
