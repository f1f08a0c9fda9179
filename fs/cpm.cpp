// CP/M 2.2: after the boot tracks, a directory of 32-byte extents, then
// the blocks they name, in each machine's geometry:
//
//   linear track t = C x heads + H; its sectors in the order of their R
//   (from 1, 0 or 0x15 as the disk numbers them); block b is the bytes
//   from b x block size on, counted from the first track after the boot
//   tracks; the directory is blocks 0, 1, ... (entries x 32 bytes).
//
//   extent, 32 bytes:
//     0x00  user 0-15 (0xE5: unused)
//     0x01  name, 8, and extension, 3: 7-bit characters, the high bits
//           of the extension's bytes read-only, system, archive
//     0x0C  EX: the extent's number, low 5 bits   0x0D  S1
//     0x0E  S2: the extent's number / 32          0x0F  RC: records (of
//           128 bytes) in the extent's last 16 KB
//     0x10  16 block numbers of a byte, or 8 of two (little-endian)
//           where the disk has more than 255 blocks
//
// A file is the extents of one user and name; its size is (the last
// extent's number x 128 + its RC) records of 128 bytes.
#include <d88/file_systems.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "sectors.h"

namespace d88fs {

namespace {

constexpr int kEntrySize = 32;
constexpr int kNameOffset = 1;
constexpr int kExtensionOffset = 9;
constexpr int kExOffset = 12;
constexpr int kS2Offset = 14;
constexpr int kRcOffset = 15;
constexpr int kBlocksOffset = 16;
static_assert(kNameOffset + 8 == kExtensionOffset && kExtensionOffset + 3 == kExOffset && kExOffset + 2 == kS2Offset &&
                  kS2Offset + 1 == kRcOffset && kRcOffset + 1 == kBlocksOffset && kBlocksOffset + 16 == kEntrySize,
              "an extent's fields fill its 32 bytes");
constexpr std::uint8_t kUnused = 0xE5;

// An entry no file uses: its user byte 0xE5, or all of it 0xFF as some
// disk writers leave a directory.
bool unusedEntry(const std::uint8_t* x) {
    return x[0] == kUnused || std::all_of(x, x + kEntrySize, [](std::uint8_t b) { return b == 0xFF; });
}
constexpr int kRecordBytes = 128;
constexpr int kMaxUser = 15;

// The machines: the first five as their manuals lay the disk out; the
// MZ-3500 and SMC-777, and the PC-8001's second layout, as disks written
// for them show it (the directory's track, and where the block its first
// file names lies). A machine of two layouts has two rows of one name:
// the one whose directory reads better is taken.
struct Machine {
    const char* name;
    int heads, tracks, sectors, sectorBytes;  // tracks: linear, both heads
    int bootTracks, blockBytes, entries;
    int dataBytes() const { return (tracks - bootTracks) * sectors * sectorBytes; }
    int blocks() const { return dataBytes() / blockBytes; }
    bool wideBlocks() const { return blocks() > 255; }
    int directoryBlocks() const { return (entries * kEntrySize + blockBytes - 1) / blockBytes; }
};
const Machine kMachines[] = {
    {"pc8801", 2, 80, 16, 256, 4, 2048, 128},  {"pc8001", 1, 40, 16, 256, 2, 2048, 128},
    {"pc8001", 1, 40, 16, 256, 2, 1024, 64},
    {"x1", 2, 80, 16, 256, 4, 2048, 64},       {"qc10", 2, 80, 10, 512, 4, 2048, 64},
    {"mz2500", 2, 160, 16, 256, 2, 2048, 128}, {"mz3500", 1, 40, 32, 256, 3, 2048, 128},
    {"smc777", 2, 140, 16, 256, 4, 4096, 256},
};
const char* const kVariants[] = {"pc8801", "pc8001", "x1", "qc10", "mz2500", "mz3500", "smc777", nullptr};

class CpmVolume final : public Volume {
public:
    CpmVolume(d88::Disk& disk, const Machine& m) : sectors_(disk), m_(m) {}

