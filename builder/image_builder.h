// Builds D88 images in memory for tests, fuzz seeds, benchmarks and the
// sample image. Every field can be forced to a malformed value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace d88test {

using Bytes = std::vector<std::uint8_t>;

struct Record {
    std::uint8_t c = 0, h = 0, r = 0, n = 0;
    Bytes data;
    std::optional<int> sectorCount;  // default: the number of records on its track
    std::optional<int> dataLength;   // default: data.size(); the bytes written are always data
    std::uint8_t density = 0, deleted = 0, status = 0;
};

struct Disk {
    std::string name;  // its first 16 bytes go into the header
    std::uint8_t mediaType = 0;
    std::uint8_t writeProtect = 0;
    std::map<int, std::vector<Record>> tracks;            // by track index
    std::map<int, std::uint32_t> forcedTrackOffsets;      // raw table values
    std::optional<std::uint32_t> forcedSize;              // raw disk size field
    Bytes build() const;
};

Bytes buildImage(const std::vector<Disk>& disks);

// Bytes that tell their origin: derived from a seed and their position.
Bytes pattern(std::size_t length, std::uint32_t seed);
// Records R first .. first+count-1 of one track, each 128 << n bytes of pattern.
std::vector<Record> fullTrack(int c, int h, int first, int count, int n);
// The pattern data fullTrack gives the sector C/H/R/N.
Bytes sectorData(int c, int h, int r, int n);

void putLe16(Bytes& bytes, std::size_t at, std::uint32_t value);
void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value);
bool writeFile(const std::string& path, const Bytes& bytes);

}  // namespace d88test
