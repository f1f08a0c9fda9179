// FAT12 (MS-DOS on PC-98 and FM TOWNS, any FAT12 disk) and Human68k,
// which is FAT12 with names continued in the entry:
//
//   boot sector (logical sector 0, C 0 H 0 R 1), its parameter block:
//     0x03  8 bytes: the maker ("X68IPL30" on X68000 disks: Human68k)
//     0x0B  bytes a sector (2)   0x0D  sectors a cluster (1)
//     0x0E  reserved sectors (2) 0x10  FATs (1)
//     0x11  root entries (2)     0x13  sectors on the disk (2)
//     0x15  media descriptor (1) 0x16  sectors a FAT (2)
//     0x18  sectors a track (2)  0x1A  heads (2)
//   then the FATs, the root folder, the clusters from 2 on.
//
//   folder entry, 32 bytes:
//     0x00  name, 8 (0x00 ends the folder, 0xE5 deleted, 0x05 stands for 0xE5)
//     0x08  extension, 3        0x0B  attributes
//     0x0C  Human68k: 10 more bytes of the name, 0x00 padded
//     0x16  time (2)            0x18  date (2)
//     0x1A  first cluster (2)   0x1C  size (4)
//
// Logical sector s lies at C s / (t x h), H s / t % h, R s % t + 1 with
// t sectors a track and h heads. A 12-bit FAT entry: 0 free, 0xFF7 bad,
// 0xFF8 on the end of a chain.
#include <d88/file_systems.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <d88/d88_layout.h>

#include "sectors.h"

