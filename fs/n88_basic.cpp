// N88-BASIC (PC-8001, PC-8801, PC-9801 disk BASIC): a system track in the
// middle of the disk holding the directory, an ID sector and three copies
// of a table of one byte a cluster; in each medium's geometry:
//
//   medium  tracks           system track  directory  ID   tables      cluster
//   1d      35/40 x 1 x 16   C 18 H 0      R 1-12     R13  R 14-16     8 sectors
//   2d      40 x 2 x 16      C 18 H 1      R 1-12     R13  R 14-16     8 sectors
//   2dd     80 x 2 x 16      C 40 H 0      R 1-12     R13  R 14-16     16 sectors
//   2hd     77 x 2 x 26      C 35 H 0      R 1-22     R23  R 24-26     26 sectors
//   (sectors of 256 bytes; cluster n on linear track n / clusters a track,
//   the even one R 1-8 and the odd one R 9-16 where a track holds two)
//
//   directory entry, 16 bytes:
//     0x00  name, 6 (0x00: deleted; 0xFF: unused, the directory's end)
//     0x06  extension, 3        0x09  attributes   0x0A  first cluster
//     0x0B  5 bytes 0xFF
//   table value: below the clusters a link; 0xC0 + k the last cluster, k
//   sectors of it used; 0xFE the system's; 0xFF free.
#include <d88/file_systems.h>

#include <algorithm>
#include <cstdio>

#include "byte_fat.h"
#include "sectors.h"

