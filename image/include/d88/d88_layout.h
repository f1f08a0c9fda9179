// The disk header and the sector record as they lie in the file, which the
// reader and the recognition of a file's kind read and d88conv --repair
// writes.
#pragma once

#include <climits>
#include <cstdint>

#include <d88/disk_image.h>

namespace d88 {

// Disk header, kDiskHeaderSize bytes at the start of every disk:
//
//   0x00  name, 16 bytes, NUL-padded
//   0x10  (10 bytes not used: the name's terminator, then a reserve)
//   0x1A  write protect, 1 byte: 0x10 protected
//   0x1B  media type, 1 byte
//   0x1C  disk size, 4 bytes: distance to the next disk's header
//   0x20  track table, kTrackCount x 4 bytes: offset of each track's first
//         record from the start of this header, 0 = track absent
constexpr int kNameOffset = 0x00;
constexpr int kWriteProtectOffset = 0x1A;
constexpr int kMediaTypeOffset = 0x1B;
constexpr int kDiskSizeOffset = 0x1C;
constexpr int kTrackTableOffset = 0x20;
static_assert(kNameOffset + kNameLength + 10 == kWriteProtectOffset, "name and reserve end at the write-protect byte");
static_assert(kWriteProtectOffset + 1 == kMediaTypeOffset && kMediaTypeOffset + 1 == kDiskSizeOffset,
              "one byte each");
static_assert(kDiskSizeOffset + 4 == kTrackTableOffset, "the table follows the size");
static_assert(kTrackTableOffset + 4 * kTrackCount == kDiskHeaderSize, "the table ends the header");

// Sector record: a kSectorHeaderSize-byte header, then its data.
//
//   0  C    1  H    2  R    3  N (size code)
//   4  sector count, 2 bytes: records on this track
//   6  density, 1 byte       7  deleted-data mark, 1 byte
//   8  controller status, 1 byte
//   9  (5 bytes not used)
//   14 data length, 2 bytes: data bytes after this header
constexpr int kRecordC = 0;
constexpr int kRecordH = 1;
constexpr int kRecordR = 2;
constexpr int kRecordN = 3;
constexpr int kRecordCountOffset = 4;
constexpr int kRecordDensity = 6;
constexpr int kRecordDeleted = 7;
constexpr int kRecordStatus = 8;
constexpr int kRecordLengthOffset = 14;
static_assert(kRecordN + 1 == kRecordCountOffset && kRecordCountOffset + 2 == kRecordDensity, "ID, then the count");
static_assert(kRecordDensity + 1 == kRecordDeleted && kRecordDeleted + 1 == kRecordStatus, "one byte each");
static_assert(kRecordStatus + 1 + 5 == kRecordLengthOffset, "five bytes not used");
static_assert(kRecordLengthOffset + 2 == kSectorHeaderSize, "the length ends the header");

// Little-endian numbers, assembled byte by byte whatever the host's order.
inline std::int32_t readLe16(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0] | (p[1] << 8));
}

inline std::int32_t readLe32(const std::uint8_t* p) {
    std::int64_t value = static_cast<std::int64_t>(p[0]) | (static_cast<std::int64_t>(p[1]) << 8) |
                         (static_cast<std::int64_t>(p[2]) << 16) | (static_cast<std::int64_t>(p[3]) << 24);
    if (value > INT32_MAX) value -= 0x100000000LL;
    return static_cast<std::int32_t>(value);
}

inline void writeLe16(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeLe32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace d88