namespace d88fs {

namespace {

// Opens a disk as FAT12 or Human68k and lists its files, reads their data and sums its free space.
// openFat() takes the boot sector, settles which of the two families it belongs to, gets a Layout
// from the parameter block or a table of known formats, and builds a FatVolume on it. readFat()
// has to succeed first, since chains, free space and the media check rest on the bytes it loads.
// list() then walks the folders and follows file chains to mark damage; it also fills the label
// and the warnings, so label() and warnings() have something to give after it.
constexpr int kMakerOffset = 0x03;
constexpr int kBytesPerSectorOffset = 0x0B;
constexpr int kSectorsPerClusterOffset = 0x0D;
constexpr int kReservedOffset = 0x0E;
constexpr int kFatsOffset = 0x10;
constexpr int kRootEntriesOffset = 0x11;
constexpr int kTotalSectorsOffset = 0x13;
constexpr int kMediaOffset = 0x15;
constexpr int kSectorsPerFatOffset = 0x16;
constexpr int kSectorsPerTrackOffset = 0x18;
constexpr int kHeadsOffset = 0x1A;
// These offsets are used straight on the raw bytes, so a mistyped one would silently read a
// neighbouring field. The asserts tie each to the one before by its width.
static_assert(kMakerOffset + 8 == kBytesPerSectorOffset, "the maker is 8 bytes");
static_assert(kBytesPerSectorOffset + 2 == kSectorsPerClusterOffset && kSectorsPerClusterOffset + 1 == kReservedOffset &&
                  kReservedOffset + 2 == kFatsOffset && kFatsOffset + 1 == kRootEntriesOffset &&
                  kRootEntriesOffset + 2 == kTotalSectorsOffset && kTotalSectorsOffset + 2 == kMediaOffset &&
                  kMediaOffset + 1 == kSectorsPerFatOffset && kSectorsPerFatOffset + 2 == kSectorsPerTrackOffset &&
                  kSectorsPerTrackOffset + 2 == kHeadsOffset,
              "the parameter block's fields follow one another");
// Compared over 8 bytes with no terminator, as the field on disk has none.
const char kHuman68kMaker[] = "X68IPL30";

constexpr int kEntrySize = 32;
constexpr int kExtensionOffset = 8;
constexpr int kAttributesOffset = 11;
constexpr int kNameMoreOffset = 12;
constexpr int kNameMoreLength = 10;
constexpr int kTimeOffset = 22;
constexpr int kDateOffset = 24;
constexpr int kClusterOffset = 26;
constexpr int kSizeOffset = 28;
static_assert(kNameMoreOffset + kNameMoreLength == kTimeOffset && kTimeOffset + 2 == kDateOffset &&
                  kDateOffset + 2 == kClusterOffset && kClusterOffset + 2 == kSizeOffset && kSizeOffset + 4 == kEntrySize,
              "an entry's fields fill its 32 bytes");
constexpr int kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolumeLabel = 0x08, kFolder = 0x10, kArchive = 0x20;
// Read-only, hidden, system and volume label together. It is matched as a whole value, because the
// label bit alone means something else.
constexpr int kLongName = 0x0F;
constexpr std::uint8_t kDeleted = 0xE5;

constexpr int kMaxFatClusters = 4084;  // more is FAT16
constexpr std::size_t kMaxWarnings = 16;  // said of a disk, at most

// The disk's geometry and what follows from it. Sectors here are logical, counted from 0 across
// the whole disk; idOf() turns one into the ID to read. Fields are filled by position, so their
// order has to match the initialisers in kKnownLayouts and parameterLayout().
struct Layout {
    int sectorBytes, sizeCode;
    int sectorsPerCluster, reserved, fats, rootEntries, totalSectors, media, sectorsPerFat, sectorsPerTrack, heads;
    int rootSector() const { return reserved + fats * sectorsPerFat; }
    // Rounded up to whole sectors: 112 entries of 32 bytes are 3584 bytes, 7 sectors of 512.
    int rootSectors() const { return (rootEntries * kEntrySize + sectorBytes - 1) / sectorBytes; }
    int dataSector() const { return rootSector() + rootSectors(); }
    // Whole clusters after the root folder; sectors left over at the end belong to none. With 1232
    // sectors of 1024 bytes, 1 reserved, 2 FATs of 2 and 192 root entries, data starts at sector 1
    // + 4 + 6 = 11 and leaves 1221 clusters. The divisor must not be 0, which parameterLayout()
    // checks before calling this.
    int clusters() const { return (totalSectors - dataSector()) / sectorsPerCluster; }
    // With 8 sectors a track and 2 heads, sector 11 is C 0, H 11 / 8 % 2 = 1, R 11 % 8 + 1 = 4.
    // Records are numbered from 1, hence the + 1.
    d88::SectorId idOf(int sector) const {
        int perCylinder = sectorsPerTrack * heads;
        return d88::SectorId{sector / perCylinder, sector / sectorsPerTrack % heads, sector % sectorsPerTrack + 1, sizeCode};
    }
};

// The known layouts of disks with no sound parameter block, by what their
// first track holds.
struct KnownLayout {
    // Put into the detection's reason when this layout stands in for the parameter block.
    const char* name;
    int cylinders, sectorsPerTrack, sectorBytes;
    Layout layout;
};
const KnownLayout kKnownLayouts[] = {
    {"the 2HD layout of 1024-byte sectors", 77, 8, 1024, {1024, 3, 1, 1, 2, 192, 1232, 0xFE, 2, 8, 2}},
    {"the 2DD 640 KB layout", 80, 8, 512, {512, 2, 2, 1, 2, 112, 1280, 0xFB, 2, 8, 2}},
    {"the 2DD 720 KB layout", 80, 9, 512, {512, 2, 2, 1, 2, 112, 1440, 0xF9, 3, 9, 2}},
    {"the 2HD 1.2 MB layout", 80, 15, 512, {512, 2, 1, 1, 2, 224, 2400, 0xF9, 7, 15, 2}},
    {"the 2HD 1.44 MB layout", 80, 18, 512, {512, 2, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2}},
};

// Clearing the lowest set bit leaves 0 where there was just one: 4 & 3 is 0, but 6 & 5 is 4. The
// test for v > 0 keeps out 0, which would pass otherwise.
bool powerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// The parameter block's layout, where every field is one a FAT12 disk can have.
bool parameterLayout(const std::uint8_t* boot, Layout* l) {
    *l = Layout{d88::readLe16(boot + kBytesPerSectorOffset), 0, boot[kSectorsPerClusterOffset],
                d88::readLe16(boot + kReservedOffset), boot[kFatsOffset], d88::readLe16(boot + kRootEntriesOffset),
                d88::readLe16(boot + kTotalSectorsOffset), boot[kMediaOffset], d88::readLe16(boot + kSectorsPerFatOffset),
                d88::readLe16(boot + kSectorsPerTrackOffset), d88::readLe16(boot + kHeadsOffset)};
    // The size code is what sector IDs carry, so a sector size without one cannot be addressed and
    // is refused on the next line.
    l->sizeCode = sizeCodeOf(l->sectorBytes);
    // Comes before the checks that use dataSector() and clusters(), since those divide by the
    // sector and cluster sizes.
    if (l->sizeCode < 0 || !powerOfTwo(l->sectorsPerCluster) || l->sectorsPerCluster > 64) return false;
    if (l->reserved < 1 || l->reserved > 64 || l->fats < 1 || l->fats > 4) return false;
    if (l->rootEntries < 1 || l->rootEntries > 4096 || l->sectorsPerFat < 1 || l->sectorsPerFat > 64) return false;
    // At least one sector a track and one head, as idOf() divides by both.
    if (l->sectorsPerTrack < 1 || l->sectorsPerTrack > 63 || l->heads < 1 || l->heads > 2 || l->media < 0xF0) return false;
    // A total of 0 stops here too, since the data area starts at sector 1 or later.
    if (l->totalSectors <= l->dataSector()) return false;
    // Room in its FATs for every cluster.
    return l->clusters() >= 1 && l->clusters() <= kMaxFatClusters &&
           (l->clusters() + 2) * 3 / 2 <= l->sectorsPerFat * l->sectorBytes;
}

// A folder to read: its first cluster (-1 for the root) and its path.
struct Folder {
    // Also the mark by which walkFolder() tells the root, where a volume label may stand, from the
    // folders below it.
    int cluster;
    std::string path;  // with its '/', "" for the root
};

// A mounted disk. The FAT is held in memory from readFat() on, while folders and file data are
// read from the disk at each call.
class FatVolume final : public Volume {
public:
    FatVolume(d88::Disk& disk, const Layout& layout, bool human68k)
        : sectors_(disk), l_(layout), human68k_(human68k) {}