namespace d88fs {

namespace {

constexpr int kEntrySize = 16;
constexpr int kExtensionOffset = 6;
constexpr int kAttributesOffset = 9;
constexpr int kFirstClusterOffset = 10;
constexpr int kFillOffset = 11;
static_assert(kExtensionOffset + 3 == kAttributesOffset && kAttributesOffset + 1 == kFirstClusterOffset &&
                  kFirstClusterOffset + 1 == kFillOffset && kFillOffset + 5 == kEntrySize,
              "an entry's fields fill its 16 bytes");
constexpr std::uint8_t kDeleted = 0x00, kUnused = 0xFF;
constexpr int kSectorBytes = 256;

constexpr std::uint8_t kBasic = 0x80, kMachineCode = 0x01;
struct AttributeBit {
    std::uint8_t bit;
    const char* word;
};
constexpr AttributeBit kAttributeBits[] = {{0x10, "write-protected"}, {0x40, "read-after-write"}, {0x20, "protected"}};

struct Medium {
    const char* name;
    int heads, sectors;
    int systemC, systemH;
    int directorySectors;  // from R 1; the ID sector after them, then the tables
    int clusterSectors, clusters;
    int tableR() const { return directorySectors + 2; }
};
const Medium kMedia[] = {
    {"1d", 1, 16, 18, 0, 12, 8, 80},
    {"2d", 2, 16, 18, 1, 12, 8, 160},
    {"2dd", 2, 16, 40, 0, 12, 16, 160},
    {"2hd", 2, 26, 35, 0, 22, 26, 154},
};
const char* const kVariants[] = {"1d", "2d", "2dd", "2hd", nullptr};

ByteFatLayout layoutOf(const Medium& m, int clusters) {
    return ByteFatLayout{m.heads, m.sectors, kSectorBytes, 0, clusters, m.clusterSectors};
}

FatCode decode(int value, const ByteFatLayout& l) {
    if (value == 0xFF) return {FatCode::kFree, 0};
    if (value == 0xFE) return {FatCode::kReserved, 0};
    // 0xC0 says no sector; the whole cluster is taken rather than lost.
    if (value >= 0xC0) return {FatCode::kEnd, value == 0xC0 ? l.clusterSectors : value - 0xC0};
    if (value < l.clusters) return {FatCode::kLink, value};
    return {FatCode::kOther, 0};
}

// The system track's sectors of 256 bytes, R 1 to the last table, into
// out (0xFF where one is not there); false where the first table is not
// there. What else could not be read whole into faults.
bool readSystemTrack(SectorReader& sectors, const Medium& m, std::vector<std::uint8_t>* out, std::vector<std::string>* faults,
                     std::string* why) {
    int last = m.tableR() + 2;
    out->assign(static_cast<std::size_t>(last) * kSectorBytes, 0xFF);
    for (int r = 1; r <= last; ++r) {
        d88::SectorId id{m.systemC, m.systemH, r, 1};
        SectorGot got = sectors.read(id, out->data() + static_cast<std::size_t>(r - 1) * kSectorBytes, kSectorBytes);
        std::string fault = sectorFault(id, got, kSectorBytes);
        if (r == m.tableR() && (!got.found || got.bytes < kSectorBytes)) {
            *why = "no table (" + fault + ")";
            return false;
        }
        if (fault.empty()) continue;
        const char* part = r <= m.directorySectors ? "the directory" : r == m.directorySectors + 1 ? "the ID sector" : "a table's copy";
        faults->push_back(std::string(part) + ": " + fault + (got.found ? ": read as it is" : ""));
    }
    return true;
}

std::unique_ptr<Volume> openMedium(d88::Disk& disk, const Medium& m, Detection* d) {
    SectorReader sectors(disk);
    std::vector<std::uint8_t> system;
    std::vector<std::string> faults;
    if (!readSystemTrack(sectors, m, &system, &faults, &d->why)) return nullptr;
    // A 1D disk of 35 cylinders has 70 clusters.
    int clusters = m.clusters;
    if (m.heads == 1 && sectors.records(35, 0).empty()) clusters = 70;
    ByteFatLayout layout = layoutOf(m, clusters);
    auto tableAt = [&](int copy) {
        auto from = system.begin() + static_cast<long>(m.tableR() - 1 + copy) * kSectorBytes;
        return std::vector<std::uint8_t>(from, from + clusters);
    };
    std::vector<std::uint8_t> table = tableAt(0);
    // The system track's clusters are the system's; every value is a code.
    int systemTrack = m.systemC * m.heads + m.systemH, firstSystem = clusterOfTrack(layout, systemTrack);
    for (int c = firstSystem; c < firstSystem + layout.perTrack(); ++c)
        if (table[static_cast<std::size_t>(c)] != 0xFE) {
            char words[96];
            std::snprintf(words, sizeof words, "its table does not keep the system track's cluster 0x%02x (it holds 0x%02x)", c,
                          table[static_cast<std::size_t>(c)]);
            d->why = words;
            return nullptr;
        }
    std::unique_ptr<ByteFatVolume> volume = volumeOver(disk, layout, decode, table, d);
    if (volume == nullptr) return nullptr;
    for (const std::string& fault : faults) volume->addWarning(fault);
    for (int copy = 1; copy < 3; ++copy) {
        std::vector<std::uint8_t> other = tableAt(copy);
        int differ = 0;
        for (int c = 0; c < clusters; ++c) differ += other[static_cast<std::size_t>(c)] != table[static_cast<std::size_t>(c)];
        if (differ == 0) continue;
        char words[128];
        std::snprintf(words, sizeof words, "the table's copy in R %d differs from the first (R %d) at %d cluster%s: the first is read",
                      m.tableR() + copy, m.tableR(), differ, differ == 1 ? "" : "s");
        volume->addWarning(words);
    }
    // The directory, as the BASIC reads it: to its first unused entry.
    std::vector<ByteFatFile> files;
    int entries = m.directorySectors * kSectorBytes / kEntrySize, e = 0, beyond = 0, inUse = 0;
    for (; e < entries && system[static_cast<std::size_t>(e) * kEntrySize] != kUnused; ++e) {
        const std::uint8_t* x = system.data() + static_cast<std::size_t>(e) * kEntrySize;
        ByteFatFile file;
        file.entry.path = nameOf(x, kExtensionOffset, x + kExtensionOffset, 3);
        file.entry.singleByteName = true;
        std::uint8_t a = x[kAttributesOffset];
        file.entry.kind = (a & kBasic) != 0 ? FileKind::kBasic : (a & kMachineCode) != 0 ? FileKind::kBinary : FileKind::kAscii;
        for (const AttributeBit& bit : kAttributeBits)
            if ((a & bit.bit) != 0) file.entry.attributes.push_back(bit.word);
        file.first = x[kFirstClusterOffset];
        file.end = file.entry.kind == FileKind::kAscii ? FileEnd::kEndMark : FileEnd::kChain;
        if (x[0] == kDeleted) {
            // Deleting lost its first character.
            file.entry.state = FileState::kDeleted;
            if (!file.entry.path.empty()) file.entry.path[0] = '?';
        } else {
            ++inUse;
        }
        files.push_back(std::move(file));
    }
    for (int k = e + 1; k < entries; ++k) beyond += system[static_cast<std::size_t>(k) * kEntrySize] != kUnused;
    if (beyond > 0) {
        char words[128];
        std::snprintf(words, sizeof words, "%d entr%s after the directory's end (its first unused entry, %d) %s not listed", beyond,
                      beyond == 1 ? "y" : "ies", e, beyond == 1 ? "is" : "are");
        volume->addWarning(words);
    }
    volume->setFiles(std::move(files));
    char words[160];
    std::snprintf(words, sizeof words,
                  "system track C %d H %d: its table keeps the track, %d clusters of %d sectors, %d director%s in use",
                  m.systemC, m.systemH, clusters, m.clusterSectors, inUse, inUse == 1 ? "y entry" : "y entries");
    d->why = words;
    d->variant = m.name;
    d->sure = Sureness::kSure;
    return volume;
}

// The medium whose geometry the disk has: its heads, and its system
// track of as many sectors of 256 bytes (a few of them may be lost).
bool geometryFits(d88::Disk& disk, const Medium& m) {
    SectorReader sectors(disk);
    if (disk.trackMap().heads != m.heads) return false;
    int count = 0;
    for (const d88::DiskRecord& r : sectors.records(m.systemC, m.systemH))
        if (r.id.n == 1 && r.length == kSectorBytes) ++count;
    return count >= m.tableR() && count <= m.sectors;
}

std::unique_ptr<Volume> openN88(d88::Disk& disk, const std::string& variant, Detection* d) {
    *d = Detection{};
    std::string tried;
    for (const Medium& m : kMedia) {
        if (!variant.empty() && variant != m.name) continue;
        if (variant.empty() && !geometryFits(disk, m)) continue;
        Detection one;
        std::unique_ptr<Volume> volume = openMedium(disk, m, &one);
        if (volume != nullptr) {
            *d = std::move(one);
            return volume;
        }
        tried += (tried.empty() ? "" : "; ") + std::string(m.name) + ": " + one.why;
    }
    d->why = tried.empty() ? "no medium's geometry: its system track is not there" : tried;
    // Said only where the disk has a medium's geometry, or one was named.
    d->foreign = tried.empty();
    return nullptr;
}

}  // namespace

extern const FileSystem kN88Basic{"n88-basic", kVariants, openN88};

}  // namespace d88fs