    // The sector of the data area that holds byte at, as the disk's
    // records number it: the n-th of its track in R order.
    bool idOf(long long at, d88::SectorId* id) {
        long long sector = at / m_.sectorBytes;
        long long track = m_.bootTracks + sector / m_.sectors;
        int index = static_cast<int>(sector % m_.sectors);
        int c = static_cast<int>(track / m_.heads), h = static_cast<int>(track % m_.heads);
        if (track >= m_.tracks) return false;
        // The track's IDs in R order, kept while its sectors are taken.
        std::vector<d88::SectorId>& order = order_;
        if (track != orderTrack_) {
            order.clear();
            for (const d88::DiskRecord& r : sectors_.records(c, h))
                if (r.id.c == c && r.id.h == h && r.id.n == sizeCodeOf(m_.sectorBytes)) order.push_back(r.id);
            std::sort(order.begin(), order.end(), [](const d88::SectorId& a, const d88::SectorId& b) { return a.r < b.r; });
            order.erase(std::unique(order.begin(), order.end(),
                                    [](const d88::SectorId& a, const d88::SectorId& b) { return a.r == b.r; }),
                        order.end());
            orderTrack_ = track;
        }
        if (index >= static_cast<int>(order.size())) {
            // Not on the disk: the place it would have.
            *id = d88::SectorId{c, h, index + 1, sizeCodeOf(m_.sectorBytes)};
            return false;
        }
        *id = order[static_cast<std::size_t>(index)];
        return true;
    }

    // Reads the directory; false where a sector of it is missing.
    bool readDirectory() {
        warnings_.clear();
        directory_.assign(static_cast<std::size_t>(m_.entries) * kEntrySize, kUnused);
        bool whole = true;
        std::vector<std::uint8_t> sector(static_cast<std::size_t>(m_.sectorBytes));
        for (long long at = 0; at < static_cast<long long>(directory_.size()); at += m_.sectorBytes) {
            d88::SectorId id{};
            if (!idOf(at, &id)) return false;
            SectorGot got = sectors_.read(id, sector.data(), m_.sectorBytes);
            if (!got.found || got.bytes < m_.sectorBytes) whole = false;
            std::string fault = sectorFault(id, got, m_.sectorBytes);
            if (!fault.empty()) warnings_.push_back("the directory: " + fault + ": its entries there read as they are");
            std::memcpy(directory_.data() + at, sector.data(),
                        static_cast<std::size_t>(std::min<long long>(m_.sectorBytes, static_cast<long long>(directory_.size()) - at)));
        }
        return whole;
    }

    // How the directory reads: entries in use that parse, those that do
    // not, and those marked unused as CP/M marks them.
    void score(int* good, int* bad, int* marked) const {
        *good = *bad = *marked = 0;
        for (int e = 0; e < m_.entries; ++e) {
            const std::uint8_t* x = directory_.data() + e * kEntrySize;
            if (x[0] == kUnused) ++*marked;
            if (unusedEntry(x)) continue;
            if (parses(x)) ++*good;
            else ++*bad;
        }
    }

    std::vector<FileEntry> list(bool deleted) override {
        std::vector<FileEntry> out;
        struct File {
            int user;
            std::string name;
            std::vector<int> extents;  // entry indexes
            bool deleted;
        };
        std::vector<File> files;
        for (int e = 0; e < m_.entries; ++e) {
            const std::uint8_t* x = directory_.data() + e * kEntrySize;
            bool gone = unusedEntry(x);
            if (gone && (!deleted || x[0] != kUnused || !parses(x, true))) continue;
            if (!gone && !parses(x)) continue;
            int user = gone ? -1 : x[0];
            std::string name = nameOf(x);
            auto same = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.user == user && f.name == name; });
            if (same == files.end()) files.push_back(File{user, name, {e}, gone});
            else same->extents.push_back(e);
        }
        std::vector<int> users;
        for (const File& f : files)
            if (f.user > 0 && std::find(users.begin(), users.end(), f.user) == users.end()) users.push_back(f.user);
        std::sort(users.begin(), users.end());
        for (int user : users) {
            FileEntry folder;
            folder.path = "user" + std::to_string(user);
            folder.kind = FileKind::kDirectory;
            out.push_back(folder);
        }
        for (File& f : files) {
            std::sort(f.extents.begin(), f.extents.end(), [this](int a, int b) { return extentNumber(a) < extentNumber(b); });
            FileEntry entry;
            entry.path = (f.user > 0 ? "user" + std::to_string(f.user) + "/" : "") + f.name;
            const std::uint8_t* last = directory_.data() + f.extents.back() * kEntrySize;
            entry.size = (static_cast<long long>(extentNumber(f.extents.back())) * 128 + std::min<int>(last[kRcOffset], 128)) *
                         kRecordBytes;
            const std::uint8_t* first = directory_.data() + f.extents.front() * kEntrySize;
            if ((first[kExtensionOffset] & 0x80) != 0) entry.attributes.push_back("read-only");
            if ((first[kExtensionOffset + 1] & 0x80) != 0) entry.attributes.push_back("system");
            if ((first[kExtensionOffset + 2] & 0x80) != 0) entry.attributes.push_back("archive");
            entry.first = f.extents.front();
            if (f.deleted) {
                entry.state = FileState::kDeleted;
            } else {
                std::vector<int> blocks;
                std::string broken = blocksOf(f.extents, entry.size, &blocks);
                markFaults(blocks, entry.size, &entry);
                if (!broken.empty()) {
                    entry.faults.push_back(broken);
                    entry.state = FileState::kBroken;
                }
            }
            extents_[entry.path] = f.extents;
            out.push_back(std::move(entry));
        }
        return out;
    }