    // Reads the first FAT; false where not one sector of it reads.
    bool readFat() {
        // Sized from the layout, so that entry() can check its bounds against the vector itself.
        // Later FAT copies are not consulted.
        fat_.assign(static_cast<std::size_t>(l_.sectorsPerFat) * static_cast<std::size_t>(l_.sectorBytes), 0);
        bool any = false;
        for (int s = 0; s < l_.sectorsPerFat; ++s) {
            // The first FAT follows the reserved sectors. A sector that fails does not stop the
            // loop, so the rest of the table can still serve.
            SectorGot got = sectors_.read(l_.idOf(l_.reserved + s), fat_.data() + s * l_.sectorBytes, l_.sectorBytes);
            any = any || got.bytes > 0;
        }
        return any;
    }
    // Does not check i. Callers need a readFat() before it, or the vector is empty.
    int fatByte(int i) const { return fat_[static_cast<std::size_t>(i)]; }

    // Deleted entries are included where deleted is true. Warnings start afresh with each call, so
    // listing twice does not double them.
    std::vector<FileEntry> list(bool deleted) override {
        std::vector<FileEntry> out;
        warnings_.clear();
        // Folders to any depth, each read once: a folder is its first
        // cluster, and one seen before ends a loop.
        std::vector<bool> seenFolders(static_cast<std::size_t>(l_.clusters()) + 2, false);
        // A stack rather than recursion, so deep nesting costs no call stack.
        std::vector<Folder> pending = {Folder{-1, ""}};
        while (!pending.empty()) {
            Folder folder = pending.back();
            pending.pop_back();
            std::vector<Folder> inside = walkFolder(folder, deleted, seenFolders, &out);
            // Pushed in reverse so that the first subfolder is popped next: with A and B in the
            // root, B goes in below A, and A with all inside it is listed before B. The entries of
            // one folder stay together, ahead of what its subfolders hold.
            pending.insert(pending.end(), inside.rbegin(), inside.rend());
        }
        return out;
    }

