// Hu-BASIC (X1), whose layout S-OS uses too, on 2D disks of 40 x 2 x 16
// sectors of 256 bytes; the 16-bit table of its 2DD and 2HD disks is not
// known here:
//
//   C 0 H 0 R 1    the boot record (an X1 IPL: mode, name of 13 bytes)
//   C 0 H 0 R 15   the table, a byte a cluster from byte 0; it starts
//                  01 8F: clusters 0 and 1, track 0, are the system's
//   C 0 H 1 R 1-16 the directory, 32-byte entries
//   cluster n: linear track n, its 16 sectors
//
//   directory entry, 32 bytes:
//     0x00  mode: bit 0 binary, 1 BASIC, 2 ASCII, 4 hidden, 6 read-only,
//           7 a folder (0x00: deleted; 0xFF: unused)
//     0x01  name, 13      0x0E  extension, 3     0x11  password (0x20: none)
//     0x12  size (2)      0x14  load address (2) 0x16  exec address (2)
//     0x18  date: year (BCD), month (high nibble) and weekday, day (BCD)
//     0x1B  time: hour, minute (BCD)             0x1D  (unused)
//     0x1E  first cluster (2); all little-endian
//   table value: 0x00 free; below the clusters a link; 0x80 + k the last
//   cluster, k + 1 sectors of it used.
#include <d88/file_systems.h>

#include <cstdio>
#include <cstring>

#include "byte_fat.h"
#include "sectors.h"