    void read(const FileEntry& file, std::vector<std::uint8_t>* out, std::vector<std::string>* faults) override {
        out->clear();
        auto found = extents_.find(file.path);
        if (file.kind == FileKind::kDirectory || file.state == FileState::kDeleted || found == extents_.end()) return;
        std::vector<int> blocks;
        std::string broken = blocksOf(found->second, file.size, &blocks);
        std::vector<std::uint8_t> sector(static_cast<std::size_t>(m_.sectorBytes));
        for (int block : blocks)
            for (int at = 0; at < m_.blockBytes && static_cast<long long>(out->size()) < file.size; at += m_.sectorBytes) {
                d88::SectorId id{};
                std::fill(sector.begin(), sector.end(), 0);
                bool placed = idOf(static_cast<long long>(block) * m_.blockBytes + at, &id);
                SectorGot got = placed ? sectors_.read(id, sector.data(), m_.sectorBytes) : SectorGot{false, 0, 0, 0, 0};
                std::string fault = sectorFault(id, got, m_.sectorBytes);
                if (!fault.empty()) faults->push_back(fault);
                long long take = std::min<long long>(m_.sectorBytes, file.size - static_cast<long long>(out->size()));
                out->insert(out->end(), sector.begin(), sector.begin() + take);
            }
        if (!broken.empty()) faults->push_back(broken);
    }

    std::vector<std::string> warnings() override { return warnings_; }

    long long freeBytes() override {
        std::vector<bool> used(static_cast<std::size_t>(m_.blocks()), false);
        for (int b = 0; b < m_.directoryBlocks() && b < m_.blocks(); ++b) used[static_cast<std::size_t>(b)] = true;
        for (int e = 0; e < m_.entries; ++e) {
            const std::uint8_t* x = directory_.data() + e * kEntrySize;
            if (unusedEntry(x) || !parses(x)) continue;
            for (int k = 0; k < blockSlots(); ++k) {
                int b = blockAt(x, k);
                if (b > 0 && b < m_.blocks()) used[static_cast<std::size_t>(b)] = true;
            }
        }
        return static_cast<long long>(std::count(used.begin(), used.end(), false)) * m_.blockBytes;
    }

private:
    int blockSlots() const { return m_.wideBlocks() ? 8 : 16; }
    int blockAt(const std::uint8_t* x, int k) const {
        return m_.wideBlocks() ? x[kBlocksOffset + 2 * k] | (x[kBlocksOffset + 2 * k + 1] << 8) : x[kBlocksOffset + k];
    }
    int extentNumber(int entry) const {
        const std::uint8_t* x = directory_.data() + entry * kEntrySize;
        return (x[kS2Offset] & 0x3F) * 32 + (x[kExOffset] & 0x1F);
    }

    // An entry in use whose user, name, counts and blocks are a CP/M
    // extent's (a deleted one's user byte aside).
    bool parses(const std::uint8_t* x, bool anyUser = false) const {
        if (!anyUser && x[0] > kMaxUser) return false;
        for (int i = kNameOffset; i < kExOffset; ++i) {
            int c = x[i] & 0x7F;
            if (c < 0x20 || c == 0x7F) return false;
        }
        if ((x[kNameOffset] & 0x7F) == ' ' || x[kExOffset] > 0x1F || x[kRcOffset] > 0x80) return false;
        for (int k = 0; k < blockSlots(); ++k) {
            int b = blockAt(x, k);
            if (b != 0 && (b < m_.directoryBlocks() || b >= m_.blocks())) return false;
        }
        return true;
    }