    // Gives what the chain yields up to the file's size, with a line in faults for each thing that
    // went wrong. Data before a break in the chain is still given. A folder or a deleted file
    // gives no bytes and no faults.
    void read(const FileEntry& file, std::vector<std::uint8_t>* out, std::vector<std::string>* faults) override {
        out->clear();
        if (file.kind == FileKind::kDirectory || file.state == FileState::kDeleted) return;
        std::vector<int> chain;
        // The break is kept aside and reported after the sector faults.
        std::string broken = chainOf(static_cast<int>(file.first), file.size, &chain);
        std::vector<std::uint8_t> sector(static_cast<std::size_t>(l_.sectorBytes));
        for (int cluster : chain) {
            for (int s = 0; s < l_.sectorsPerCluster && static_cast<long long>(out->size()) < file.size; ++s) {
                d88::SectorId id = l_.idOf(clusterSector(cluster) + s);
                // Cleared for each sector, or one that reads short or not at all would show bytes
                // of the sector before it.
                std::fill(sector.begin(), sector.end(), 0);
                SectorGot got = sectors_.read(id, sector.data(), l_.sectorBytes);
                std::string fault = sectorFault(id, got, l_.sectorBytes);
                if (!fault.empty()) faults->push_back(fault);
                // The last sector is cut to the size: 1500 bytes in sectors of 1024 take 1024,
                // then 476. A faulty sector still takes its full place, so the data after it keeps
                // its offset.
                long long take = std::min<long long>(l_.sectorBytes, file.size - static_cast<long long>(out->size()));
                out->insert(out->end(), sector.begin(), sector.begin() + take);
            }
        }
        if (!broken.empty()) faults->push_back(broken);
    }

    // Set by list() from the first label entry found in the root that is not deleted; empty until
    // then.
    std::string label() override { return label_; }
    std::vector<std::string> warnings() override { return warnings_; }

    long long freeBytes() override {
        long long free = 0;
        // Cluster numbers start at 2, so the last is clusters() + 1.
        for (int c = 2; c < l_.clusters() + 2; ++c)
            if (entry(c) == 0) free += static_cast<long long>(l_.sectorsPerCluster) * l_.sectorBytes;
        return free;
    }

private:
    // Two entries share 3 bytes, so an entry starts at byte cluster * 1.5, rounded down. With 03
    // 40 00 at bytes 3 to 5, cluster 2 reads the pair 0x4003 and keeps the low 12 bits, 0x003;
    // cluster 3 reads 0x0040 from byte 4 and keeps the high 12, 0x004.
    int entry(int cluster) const {
        std::size_t at = static_cast<std::size_t>(cluster) * 3 / 2;
        // Past the table an entry counts as bad: 0xFF7 is above the highest cluster number a
        // layout may have, so a chain that gets here ends with a fault and freeBytes() does not
        // count it.
        if (at + 1 >= fat_.size()) return 0xFF7;
        int pair = fat_[at] | (fat_[at + 1] << 8);
        return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
    }
    // Cluster 2 is the first of the data area. The number has to pass isCluster() first, or the
    // sector may lie before the data or beyond the disk.
    int clusterSector(int cluster) const { return l_.dataSector() + (cluster - 2) * l_.sectorsPerCluster; }
    // Guards both the disk addresses and the vectors indexed by cluster number, which have
    // clusters() + 2 places.
    bool isCluster(int c) const { return c >= 2 && c < l_.clusters() + 2; }

