/*
 * Turns described disks into D88 bytes, well formed or deliberately not. Disk::build appends each
 * track's records behind a fixed header, notes in the track table where each track begins, and
 * lets forced values replace the computed ones last. Sector contents come from a seeded generator,
 * so a test can compute the expected bytes again.
 */
#include "image_builder.h"

#include <cstdio>

namespace d88test {

namespace {
constexpr std::size_t kHeaderSize = 0x2B0;
constexpr std::size_t kRecordHeaderSize = 16;
}  // namespace

// Both bytes must already exist. Higher bits are dropped: 0x12345 is stored as 45 23.
void putLe16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes Disk::build() const {
    Bytes out(kHeaderSize, 0);
    for (std::size_t i = 0; i < name.size() && i < 16; ++i) out[i] = static_cast<std::uint8_t>(name[i]);
    out[0x1A] = writeProtect;
    out[0x1B] = mediaType;
    for (const auto& [index, records] : tracks) {
        // Taken before the records are appended, so the first track gets 0x2B0. An index must be 0
        // to 163, as the table ends with the header; one not in the map keeps offset 0.
        putLe32(out, 0x20 + 4 * static_cast<std::size_t>(index), static_cast<std::uint32_t>(out.size()));
        for (const Record& record : records) {
            std::size_t at = out.size();
            out.resize(at + kRecordHeaderSize, 0);
            out[at] = record.c;
            out[at + 1] = record.h;
            out[at + 2] = record.r;
            out[at + 3] = record.n;
            putLe16(out, at + 4, static_cast<std::uint32_t>(record.sectorCount.value_or(static_cast<int>(records.size()))));
            out[at + 6] = record.density;
            out[at + 7] = record.deleted;
            out[at + 8] = record.status;
            putLe16(out, at + 14, static_cast<std::uint32_t>(record.dataLength.value_or(static_cast<int>(record.data.size()))));
            out.insert(out.end(), record.data.begin(), record.data.end());
        }
    }
    for (const auto& [index, value] : forcedTrackOffsets) putLe32(out, 0x20 + 4 * static_cast<std::size_t>(index), value);
    putLe32(out, 0x1C, forcedSize.value_or(static_cast<std::uint32_t>(out.size())));
    return out;
}

Bytes buildImage(const std::vector<Disk>& disks) {
    Bytes out;
    for (const Disk& disk : disks) {
        Bytes one = disk.build();
        // Track offsets count from the start of their own disk, so they need no change here.
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

Bytes pattern(std::size_t length, std::uint32_t seed) {
    Bytes out(length);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator have short periods, so the byte comes from bits 16 to
        // 23.
        out[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

Bytes sectorData(int c, int h, int r, int n) {
    // Each part of the ID has its own byte of the seed: C/H/R/N 1/0/2/1 gives 0x01000201, and 128
    // << 1 = 256 bytes.
    return pattern(static_cast<std::size_t>(128) << n, static_cast<std::uint32_t>((c << 24) | (h << 16) | (r << 8) | n));
}

std::vector<Record> fullTrack(int c, int h, int first, int count, int n) {
    std::vector<Record> records;
    for (int r = first; r < first + count; ++r) {
        Record record;
        record.c = static_cast<std::uint8_t>(c);
        record.h = static_cast<std::uint8_t>(h);
        record.r = static_cast<std::uint8_t>(r);
        record.n = static_cast<std::uint8_t>(n);
        record.data = sectorData(c, h, r, n);
        records.push_back(record);
    }
    return records;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. It also flushes, so
    // its failure can mean lost data.
    return std::fclose(file) == 0 && ok;
}

}  // namespace d88test
