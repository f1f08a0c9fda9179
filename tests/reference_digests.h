// Checksums of bytes as the tests compute them, with zlib and libcrypto,
// to hold d88info's against and to write catalogues with.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "image_builder.h"

namespace d88test {

inline std::string hexOf(const unsigned char* bytes, std::size_t length) {
    std::string hex;
    char two[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

// EVP_md5(), EVP_sha1().
inline std::string digestOf(const Bytes& bytes, const EVP_MD* kind) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
    return hexOf(digest, length);
}

inline std::string crc32Of(const Bytes& bytes) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    return hex;
}

}  // namespace d88test