    // The clusters of a chain from first, as many as size needs (all of
    // it where size < 0, for a folder); why it breaks, or "".
    std::string chainOf(int first, long long size, std::vector<int>* chain) const {
        chain->clear();
        long long clusterBytes = static_cast<long long>(l_.sectorsPerCluster) * l_.sectorBytes;
        // Rounded up: 1025 bytes in clusters of 1024 need 2. For a folder the bound is the number
        // of clusters on the disk, more than which no chain without a loop can have.
        long long need = size < 0 ? l_.clusters() : (size + clusterBytes - 1) / clusterBytes;
        // An empty file needs no cluster. Its first cluster is normally 0; a valid one is accepted
        // as well and left out of the chain, while other values are reported.
        if (need == 0) return first == 0 || isCluster(first) ? "" : "first cluster " + std::to_string(first) + " is none";
        std::vector<bool> seen(static_cast<std::size_t>(l_.clusters()) + 2, false);
        char words[96];
        for (int c = first;;) {
            // Has to come before the look into seen, which c indexes. Bad-cluster marks and the
            // reserved value 1 end here too, as they are taken as the next cluster.
            if (!isCluster(c)) {
                std::snprintf(words, sizeof words, "chain reaches cluster 0x%03x, none of the disk's", c);
                return words;
            }
            if (seen[static_cast<std::size_t>(c)]) {
                std::snprintf(words, sizeof words, "chain loops at cluster 0x%03x", c);
                return words;
            }
            seen[static_cast<std::size_t>(c)] = true;
            chain->push_back(c);
            // Stops once the size is covered, without looking at the next link, so a chain longer
            // than its file is no fault.
            if (static_cast<long long>(chain->size()) == need) return "";
            int next = entry(c);
            // An end mark is the proper end of a folder, which has no size to compare with. For a
            // file it comes too early, since the return above was not taken.
            if (next >= 0xFF8) {
                if (size < 0) return "";
                std::snprintf(words, sizeof words, "chain ends after %d of %lld clusters", static_cast<int>(chain->size()), need);
                return words;
            }
            // The number given is that of the cluster whose own entry is 0, not of the one it
            // leads to.
            if (next == 0) {
                std::snprintf(words, sizeof words, "chain reaches free cluster 0x%03x", c);
                return words;
            }
            c = next;
        }
    }

    // The sectors of a folder: the root's, or its cluster chain's.
    std::vector<int> folderSectors(int first, std::string* broken) const {
        std::vector<int> out;
        // The root is a fixed run of sectors between the FATs and the data, outside the cluster
        // chains, so it cannot be broken and the string stays untouched.
        if (first < 0) {
            for (int s = 0; s < l_.rootSectors(); ++s) out.push_back(l_.rootSector() + s);
            return out;
        }
        std::vector<int> chain;
        *broken = chainOf(first, -1, &chain);
        // After a break the clusters found so far are still used, so part of a damaged folder can
        // be listed.
        for (int c : chain)
            for (int s = 0; s < l_.sectorsPerCluster; ++s) out.push_back(clusterSector(c) + s);
        return out;
    }

    // The name as one string, with padding dropped from the end of each part and a dot just where
    // there is an extension. Bytes are passed on as they are on the disk, with no change of
    // character set.
    std::string nameOf(const std::uint8_t* e) const {
        auto trimmed = [](const std::uint8_t* p, int n) {
            std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
            return s;
        };
        std::string name = trimmed(e, 8);
        if (!name.empty() && static_cast<std::uint8_t>(name[0]) == 0x05) name[0] = static_cast<char>(kDeleted);
        // The further 10 bytes count just when the first 8 are full after trimming; a shorter name
        // has ended already.
        if (human68k_ && name.size() == 8) name += trimmed(e + kNameMoreOffset, kNameMoreLength);
        std::string extension = trimmed(e + kExtensionOffset, 3);
        return extension.empty() ? name : name + "." + extension;
    }

