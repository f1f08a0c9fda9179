// F-BASIC (FM-7, FM-77, FM77AV disk BASIC), on 2D disks of 40 x 2 x 16
// sectors of 256 bytes; its layout on other media is not known here:
//
//   C 0 H 0 R 3   ID sector, from "S"
//   C 1 H 0 R 1   the table: from byte 5, a byte a cluster (152)
//   C 1 H 0 R 4 to C 1 H 1 R 16   the directory, 32-byte entries
//   C 2 H 0 R 1   cluster 0; cluster n the n-th run of 8 sectors on
//
//   directory entry, 32 bytes:
//     0x00  name, 8 (0x00: deleted; 0xFF: unused)
//     0x0B  type: 0 BASIC, 1 data, 2 machine code
//     0x0C  0xFF: ASCII      0x0D  0xFF: random access
//     0x0E  first cluster
//   table value: below 0x98 a link; 0xC0 to 0xC7 the last cluster, (low
//   nibble + 1) sectors of it used; 0xFE the system's; 0xFF free.
//
//   a machine-code file: 0x00, its length and load address (big-endian,
//   2 bytes each), the code, then 5 bytes whose last two are its exec
//   address.
#include <d88/file_systems.h>

#include <cstdio>
#include <cstring>

#include "byte_fat.h"
#include "sectors.h"

namespace d88fs {

namespace {

constexpr int kEntrySize = 32;
constexpr int kTypeOffset = 11;
constexpr int kAsciiOffset = 12;
constexpr int kRandomOffset = 13;
constexpr int kFirstClusterOffset = 14;
static_assert(kTypeOffset + 1 == kAsciiOffset && kAsciiOffset + 1 == kRandomOffset && kRandomOffset + 1 == kFirstClusterOffset,
              "the flags follow the type");
constexpr int kNameLength = 8;
constexpr std::uint8_t kDeleted = 0x00, kUnused = 0xFF;
constexpr int kSectorBytes = 256, kSectorsPerTrack = 16;
constexpr int kTableOffset = 5;
constexpr int kClusters = 152;
constexpr int kMachineHeader = 5, kMachineTrailer = 5;

const ByteFatLayout kLayout{2, kSectorsPerTrack, kSectorBytes, 4, kClusters, 8};

// The directory's sectors: C 1 H 0 R 4-16, then C 1 H 1 R 1-16.
constexpr int kDirectorySectors = 13 + 16;
d88::SectorId directorySector(int k) { return k < 13 ? d88::SectorId{1, 0, 4 + k, 1} : d88::SectorId{1, 1, k - 12, 1}; }

FatCode decode(int value, const ByteFatLayout& l) {
    if (value < l.clusters) return {FatCode::kLink, value};
    if (value >= 0xC0 && value <= 0xC7) return {FatCode::kEnd, (value & 0x0F) + 1};
    if (value == 0xFE || value == 0xFD) return {FatCode::kReserved, 0};
    if (value == 0xFF) return {FatCode::kFree, 0};
    return {FatCode::kOther, 0};
}

int be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

std::unique_ptr<Volume> openFBasic(d88::Disk& disk, const std::string& variant, Detection* d) {
    *d = Detection{};
    (void)variant;
    SectorReader sectors(disk);
    std::uint8_t id[kSectorBytes] = {};
    SectorGot got = sectors.read(d88::SectorId{0, 0, 3, 1}, id, kSectorBytes);
    if (!got.found || got.bytes < 1 || id[0] != 'S') {
        d->why = got.found ? "its ID sector (C 00 H 00 R 03) does not start \"S\"" : "no ID sector (C 00 H 00 R 03)";
        d->foreign = true;
        return nullptr;
    }
    // Only the 2D layout is known: a disk of more cylinders or other
    // sectors is refused rather than guessed at.
    if (!isTwoD(disk, sectors, 1, 1)) {
        d->why = "its ID sector is F-BASIC's, but the disk is no 2D disk of 40 x 2 x 16 sectors of 256 bytes, and F-BASIC's layout "
                 "on other media is not known here";
        return nullptr;
    }
    std::uint8_t sector[kSectorBytes];
    got = sectors.read(d88::SectorId{1, 0, 1, 1}, sector, kSectorBytes);
    if (!got.found || got.bytes < kSectorBytes) {
        d->why = "its table: " + sectorFault(d88::SectorId{1, 0, 1, 1}, got, kSectorBytes);
        return nullptr;
    }
    std::vector<std::uint8_t> table(sector + kTableOffset, sector + kTableOffset + kClusters);
    std::unique_ptr<ByteFatVolume> volume = volumeOver(disk, kLayout, decode, table, d);
    if (volume == nullptr) return nullptr;
    std::vector<ByteFatFile> files;
    int inUse = 0;
    for (int k = 0; k < kDirectorySectors; ++k) {
        if (!volume->readDirectorySector(directorySector(k), sector)) continue;
        for (int e = 0; e < kSectorBytes / kEntrySize; ++e) {
            const std::uint8_t* x = sector + e * kEntrySize;
            if (x[0] == kUnused) continue;
            ByteFatFile file;
            file.entry.path = nameOf(x, kNameLength, x + kNameLength, 0);
            file.entry.singleByteName = true;
            int type = x[kTypeOffset];
            file.entry.kind = type == 0 ? FileKind::kBasic : type == 1 ? FileKind::kData : type == 2 ? FileKind::kBinary : FileKind::kFile;
            bool ascii = x[kAsciiOffset] == 0xFF;
            if (ascii) file.entry.attributes.push_back("ascii");
            if (x[kRandomOffset] == 0xFF) file.entry.attributes.push_back("random-access");
            file.first = x[kFirstClusterOffset];
            file.end = ascii ? FileEnd::kEndMark : FileEnd::kChain;
            if (x[0] == kDeleted) {
                // Deleting lost its first character.
                file.entry.state = FileState::kDeleted;
                if (!file.entry.path.empty()) file.entry.path[0] = '?';
            } else {
                ++inUse;
            }
            files.push_back(std::move(file));
        }
    }
    // A machine-code file is its header, its code and its trailer.
    for (ByteFatFile& file : files) {
        if (file.entry.kind != FileKind::kBinary || file.end != FileEnd::kChain || file.entry.state == FileState::kDeleted) continue;
        std::uint8_t head[kMachineHeader], exec[2];
        if (volume->bytesAt(file.first, 0, head, kMachineHeader) != kMachineHeader || head[0] != 0x00) continue;
        int length = be16(head + 1);
        file.end = FileEnd::kSize;
        file.size = kMachineHeader + length + kMachineTrailer;
        file.entry.load = be16(head + 3);
        if (volume->bytesAt(file.first, kMachineHeader + length + 3, exec, 2) == 2) file.entry.exec = be16(exec);
    }
    volume->setFiles(std::move(files));
    char words[128];
    std::snprintf(words, sizeof words, "ID sector \"S\", a table of %d clusters of 8 sectors, %d director%s in use", kClusters, inUse,
                  inUse == 1 ? "y entry" : "y entries");
    d->why = words;
    d->sure = Sureness::kSure;
    return volume;
}

}  // namespace

extern const FileSystem kFBasic{"f-basic", nullptr, openFBasic};

}  // namespace d88fs