    static std::string nameOf(const std::uint8_t* x) {
        std::string name, extension;
        for (int i = 0; i < 8; ++i) name += static_cast<char>(x[kNameOffset + i] & 0x7F);
        for (int i = 0; i < 3; ++i) extension += static_cast<char>(x[kExtensionOffset + i] & 0x7F);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!extension.empty() && extension.back() == ' ') extension.pop_back();
        return extension.empty() ? name : name + "." + extension;
    }

    // The blocks of a file's extents, in order, as many as its size
    // needs; why they break, or "".
    std::string blocksOf(const std::vector<int>& extents, long long size, std::vector<int>* blocks) const {
        blocks->clear();
        long long need = (size + m_.blockBytes - 1) / m_.blockBytes;
        // Each entry holds its share of blocks: extents before the last are full.
        int perEntry = blockSlots();
        int expected = 0;
        char words[96];
        for (int e : extents) {
            const std::uint8_t* x = directory_.data() + e * kEntrySize;
            int number = extentNumber(e);
            int logicalPerEntry = perEntry * m_.blockBytes / 16384;
            if (logicalPerEntry > 0 && number / logicalPerEntry != expected) {
                std::snprintf(words, sizeof words, "extent %d missing", expected * logicalPerEntry);
                return words;
            }
            ++expected;
            for (int k = 0; k < perEntry && static_cast<long long>(blocks->size()) < need; ++k) {
                int b = blockAt(x, k);
                if (b == 0) {
                    std::snprintf(words, sizeof words, "its extents name %d of %lld blocks", static_cast<int>(blocks->size()), need);
                    return words;
                }
                blocks->push_back(b);
            }
        }
        if (static_cast<long long>(blocks->size()) < need) {
            std::snprintf(words, sizeof words, "its extents name %d of %lld blocks", static_cast<int>(blocks->size()), need);
            return words;
        }
        return "";
    }

    void markFaults(const std::vector<int>& blocks, long long size, FileEntry* f) {
        long long left = size;
        for (int block : blocks)
            for (int at = 0; at < m_.blockBytes && left > 0; at += m_.sectorBytes, left -= m_.sectorBytes) {
                d88::SectorId id{};
                bool placed = idOf(static_cast<long long>(block) * m_.blockBytes + at, &id);
                SectorGot got = placed ? sectors_.read(id, nullptr, 0) : SectorGot{false, 0, 0, 0, 0};
                std::string fault = sectorFault(id, got, m_.sectorBytes);
                if (fault.empty()) continue;
                if (f->faults.size() < 4) f->faults.push_back(fault);
                f->state = FileState::kDamaged;
            }
    }

    SectorReader sectors_;
    Machine m_;
    std::vector<std::uint8_t> directory_;
    std::map<std::string, std::vector<int>> extents_;  // of each file listed, by its path
    std::vector<std::string> warnings_;
    long long orderTrack_ = -1;  // the linear track order_ is of
    std::vector<d88::SectorId> order_;
};

// A machine fits where its boot and directory tracks are there, each of
// its sectors of its size.
bool tracksFit(d88::Disk& disk, const Machine& m) {
    SectorReader sectors(disk);
    int lastTrack = m.bootTracks + (m.directoryBlocks() * m.blockBytes / m.sectorBytes + m.sectors - 1) / m.sectors;
    for (int t = 0; t < lastTrack && t < m.tracks; ++t) {
        int c = t / m.heads, h = t % m.heads, count = 0;
        for (const d88::DiskRecord& r : sectors.records(c, h))
            if (r.id.n == sizeCodeOf(m.sectorBytes) && r.length == m.sectorBytes) ++count;
        if (count != m.sectors) return false;
    }
    return true;
}

// The linear tracks, in the machine's heads, up to the last that holds a
// sector of its size: the disk's own length, to tell machines apart whose
// directories read alike.
int tracksOfDisk(d88::Disk& disk, const Machine& m) {
    SectorReader sectors(disk);
    int last = 0;
    for (int c = 0; c < d88::kTrackCount; ++c)
        for (int h = 0; h < m.heads; ++h)
            for (const d88::DiskRecord& r : sectors.records(c, h))
                if (r.id.n == sizeCodeOf(m.sectorBytes)) {
                    last = c * m.heads + h + 1;
                    break;
                }
    return last;
}

