/*
 * Computes CRC-32 and SHA-1 side by side, for a buffer or, in one pass, for a whole stream and
 * byte ranges of it. digestStream reads chunk by chunk and hands each range's Digester the part it
 * covers, so ranges may overlap and come in any order. Calls share one static chunk buffer, so
 * digestStream must not run in two threads at once.
 */
#include "checksum.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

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
    // Call once, after the last add: it finalises the SHA-1 context.
    Digest finish() {
        Digest digest;
        std::snprintf(digest.crc32, sizeof digest.crc32, "%08lx", crc_ & 0xFFFFFFFFul);
        unsigned char sha[EVP_MAX_MD_SIZE];
        unsigned int shaLength = 0;
        if (EVP_DigestFinal_ex(sha_, sha, &shaLength) != 1 || shaLength != 20) std::abort();
        // Each pass writes two digits and a terminator that the next overwrites; the last
        // terminator lands at index 40.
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

bool digestStream(std::FILE* stream, const ByteRange* ranges, int count, Digest* whole, Digest* parts,
                  long long* size) {
    Digester all;
    // Ranges that are the same (disks of size 0, a scan that steps back)
    // are summed once.
    std::vector<int> same(static_cast<std::size_t>(count));
    std::vector<std::unique_ptr<Digester>> digesters(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Ranges A, B, A give same = 0, 1, 0; only first occurrences get a digester, the others
        // stay null.
        same[i] = i;
        for (int j = 0; j < i; ++j)
            if (ranges[j].offset == ranges[i].offset && ranges[j].length == ranges[i].length) same[i] = same[j];
        if (same[i] == i) digesters[i] = std::make_unique<Digester>();
    }
    *size = 0;
    bool ok = std::fseek(stream, 0, SEEK_SET) == 0;
    while (ok) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        all.add(chunk, got);
        long long from = *size, to = *size + static_cast<long long>(got);
        for (int i = 0; i < count; ++i) {
            if (same[i] != i) continue;
            // Clips the range to this chunk. Offset 65000, length 1000 takes 536 bytes from the
            // first chunk and 464 from the second.
            long long start = std::max(from, ranges[i].offset), end = std::min(to, ranges[i].offset + ranges[i].length);
            if (start < end) digesters[i]->add(chunk + (start - from), static_cast<std::size_t>(end - start));
        }
        *size = to;
        // A short read means end of file or an error, and only an error makes the result false.
        if (got < sizeof chunk) {
            ok = !std::ferror(stream);
            break;
        }
    }
    *whole = all.finish();
    for (int i = 0; i < count; ++i)
        if (same[i] == i) parts[i] = digesters[i]->finish();
    for (int i = 0; i < count; ++i) parts[i] = parts[same[i]];
    return ok;
}

}  // namespace d88info