namespace d88fs {

namespace {

constexpr int kEntrySize = 32;
constexpr int kNameOffset = 0x01, kNameLength = 13;
constexpr int kExtensionOffset = 0x0E;
constexpr int kPasswordOffset = 0x11;
constexpr int kSizeOffset = 0x12;
constexpr int kLoadOffset = 0x14;
constexpr int kExecOffset = 0x16;
constexpr int kDateOffset = 0x18;
constexpr int kTimeOffset = 0x1B;
constexpr int kFirstClusterOffset = 0x1E;
static_assert(kNameOffset + kNameLength == kExtensionOffset && kExtensionOffset + 3 == kPasswordOffset &&
                  kPasswordOffset + 1 == kSizeOffset && kSizeOffset + 2 == kLoadOffset && kLoadOffset + 2 == kExecOffset &&
                  kExecOffset + 2 == kDateOffset && kDateOffset + 3 == kTimeOffset && kTimeOffset + 3 == kFirstClusterOffset &&
                  kFirstClusterOffset + 2 == kEntrySize,
              "an entry's fields fill its 32 bytes");
constexpr std::uint8_t kDeleted = 0x00, kUnused = 0xFF;
constexpr std::uint8_t kBinary = 0x01, kBasic = 0x02, kAscii = 0x04, kHidden = 0x10, kReadOnly = 0x40, kFolder = 0x80;
constexpr int kSectorBytes = 256, kSectorsPerTrack = 16;
constexpr int kClusters = 80;

const ByteFatLayout kLayout{2, kSectorsPerTrack, kSectorBytes, 0, kClusters, 16, 1, 2};

FatCode decode(int value, const ByteFatLayout& l) {
    if (value == 0x00) return {FatCode::kFree, 0};
    if (value >= 0x80 && value <= 0x8F) return {FatCode::kEnd, value - 0x80 + 1};
    if (value < 0x80) return {value < l.clusters ? FatCode::kLink : FatCode::kOther, value};
    return {FatCode::kOther, 0};
}

int le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// Two BCD digits, -1 where they are none.
int bcd(std::uint8_t b) { return (b >> 4) > 9 || (b & 15) > 9 ? -1 : (b >> 4) * 10 + (b & 15); }

std::string dateOf(const std::uint8_t* x) {
    int year = bcd(x[kDateOffset]), month = x[kDateOffset + 1] >> 4, day = bcd(x[kDateOffset + 2]);
    int hour = bcd(x[kTimeOffset]), minute = bcd(x[kTimeOffset + 1]);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", year >= 80 ? 1900 + year : 2000 + year, month, day, hour, minute);
    return text;
}

std::unique_ptr<Volume> openHuBasic(d88::Disk& disk, const std::string& variant, Detection* d) {
    *d = Detection{};
    SectorReader sectors(disk);
    std::uint8_t sector[kSectorBytes];
    d88::SectorId tableAt{0, 0, 15, 1};
    SectorGot got = sectors.read(tableAt, sector, kSectorBytes);
    if (!got.found || got.bytes < kSectorBytes || sector[0] != 0x01 || sector[1] != 0x8F) {
        d->why = !got.found || got.bytes < kSectorBytes ? "no table (C 00 H 00 R 0F)" : "its table (C 00 H 00 R 0F) does not start 01 8F";
        d->foreign = true;
        return nullptr;
    }
    if (!isTwoD(disk, sectors, 0, 1)) {
        d->why = "its table starts as Hu-BASIC's, but the disk is no 2D disk of 40 x 2 x 16 sectors of 256 bytes, and the 16-bit "
                 "table of other media is not known here";
        return nullptr;
    }
    std::vector<std::uint8_t> table(sector, sector + kClusters);
    std::unique_ptr<ByteFatVolume> volume = volumeOver(disk, kLayout, decode, table, d);
    if (volume == nullptr) return nullptr;
    std::vector<ByteFatFile> files;
    int inUse = 0;
    for (int r = 1; r <= kSectorsPerTrack; ++r) {
        if (!volume->readDirectorySector(d88::SectorId{0, 1, r, 1}, sector)) continue;
        for (int e = 0; e < kSectorBytes / kEntrySize; ++e) {
            const std::uint8_t* x = sector + e * kEntrySize;
            if (x[0] == kUnused) continue;
            ByteFatFile file;
            file.entry.path = nameOf(x + kNameOffset, kNameLength, x + kExtensionOffset, 3);
            file.entry.singleByteName = true;
            std::uint8_t mode = x[0];
            file.entry.kind = (mode & kFolder) != 0   ? FileKind::kDirectory
                              : (mode & kBinary) != 0 ? FileKind::kBinary
                              : (mode & kBasic) != 0  ? FileKind::kBasic
                              : (mode & kAscii) != 0  ? FileKind::kAscii
                                                      : FileKind::kFile;
            if ((mode & kHidden) != 0) file.entry.attributes.push_back("hidden");
            if ((mode & kReadOnly) != 0) file.entry.attributes.push_back("read-only");
            if (x[kPasswordOffset] != 0x20) file.entry.attributes.push_back("password");
            file.entry.date = dateOf(x);
            file.first = le16(x + kFirstClusterOffset);
            if (file.entry.kind == FileKind::kBinary) {
                file.entry.load = le16(x + kLoadOffset);
                file.entry.exec = le16(x + kExecOffset);
            }
            // Binary and BASIC files keep their size; an ASCII one says 0
            // and ends at its mark.
            bool sized = file.entry.kind == FileKind::kBinary || file.entry.kind == FileKind::kBasic;
            file.end = sized ? FileEnd::kSize : file.entry.kind == FileKind::kAscii ? FileEnd::kEndOrNul : FileEnd::kChain;
            file.size = le16(x + kSizeOffset);
            if (mode == kDeleted) file.entry.state = FileState::kDeleted;
            else ++inUse;
            if (file.entry.kind == FileKind::kDirectory && file.entry.state != FileState::kDeleted)
                volume->addWarning("folder " + file.entry.path + ": its entries are not read, the layout of Hu-BASIC's folders not being known here");
            files.push_back(std::move(file));
        }
    }
    volume->setFiles(std::move(files));
    // S-OS says so in its boot record's name.
    std::uint8_t boot[kSectorBytes] = {};
    got = sectors.read(d88::SectorId{0, 0, 1, 1}, boot, kSectorBytes);
    std::string bootName(reinterpret_cast<const char*>(boot + kNameOffset), kNameLength);
    bool sos = got.found && bootName.find("S-OS") != std::string::npos;
    if (variant == "s-os" || (variant.empty() && sos)) d->variant = "s-os";
    char words[128];
    std::snprintf(words, sizeof words, "its table starts 01 8F, %d clusters of 16 sectors, %d director%s in use%s", kClusters, inUse,
                  inUse == 1 ? "y entry" : "y entries", sos ? ", its boot record names S-OS" : "");
    d->why = words;
    d->sure = Sureness::kSure;
    return volume;
}

const char* const kVariants[] = {"s-os", nullptr};

}  // namespace

extern const FileSystem kHuBasic{"hu-basic", kVariants, openHuBasic};

}  // namespace d88fs