    // Packed fields: the date holds 7 bits of years from 1980, 4 of month and 5 of day; the time 5
    // bits of hours, 6 of minutes and 5 of seconds in steps of two. A time of 0x6005 is 12:00:10.
    // Values out of range are printed as they stand, and a date of 0 gives "".
    static std::string dateOf(const std::uint8_t* e) {
        int date = d88::readLe16(e + kDateOffset), time = d88::readLe16(e + kTimeOffset);
        if (date == 0) return "";
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                      time >> 11, (time >> 5) & 63, (time & 31) * 2);
        return text;
    }

    // The sectors of the file's chain that were read with a fault, as
    // their records say: nothing of their data is read.
    void markFaults(FileEntry* f) {
        std::vector<int> chain;
        std::string broken = chainOf(static_cast<int>(f->first), f->size, &chain);
        long long left = f->size;
        // Counts down the size by whole sectors, so those of the last cluster that lie past the
        // file's end are not tested and cannot mark it damaged.
        for (int c : chain)
            for (int s = 0; s < l_.sectorsPerCluster && left > 0; ++s, left -= l_.sectorBytes) {
                d88::SectorId id = l_.idOf(clusterSector(c) + s);
                std::string fault = sectorFault(id, sectors_.read(id, nullptr, 0), l_.sectorBytes);
                // At most four sector faults are kept for a file, but later ones still set the
                // state.
                if (!fault.empty() && f->faults.size() < 4) f->faults.push_back(fault);
                if (!fault.empty()) f->state = FileState::kDamaged;
            }
        // Comes last so that a broken chain overrides mere damage. Its reason is added even when
        // four faults are there.
        if (!broken.empty()) {
            f->faults.push_back(broken);
            f->state = FileState::kBroken;
        }
    }

