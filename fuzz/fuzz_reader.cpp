// Any bytes as an image: open it, select every disk and some indices
// outside, list every track, and read sectors and runs with IDs from the
// listing and from the input itself. Every sector read is held against a
// plain walk over the input bytes, so that the reader's window and its
// memory of earlier walks can change nothing it finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <d88/disk_image.h>
#include "disk_a.h"
#include "scratch.h"

namespace {

d88::DiskImage image;
std::uint8_t ids[4 * 1024 + 16];
d88::RecordHeader headers[1024 + 4];
std::uint8_t buffer[diska::kTransferSize + 64];

// The reader must never write past what it was given.
void expectUntouched(const std::uint8_t* from, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (from[i] != 0xA5) std::abort();
}

const std::uint8_t* input = nullptr;
std::size_t inputSize = 0;

// The walk rules over the bytes themselves: from the track's entry on,
// record after record, never past the disk's end or the file's; the first
// record of the ID, unless a record of count 0 ends the walk first.
int plainRead(int track, int c, int h, int r, int n, std::uint8_t* out, int maxLength) {
    if (image.selectedDisk() < 0 || track < 0 || track >= d88::kTrackCount || maxLength <= 0) return 0;
    std::int32_t entry = image.trackTableEntry(track);
    if (entry <= 0 || entry > image.diskSize()) return 0;
    long long end = static_cast<long long>(image.diskOffset()) + image.diskSize();
    if (end > static_cast<long long>(inputSize)) end = static_cast<long long>(inputSize);
    long long at = static_cast<long long>(image.diskOffset()) + entry;
    for (int i = 0;; ++i) {
        if (at + d88::kSectorHeaderSize > end) return 0;
        const std::uint8_t* header = input + at;
        int count = header[4] | (header[5] << 8), length = header[14] | (header[15] << 8);
        if (count == 0) return 0;
        if (header[0] == c && header[1] == h && header[2] == r && header[3] == n) {
            long long inside = end - (at + d88::kSectorHeaderSize);
            long long take = length < maxLength ? length : maxLength;
            if (take > inside) take = inside;
            std::memcpy(out, header + d88::kSectorHeaderSize, static_cast<std::size_t>(take));
            return static_cast<int>(take);
        }
        at += d88::kSectorHeaderSize + length;
        if (i >= count - 1) return 0;
    }
}

std::uint8_t plainBuffer[diska::kTransferSize];

int readAndCheck(int track, int c, int h, int r, int n, int maxLength) {
    std::memset(buffer, 0xA5, static_cast<std::size_t>(maxLength > 0 ? maxLength : 0) + 64);
    int got = image.readSector(track, c, h, r, n, buffer, maxLength);
    if (got < 0 || got > (maxLength > 0 ? maxLength : 0)) std::abort();
    expectUntouched(buffer + got, 64);
    int want = plainRead(track, c, h, r, n, plainBuffer, maxLength < diska::kTransferSize ? maxLength : diska::kTransferSize);
    if (maxLength <= diska::kTransferSize && (got != want || std::memcmp(buffer, plainBuffer, static_cast<std::size_t>(got)) != 0))
        std::abort();
    return got;
}

int runAndCheck(int track, int c, int h, int r, int n, int length) {
    std::memset(buffer, 0xA5, static_cast<std::size_t>(length) + 64);
    int got = image.readSectors(track, c, h, r, n, buffer, length);
    if (got < 0 || got > length) std::abort();
    expectUntouched(buffer + length, 64);
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = d88fuzz::scratchDirectory() + "/reader.d88";
    d88fuzz::writeInput(path, data, size);
    input = data;
    inputSize = size;
    if (!image.open(path.c_str())) std::abort();
    int disks = image.diskCount();
    if (disks < 0 || disks > d88::kMaxDisks) std::abort();

    // Arguments taken from the input's first bytes, so that the fuzzer can steer them.
    auto byteAt = [&](std::size_t i) -> int { return i < size ? data[i] : 0; };
    int first = byteAt(0) % 20 - 2, last = byteAt(1) % 20 - 2;

    // The first few disks, the last one and the indices just outside.
    int indices[] = {-1, 0, 1, 2, disks - 1, disks, 64, -2147483647 - 1};
    for (int d : indices) {
        bool selected = image.selectDisk(d);
        if (selected != (d >= 0 && d < disks)) std::abort();
        if (std::strlen(image.diskName()) > static_cast<std::size_t>(d88::kNameLength)) std::abort();
        if (!selected && (image.mediaType() != -1 || image.selectedDisk() != -1)) std::abort();
        image.setSectorRange(first, last);
        for (int t = -1; t <= d88::kTrackCount; ++t) {
            int capacity = 4 * 1024 + (t & 3);
            std::memset(ids, 0xA5, sizeof ids);
            int listed = image.listSectorIds(t, ids, capacity);
            if (listed < 0 || listed % 4 != 0 || listed > capacity) std::abort();
            expectUntouched(ids + listed, 8);
            // The header listing walks the same records.
            std::memset(headers, 0xA5, sizeof headers);
            int records = image.listRecordHeaders(t, headers, capacity / 4);
            if (records != listed / 4) std::abort();
            for (int i = 0; i < records; ++i)
                if (std::memcmp(&headers[i], ids + 4 * i, 4) != 0 || headers[i].dataLength < 0 ||
                    headers[i].dataLength > 0xFFFF)
                    std::abort();
            expectUntouched(reinterpret_cast<const std::uint8_t*>(headers + records), sizeof(d88::RecordHeader));
            for (int i = 0; i < listed / 4 && i < 8; ++i) {
                const std::uint8_t* id = ids + 4 * i;
                readAndCheck(t, id[0], id[1], id[2], id[3], 1 + byteAt(2 + i));
                if (i < 2) runAndCheck(t, id[0], id[1], id[2], id[3], 1 + (byteAt(3 + i) << 8));
            }
        }
        // IDs straight from the bytes, including out-of-range values.
        for (std::size_t i = 0; i + 8 <= size && i < 64; i += 8) {
            int t = static_cast<std::int8_t>(data[i]) * 2;
            int n = static_cast<std::int8_t>(data[i + 4]);
            int length = (data[i + 5] | (data[i + 6] << 8)) * 5;
            readAndCheck(t, data[i + 1], data[i + 2], data[i + 3], n, length - 100);
            runAndCheck(t, data[i + 1], data[i + 2], data[i + 3], n, length);
            // Stepping must hold at the ends of the int range too.
            const int big = 2147483647;
            int track = t & 1 ? big : t, c = data[i + 1] & 1 ? big : data[i + 1], h = data[i + 2] % 3 - 1,
                r = data[i + 3] & 1 ? big : data[i + 3];
            image.nextSector(&track, &c, &h, &r);
        }
    }
    return 0;
}
