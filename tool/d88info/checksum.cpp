/*
 * Sums bytes at hand, or a whole image together with chosen ranges of it. The image is read once,
 * in order, 64 KiB at a time, and each chunk goes to the whole's digester and to those of the
 * ranges it overlaps.
 */
#include "checksum.h"

#include "progress.h"

#include "digester.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace d88info {

Digest digestOf(const std::uint8_t* bytes, std::size_t length) {
    Digester digester;
    digester.add(bytes, length);
    return digester.finish();
}

bool digestImage(d88::DiskImage& image, const ByteRange* ranges, int count, Digest* whole, Digest* parts, long long* size) {
    Digester all;
    // Ranges that are the same (disks of size 0, a scan that steps back)
    // are summed once.
    std::vector<int> same(static_cast<std::size_t>(count));
    std::vector<std::unique_ptr<Digester>> digesters(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        same[i] = i;
        // same[j] is already the first of its equals, so three equal ranges all point to the
        // first.
        for (int j = 0; j < i; ++j)
            if (ranges[j].offset == ranges[i].offset && ranges[j].length == ranges[i].length) same[i] = same[j];
        if (same[i] == i) digesters[i] = std::make_unique<Digester>();
    }
    *size = 0;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint8_t* chunk = buffer.data();
    long long limit = image.fileSize();
    bool ok = true;
    while (ok) {
        std::size_t want = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(buffer.size()), limit - *size));
        std::size_t got =
            want == 0 ? 0 : static_cast<std::size_t>(image.readFileBytes(*size, chunk, static_cast<int>(want)));
        all.add(chunk, got);
        long long from = *size, to = *size + static_cast<long long>(got);
        for (int i = 0; i < count; ++i) {
            if (same[i] != i) continue;
            // The part of the range in this chunk. A range of 50000 bytes at 100000 takes 31072
            // from the second chunk and 18928 from the third.
            long long start = std::max(from, ranges[i].offset), end = std::min(to, ranges[i].offset + ranges[i].length);
            if (start < end) digesters[i]->add(chunk + (start - from), static_cast<std::size_t>(end - start));
        }
        *size = to;
        d88io::progressBytes(to, limit);
        // Wanting nothing means the end was reached, also for an empty image; a short read fails,
        // and the digests then cover only the bytes read.
        if (got < want || want == 0) {
            ok = got == want;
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