// Why machines were not taken, each reason once with the machines it
// rules out: "pc8801, x1: no entry of its directory is a CP/M one".
class Refusals {
public:
    void add(const std::string& machine, const std::string& reason) {
        auto same = std::find_if(reasons_.begin(), reasons_.end(), [&](const Reason& r) { return r.words == reason; });
        if (same == reasons_.end()) reasons_.push_back(Reason{reason, {machine}});
        else if (std::find(same->machines.begin(), same->machines.end(), machine) == same->machines.end())
            same->machines.push_back(machine);
    }
    bool empty() const { return reasons_.empty(); }
    std::string words() const {
        std::string out;
        for (const Reason& r : reasons_) {
            if (!out.empty()) out += "; ";
            for (std::size_t i = 0; i < r.machines.size(); ++i) out += (i > 0 ? ", " : "") + r.machines[i];
            out += ": " + r.words;
        }
        return out;
    }

private:
    struct Reason {
        std::string words;
        std::vector<std::string> machines;
    };
    std::vector<Reason> reasons_;
};

std::unique_ptr<Volume> openCpm(d88::Disk& disk, const std::string& variant, Detection* d) {
    *d = Detection{};
    std::unique_ptr<CpmVolume> best;
    const Machine* bestMachine = nullptr;
    int bestGood = -1, bestBad = 0, bestMisfit = -1;  // misfit: -1 until a tie needs it
    bool fits = false;  // some machine's tracks are there
    Refusals tried;
    for (const Machine& m : kMachines) {
        if (!variant.empty() && variant != m.name) continue;
        if (!tracksFit(disk, m)) {
            if (!variant.empty()) tried.add(m.name, "its boot and directory tracks are not there");
            continue;
        }
        fits = true;
        auto volume = std::make_unique<CpmVolume>(disk, m);
        if (!volume->readDirectory()) {
            tried.add(m.name, "a directory sector is missing");
            continue;
        }
        int good = 0, bad = 0, marked = 0;
        volume->score(&good, &bad, &marked);
        // No extent, and not every entry marked unused as CP/M formats a
        // directory: another system's bytes, not an empty directory.
        if (good == 0 && marked < m.entries) {
            tried.add(m.name, "no entry of its directory is a CP/M one");
            continue;
        }
        // A few entries that are no extents (a disk that uses less of its
        // directory than the machine has, the rest left as it was) do not
        // rule the machine out; more do.
        if (bad > m.entries / 16 || (bad > 0 && good == 0)) {
            char words[96];
            std::snprintf(words, sizeof words, "%d of its %d directory entries are no CP/M extents", bad, m.entries);
            tried.add(m.name, words);
            continue;
        }
        // The one whose directory reads best: most entries that parse,
        // then fewest that do not, then the one the disk's length fits best
        // (the disk's length looked at only for such a tie: it walks every track).
        bool better = good > bestGood || (good == bestGood && bad < bestBad);
        int misfit = -1;
        if (!better && good == bestGood && bad == bestBad) {
            if (bestMisfit < 0) bestMisfit = std::abs(tracksOfDisk(disk, *bestMachine) - bestMachine->tracks);
            misfit = std::abs(tracksOfDisk(disk, m) - m.tracks);
            better = misfit < bestMisfit;
        }
        if (better) {
            bestGood = good;
            bestBad = bad;
            bestMisfit = misfit;
            best = std::move(volume);
            bestMachine = &m;
        }
    }
    if (best == nullptr) {
        d->why = tried.empty() ? "no machine's boot and directory tracks are there" : tried.words();
        // Said only where some machine's tracks are there, or it was named.
        d->foreign = variant.empty() && !fits;
        return nullptr;
    }
    char words[200];
    std::snprintf(words, sizeof words,
                  "%d boot tracks, blocks of %d bytes, %d directory entries (%d in use%s), %d cylinders x %d head%s, %d sectors of %d bytes",
                  bestMachine->bootTracks, bestMachine->blockBytes, bestMachine->entries, bestGood,
                  bestBad > 0 ? (", " + std::to_string(bestBad) + " no extents").c_str() : "", bestMachine->tracks / bestMachine->heads,
                  bestMachine->heads, bestMachine->heads == 1 ? "" : "s", bestMachine->sectors, bestMachine->sectorBytes);
    d->variant = bestMachine->name;
    d->why = words;
    // An empty directory reads as any machine's: only likely.
    d->sure = bestGood > 0 && bestBad == 0 ? Sureness::kSure : Sureness::kLikely;
    return best;
}

}  // namespace

extern const FileSystem kCpm{"cpm", kVariants, openCpm};

}  // namespace d88fs