    // The folder's entries into out; gives the folders in it, in order.
    std::vector<Folder> walkFolder(const Folder& folder, bool deleted, std::vector<bool>& seen, std::vector<FileEntry>* out) {
        int first = folder.cluster;
        const std::string& prefix = folder.path;
        std::string broken;
        std::vector<int> sectorList = folderSectors(first, &broken);
        std::vector<std::uint8_t> sector(static_cast<std::size_t>(l_.sectorBytes));
        std::vector<Folder> subfolders;
        // Needed beyond the inner loop: the end mark closes the whole folder, so the sectors after
        // it, which may hold old bytes, must not be read as entries.
        bool ended = false;
        for (int s : sectorList) {
            if (ended) break;
            std::fill(sector.begin(), sector.end(), 0);
            d88::SectorId id = l_.idOf(s);
            SectorGot got = sectors_.read(id, sector.data(), l_.sectorBytes);
            std::string fault = sectorFault(id, got, l_.sectorBytes);
            if (!fault.empty() && warnings_.size() < kMaxWarnings) {
                // The path carries its closing slash, which is dropped for the message.
                std::string folder = prefix.empty() ? "the root folder" : "folder " + prefix.substr(0, prefix.size() - 1);
                warnings_.push_back(folder + ": " + fault + (got.found ? ": its entries there read as they are" : ": its entries there are not listed"));
            }
            // A missing sector costs its own entries; the walk goes on with the next one.
            if (!got.found) continue;
            for (int at = 0; at + kEntrySize <= l_.sectorBytes; at += kEntrySize) {
                const std::uint8_t* e = sector.data() + at;
                if (e[0] == 0x00) {
                    ended = true;
                    break;
                }
                int attributes = e[kAttributesOffset];
                // Must precede the label test: a long-name piece has the label bit set too, and in
                // the root it would be taken for the disk's label.
                if (attributes == kLongName) continue;
                // Label entries are left out of the list in the root, deleted ones included, but
                // just the first live one gives the label.
                if ((attributes & kVolumeLabel) != 0 && first < 0) {
                    if (e[0] != kDeleted && label_.empty()) label_ = labelOf(e);
                    continue;
                }
                // The entries for the folder itself and its parent would lead back to folders
                // already read, and show as loops.
                if (e[0] == '.') continue;
                bool gone = e[0] == kDeleted;
                if (gone && !deleted) continue;
                FileEntry f;
                f.path = prefix + nameOf(e);
                // The first character was lost to the deletion mark. There is one to replace,
                // since 0xE5 is not trimmed and so the name is not empty.
                if (gone) f.path[prefix.size()] = '?';
                f.kind = (attributes & kFolder) != 0 ? FileKind::kDirectory : FileKind::kFile;
                // Through an unsigned value, so that a size of 2 GB or more does not turn
                // negative, which chainOf() takes to mean a folder.
                f.size = f.kind == FileKind::kDirectory ? 0 : static_cast<long long>(static_cast<std::uint32_t>(d88::readLe32(e + kSizeOffset)));
                f.first = d88::readLe16(e + kClusterOffset);
                f.date = dateOf(e);
                if ((attributes & kReadOnly) != 0) f.attributes.push_back("read-only");
                if ((attributes & kHidden) != 0) f.attributes.push_back("hidden");
                if ((attributes & kSystem) != 0) f.attributes.push_back("system");
                if ((attributes & kArchive) != 0) f.attributes.push_back("archive");
                // The chain of a deleted file is not checked: its clusters may be free or in
                // another file's use, and a fault would replace the deleted state.
                if (gone) {
                    f.state = FileState::kDeleted;
                } else if (f.kind == FileKind::kFile) {
                    markFaults(&f);
                }
                bool descend = !gone && f.kind == FileKind::kDirectory;
                if (descend) {
                    int c = static_cast<int>(f.first);
                    // isCluster() first, as c indexes seen. A folder claiming cluster 0 fails here
                    // as well.
                    if (!isCluster(c) || seen[static_cast<std::size_t>(c)]) {
                        f.state = FileState::kBroken;
                        f.faults.push_back(isCluster(c) ? "a folder read before: its loop is broken here"
                                                        : "first cluster " + std::to_string(c) + " is none");
                    } else {
                        // Marked when found, not when read, so a second entry for the same folder
                        // is caught even while the first still waits on the stack.
                        seen[static_cast<std::size_t>(c)] = true;
                        subfolders.push_back(Folder{c, f.path + "/"});
                    }
                }
                out->push_back(std::move(f));
            }
        }
        if (!broken.empty() && first >= 0 && !out->empty()) out->back().faults.push_back(broken);
        return subfolders;
    }

    // A label uses the name and extension fields as one run of 11 bytes, with no dot.
    static std::string labelOf(const std::uint8_t* e) {
        std::string s(reinterpret_cast<const char*>(e), 11);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        return s;
    }

