// The byte-FAT family's chains, sizes and reading.
#include "byte_fat.h"

#include <algorithm>
#include <cstdio>

namespace d88fs {

// With 2 heads, 16 sectors a track, 8 a cluster, firstTrack 0 and firstR 1, cluster 5 and k 3 give
// track 0 + 5 / 2 = 2, so C 1 H 0, and R 1 + 1 * 8 + 3 = 12.
d88::SectorId sectorOfCluster(const ByteFatLayout& l, int cluster, int k) {
    int track = l.firstTrack + cluster / l.perTrack();
    int r = l.firstR + (cluster % l.perTrack()) * l.clusterSectors + k;
    return d88::SectorId{track / l.heads, track % l.heads, r, sizeCodeOf(l.sectorBytes)};
}

// The inverse of the track step above: at 2 clusters a track and firstTrack 0, track 37 starts
// with cluster 74. A track before firstTrack gives a negative number.
int clusterOfTrack(const ByteFatLayout& l, int track) { return (track - l.firstTrack) * l.perTrack(); }

std::string nameOf(const std::uint8_t* name, int nameLength, const std::uint8_t* extension, int extensionLength) {
    auto trimmed = [](const std::uint8_t* p, int n) {
        std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    std::string base = trimmed(name, nameLength), ext = trimmed(extension, extensionLength);
    return ext.empty() ? base : base + "." + ext;
}

TableFaults tableFaults(const std::vector<std::uint8_t>& table, const ByteFatLayout& l, FatDecoder decode) {
    TableFaults faults;
    // Both bounds matter: bytes past the last cluster are not judged, and a table shorter than the
    // layout is read only as far as it goes.
    for (int c = 0; c < l.clusters && static_cast<std::size_t>(c) < table.size(); ++c) {
        std::uint8_t v = table[static_cast<std::size_t>(c)];
        if (decode(v, l).kind != FatCode::kOther) continue;
        // Each bad value is counted, but only the first is put into words.
        if (faults.count++ > 0) continue;
        char words[96];
        std::snprintf(words, sizeof words, "its table's cluster 0x%02x holds 0x%02x, no code", c, v);
        faults.first = words;
    }
    return faults;
}

// Only records of N 1 and 256 bytes are counted, and 16 are needed. The empty track at C 44 rules
// out disks with more cylinders, whose tracks may otherwise look the same.
bool isTwoD(d88::Disk& disk, SectorReader& sectors, int c, int h) {
    int count = 0;
    for (const d88::DiskRecord& r : sectors.records(c, h)) count += r.id.n == 1 && r.length == 256;
    return disk.trackMap().heads == 2 && count == 16 && sectors.records(44, 0).empty();
}

std::unique_ptr<ByteFatVolume> volumeOver(d88::Disk& disk, const ByteFatLayout& layout, FatDecoder decode,
                                          std::vector<std::uint8_t> table, Detection* d) {
    TableFaults bad = tableFaults(table, layout, decode);
    // tooMany allows a sixteenth of the clusters: with 160 clusters, 10 bad values make a volume
    // with a warning and 11 make none.
    if (bad.tooMany(layout)) {
        d->why = bad.words();
        return nullptr;
    }
    auto volume = std::make_unique<ByteFatVolume>(disk, layout, decode);
    if (bad.count > 0) volume->addWarning(bad.words());
    // The table is moved away here, so the check above has to come first.
    volume->setTable(std::move(table));
    return volume;
}

// The result says whether the sector was found, not whether it read well: a faulty one gives a
// warning and still returns true, so its entries are used.
bool ByteFatVolume::readDirectorySector(const d88::SectorId& at, std::uint8_t* sector) {
    SectorGot got = sectors_.read(at, sector, layout_.sectorBytes);
    std::string fault = sectorFault(at, got, layout_.sectorBytes);
    if (!fault.empty())
        addWarning("the directory: " + fault + (got.found ? ": its entries there read as they are" : ": its entries there are not listed"));
    return got.found;
}

// Follows the links from first. If cluster 5 links to 6 and 6 ends with 3 sectors, the chain is
// {5, 6} with lastSectors 3, which is 8 + 3 = 11 sectors at 8 a cluster. On a break it returns the
// clusters gathered so far and says why in broken.
Chain chainOf(const std::vector<std::uint8_t>& table, const ByteFatLayout& l, FatDecoder decode, int first) {
    Chain chain;
    char words[96];
    // This test and the one on each link keep c below l.clusters, which the indexing of seen
    // relies on.
    if (first < 0 || first >= l.clusters) {
        std::snprintf(words, sizeof words, "first cluster 0x%02x is none of the disk's", first);
        chain.broken = words;
        return chain;
    }
    std::vector<bool> seen(static_cast<std::size_t>(l.clusters), false);
    for (int c = first;;) {
        if (c < l.firstFileCluster) {
            std::snprintf(words, sizeof words, "chain reaches the system's cluster 0x%02x", c);
            break;
        }
        // A loop 5, 6, 5 stops here with {5, 6} kept; the repeated cluster is not added again.
        if (seen[static_cast<std::size_t>(c)]) {
            std::snprintf(words, sizeof words, "chain loops at cluster 0x%02x", c);
            break;
        }
        seen[static_cast<std::size_t>(c)] = true;
        // A cluster beyond the table's end has no value; -1 sends it down the kOther path without
        // calling the decoder.
        int value = static_cast<std::size_t>(c) < table.size() ? table[static_cast<std::size_t>(c)] : -1;
        FatCode code = value < 0 ? FatCode{FatCode::kOther, 0} : decode(value, l);
        if (code.kind == FatCode::kLink && code.value >= 0 && code.value < l.clusters) {
            chain.clusters.push_back(c);
            c = code.value;
            continue;
        }
        // An end code that claims 0 sectors, or more than a cluster has, is not accepted as an end
        // and is reported as a break below.
        if (code.kind == FatCode::kEnd && code.value >= 1 && code.value <= l.clusterSectors) {
            chain.clusters.push_back(c);
            chain.lastSectors = code.value;
            return chain;
        }
        // A cluster whose own value is wrong is still the file's; one the
        // table calls free or the system's is not read.
        if (code.kind != FatCode::kFree && code.kind != FatCode::kReserved) chain.clusters.push_back(c);
        switch (code.kind) {
            case FatCode::kLink:
                std::snprintf(words, sizeof words, "chain reaches cluster 0x%02x, none of the disk's", code.value);
                break;
            case FatCode::kEnd:
                std::snprintf(words, sizeof words, "end code 0x%02x at cluster 0x%02x says %d sectors of %d", value, c,
                              code.value, l.clusterSectors);
                break;
            case FatCode::kFree: std::snprintf(words, sizeof words, "chain reaches free cluster 0x%02x", c); break;
            case FatCode::kReserved: std::snprintf(words, sizeof words, "chain reaches the system's cluster 0x%02x", c); break;
            case FatCode::kOther:
                std::snprintf(words, sizeof words, "cluster 0x%02x holds 0x%02x, no link or end code", c, value < 0 ? 0 : value);
                break;
        }
        break;
    }
    // What was read before the break is still the file's, as far as it goes.
    chain.lastSectors = chain.clusters.empty() ? 0 : l.clusterSectors;
    chain.broken = words;
    return chain;
}

// Returns the mark's byte offset from the cluster's start. The two searches are cached apart,
// since a 0x00 may stand before the first 0x1A and give another answer.
int ByteFatVolume::endMarkIn(int cluster, bool nulToo) {
    std::vector<int>& marks = endMarks_[nulToo ? 1 : 0];
    if (marks.empty()) marks.assign(static_cast<std::size_t>(layout_.clusters), -2);
    int& mark = marks[static_cast<std::size_t>(cluster)];
    if (mark != -2) return mark;
    // Set before the search, so a cluster without a mark is remembered as -1 and not read again.
    mark = -1;
    std::vector<std::uint8_t> sector(static_cast<std::size_t>(layout_.sectorBytes));
    for (int k = 0; k < layout_.clusterSectors && mark < 0; ++k) {
        SectorGot got = sectors_.read(sectorOfCluster(layout_, cluster, k), sector.data(), layout_.sectorBytes);
        // A sector not there holds no mark: the file is not cut short by it.
        if (!got.found) continue;
        // Only the bytes really read are searched, so the buffer's leftovers from an earlier
        // sector cannot pass for a mark.
        for (int i = 0; i < got.bytes; ++i)
            if (sector[static_cast<std::size_t>(i)] == 0x1A || (nulToo && sector[static_cast<std::size_t>(i)] == 0x00)) {
                // Sector 2, byte 10 at 256 bytes a sector gives 522. A mark of 0 or more also ends
                // the outer loop.
                mark = k * layout_.sectorBytes + i;
                break;
            }
    }
    return mark;
}

long long ByteFatVolume::sizeOf(const ByteFatFile& file, const Chain& chain) {
    long long bytes = chain.sectors(layout_) * layout_.sectorBytes;
    // Returned as the directory has it, even beyond what the chain holds; list compares the two
    // and reports the difference.
    if (file.end == FileEnd::kSize) return file.size;
    if (file.end == FileEnd::kChain) return bytes;
    for (std::size_t i = 0; i < chain.clusters.size(); ++i) {
        int mark = endMarkIn(chain.clusters[i], file.end == FileEnd::kEndOrNul);
        // In the chain's second cluster, at 2048 bytes a cluster, a mark at 522 gives a size of
        // 2570; the mark itself is not counted.
        long long at = static_cast<long long>(i) * layout_.clusterBytes() + mark;
        // endMarkIn searches whole clusters, so a mark may lie behind the used sectors of the last
        // one; min keeps the size within the chain.
        if (mark >= 0) return std::min(at, bytes);
    }
    return bytes;
}

std::vector<FileEntry> ByteFatVolume::list(bool deleted) {
    std::vector<FileEntry> out;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const ByteFatFile& file = files_[i];
        if (file.entry.state == FileState::kDeleted && !deleted) continue;
        FileEntry entry = file.entry;
        // From here on first is the row in files_, not a cluster. read finds the file by it, so
        // entries listed before another setFiles no longer fit.
        entry.first = static_cast<long long>(i);
        // These go out without a walk of their chain, with size and state as the family gave them.
        if (entry.state == FileState::kDeleted || entry.kind == FileKind::kDirectory) {
            out.push_back(std::move(entry));
            continue;
        }
        Chain chain = chainOf(table_, layout_, decode_, file.first);
        entry.size = sizeOf(file, chain);
        long long held = chain.sectors(layout_) * layout_.sectorBytes;
        // The sectors it takes, as their records say.
        long long left = std::min(entry.size, held);
        // Only sectors that the size reaches are checked: 600 bytes at 256 a sector take three,
        // and a fault in the rest of the chain does not mark the file.
        for (std::size_t c = 0; c < chain.clusters.size() && left > 0; ++c)
            for (int k = 0; k < layout_.clusterSectors && left > 0; ++k, left -= layout_.sectorBytes) {
                d88::SectorId id = sectorOfCluster(layout_, chain.clusters[c], k);
                std::string fault = sectorFault(id, sectors_.read(id, nullptr, 0), layout_.sectorBytes);
                if (fault.empty()) continue;
                // Four faults at most are added here, but a later one still marks the file as
                // damaged.
                if (entry.faults.size() < 4) entry.faults.push_back(fault);
                entry.state = FileState::kDamaged;
            }
        std::string broken = chain.broken;
        if (broken.empty() && entry.size > held) {
            char words[96];
            std::snprintf(words, sizeof words, "its size says %lld bytes, its chain holds %lld", entry.size, held);
            broken = words;
        }
        if (!broken.empty()) {
            entry.faults.push_back(broken);
            // Set after the sector checks, so a broken chain takes precedence over damaged
            // sectors.
            entry.state = FileState::kBroken;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

void ByteFatVolume::readChain(const Chain& chain, long long limit, std::vector<std::uint8_t>* out,
                              std::vector<std::string>* faults) {
    std::vector<std::uint8_t> sector(static_cast<std::size_t>(layout_.sectorBytes));
    long long held = chain.sectors(layout_) * layout_.sectorBytes;
    // out's own size measures the progress against this limit, so out has to be empty on entry, as
    // read makes sure.
    limit = std::min(limit, held);
    for (std::size_t c = 0; c < chain.clusters.size(); ++c)
        for (int k = 0; k < layout_.clusterSectors && static_cast<long long>(out->size()) < limit; ++k) {
            d88::SectorId id = sectorOfCluster(layout_, chain.clusters[c], k);
            // Clears the previous sector's bytes. A sector that is missing or short then adds
            // zeros, and the data after it keeps its offset in the file.
            std::fill(sector.begin(), sector.end(), 0);
            SectorGot got = sectors_.read(id, sector.data(), layout_.sectorBytes);
            std::string fault = sectorFault(id, got, layout_.sectorBytes);
            if (!fault.empty()) faults->push_back(fault);
            // With a limit of 600 and 256-byte sectors, the pieces taken are 256, 256 and 88.
            long long take = std::min<long long>(layout_.sectorBytes, limit - static_cast<long long>(out->size()));
            out->insert(out->end(), sector.begin(), sector.begin() + take);
        }
}

void ByteFatVolume::read(const FileEntry& file, std::vector<std::uint8_t>* out, std::vector<std::string>* faults) {
    out->clear();
    if (file.first < 0 || file.first >= static_cast<long long>(files_.size())) return;
    const ByteFatFile& f = files_[static_cast<std::size_t>(file.first)];
    if (f.entry.state == FileState::kDeleted || f.entry.kind == FileKind::kDirectory) return;
    Chain chain = chainOf(table_, layout_, decode_, f.first);
    readChain(chain, file.size, out, faults);
    // A broken chain already explains missing bytes, so the shortage is reported only for a chain
    // that ends properly.
    if (!chain.broken.empty()) faults->push_back(chain.broken);
    else if (static_cast<long long>(out->size()) < file.size) faults->push_back("its chain ends before its size");
}

int ByteFatVolume::bytesAt(int first, long long offset, std::uint8_t* out, int count) {
    Chain chain = chainOf(table_, layout_, decode_, first);
    long long held = chain.sectors(layout_) * layout_.sectorBytes;
    // An empty chain holds 0 bytes and leaves here, so the cluster lookup below has an index
    // within the chain.
    if (offset < 0 || offset >= held) return 0;
    long long sectorIndex = offset / layout_.sectorBytes;
    // With 256-byte sectors, 8 a cluster, offset 2900 is sector 11 of the chain: the chain's
    // cluster 1, sector 3 there, byte 84.
    int cluster = chain.clusters[static_cast<std::size_t>(sectorIndex / layout_.clusterSectors)];
    d88::SectorId id = sectorOfCluster(layout_, cluster, static_cast<int>(sectorIndex % layout_.clusterSectors));
    std::vector<std::uint8_t> sector(static_cast<std::size_t>(layout_.sectorBytes));
    SectorGot got = sectors_.read(id, sector.data(), layout_.sectorBytes);
    int at = static_cast<int>(offset % layout_.sectorBytes);
    // Stops at the end of what this sector gave, so a caller wanting more calls again with a later
    // offset. max covers a sector that is missing or ends before at.
    int n = std::max(0, std::min(count, got.bytes - at));
    std::copy(sector.begin() + at, sector.begin() + at + n, out);
    return n;
}

// Clusters past the table's end have no value and do not count as free.
long long ByteFatVolume::freeBytes() {
    long long free = 0;
    for (int c = 0; c < layout_.clusters && static_cast<std::size_t>(c) < table_.size(); ++c)
        if (decode_(table_[static_cast<std::size_t>(c)], layout_).kind == FatCode::kFree) free += layout_.clusterBytes();
    return free;
}

}  // namespace d88fs