    SectorReader sectors_;
    // A copy, so the volume does not depend on the caller's Layout.
    Layout l_;
    bool human68k_;
    std::vector<std::uint8_t> fat_;
    std::string label_;
    std::vector<std::string> warnings_;
};

std::string layoutWords(const Layout& l) {
    char words[160];
    std::snprintf(words, sizeof words,
                  "%d sectors of %d bytes, %d a track, %d head%s, %d FAT%s of %d sectors, %d root entries, %d sector%s a cluster",
                  l.totalSectors, l.sectorBytes, l.sectorsPerTrack, l.heads, l.heads == 1 ? "" : "s", l.fats,
                  l.fats == 1 ? "" : "s", l.sectorsPerFat, l.rootEntries, l.sectorsPerCluster, l.sectorsPerCluster == 1 ? "" : "s");
    return words;
}

// Behind both families: human68k says which one is asked for. On failure it returns null with the
// reason in d; on success d also says how sure the match is.
std::unique_ptr<Volume> openFat(d88::Disk& disk, Detection* d, bool human68k) {
    *d = Detection{};
    SectorReader sectors(disk);
    // The boot sector: C 0 H 0 R 1, of whatever size track 0 has.
    const std::vector<d88::DiskRecord>& track0 = sectors.records(0, 0);
    // Taken from the records of the track rather than by a fixed ID, since the size code of the
    // sector is not known yet. If several match, the last is used.
    const d88::DiskRecord* bootRecord = nullptr;
    for (const d88::DiskRecord& r : track0)
        if (r.id.c == 0 && r.id.h == 0 && r.id.r == 1) bootRecord = &r;
    if (bootRecord == nullptr) {
        d->why = "no boot sector (C 00 H 00 R 01)";
        return nullptr;
    }
    // Filled with zeros so that fields a short boot sector does not reach fail the parameter
    // checks: 0 sectors a cluster is no power of two.
    std::vector<std::uint8_t> boot(2048, 0);
    sectors.read(bootRecord->id, boot.data(), static_cast<int>(boot.size()));
    // The maker alone parts the two families, so one disk is not claimed by both.
    bool x68 = std::memcmp(boot.data() + kMakerOffset, kHuman68kMaker, 8) == 0;
    if (x68 != human68k) {
        d->why = human68k ? "its boot sector is no X68000's" : "its boot sector is an X68000's: Human68k";
        // FAT12 says why a disk that is no X68000's is none of its own.
        d->foreign = human68k;
        return nullptr;
    }
    Layout layout{};
    std::string how;
    if (parameterLayout(boot.data(), &layout)) {
        how = "parameter block: " + layoutWords(layout);
    } else {
        // The fallback wants the sector count of track 0, the record's length and its size code
        // all to agree. Eight sectors of 1024 bytes give the first row, eight of 512 the second;
        // no two rows share both numbers.
        int count = static_cast<int>(track0.size());
        const KnownLayout* known = nullptr;
        for (const KnownLayout& k : kKnownLayouts)
            if (k.sectorsPerTrack == count && k.sectorBytes == bootRecord->length && sizeCodeOf(k.sectorBytes) == bootRecord->id.n)
                known = &k;
        if (known == nullptr) {
            d->why = "no sound parameter block, and track 0 is no known FAT12 layout's";
            return nullptr;
        }
        layout = known->layout;
        how = std::string("no sound parameter block: ") + known->name;
    }
    auto volume = std::make_unique<FatVolume>(disk, layout, human68k);
    if (!volume->readFat()) {
        d->why = how + "; no FAT sector reads";
        return nullptr;
    }
    // A FAT starts with the media descriptor and 0xFF 0xFF.
    char start[48];
    // Safe to index: an accepted layout has at least one FAT sector, and readFat() has sized the
    // table.
    std::snprintf(start, sizeof start, "FAT starts %02X %02X %02X", volume->fatByte(0), volume->fatByte(1), volume->fatByte(2));
    bool media = volume->fatByte(0) >= 0xF0 && volume->fatByte(1) == 0xFF && volume->fatByte(2) == 0xFF;
    if (!media) {
        d->why = how + "; " + start + ", no media descriptor";
        return nullptr;
    }
    // The first FAT byte repeats the media descriptor. If it differs from the layout's, the disk
    // is still opened but ranks lower when findFileSystem() compares families.
    d->sure = volume->fatByte(0) == layout.media ? Sureness::kSure : Sureness::kLikely;
    d->why = how + "; " + start;
    return volume;
}

// The variant is left unnamed because neither family has any; their rows hold null there.
std::unique_ptr<Volume> openFat12(d88::Disk& disk, const std::string&, Detection* d) { return openFat(disk, d, false); }
std::unique_ptr<Volume> openHuman68k(d88::Disk& disk, const std::string&, Detection* d) { return openFat(disk, d, true); }

}  // namespace

// The first field is the name that fileSystemNamed() matches.
extern const FileSystem kFat12{"fat12", nullptr, openFat12};
extern const FileSystem kHuman68k{"human68k", nullptr, openHuman68k};

}  // namespace d88fs
