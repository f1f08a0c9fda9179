// What the disk BASICs' file systems share (N88-BASIC, F-BASIC,
// Hu-BASIC): a table of one byte a cluster, whose value links to the next
// cluster or ends the chain saying how many sectors of the last cluster
// are used; clusters of whole sectors on consecutive tracks; files of
// whole sectors, whose length the directory keeps or an end mark gives.
//
// Each family reads its own directory into ByteFatFile rows and decodes
// its own table's values; the chains, the reading, the faults and the
// sizes are done here once for the three.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <d88/file_systems.h>

#include "sectors.h"

namespace d88fs {

// Where the clusters lie: cluster n is the n / perTrack-th track from
// firstTrack (linear tracks, C x heads + H), its sectors the (n %
// perTrack)-th run of clusterSectors there, from the track's first R.
struct ByteFatLayout {
    int heads;
    int sectorsPerTrack;
    int sectorBytes;
    int firstTrack;  // cluster 0's
    int clusters;
    int clusterSectors;
    int firstR = 1;
    int firstFileCluster = 0;  // those below are the system's
    int perTrack() const { return sectorsPerTrack / clusterSectors; }
    long long clusterBytes() const { return static_cast<long long>(clusterSectors) * sectorBytes; }
};

// The k-th sector of cluster n.
d88::SectorId sectorOfCluster(const ByteFatLayout& layout, int cluster, int k);
// The cluster whose sectors lie on the linear track, its first there.
int clusterOfTrack(const ByteFatLayout& layout, int track);

// A name of the directory, its field's trailing spaces dropped, and its
// extension after a '.' where it has one.
std::string nameOf(const std::uint8_t* name, int nameLength, const std::uint8_t* extension, int extensionLength);

// A table value as its family reads it.
struct FatCode {
    enum Kind { kLink, kEnd, kFree, kReserved, kOther } kind;
    int value;  // kLink: the next cluster; kEnd: the sectors of the last cluster used
};
using FatDecoder = FatCode (*)(int value, const ByteFatLayout& layout);

// The table's values that are no code of the family: how many, and the
// first in words ("its table's cluster 0x05 holds 0x98, no code"). A few
// are said and break the chains through them; more are no such table.
struct TableFaults {
    int count = 0;
    std::string first;
    bool tooMany(const ByteFatLayout& layout) const { return count > layout.clusters / 16; }
    std::string words() const { return count > 1 ? first + ", and " + std::to_string(count - 1) + " more" : first; }
};
TableFaults tableFaults(const std::vector<std::uint8_t>& table, const ByteFatLayout& layout, FatDecoder decode);

// Whether the disk is a 2D one of 40 x 2 x 16 sectors of 256 bytes, as
// its track at C, H and its cylinders say.
bool isTwoD(d88::Disk& disk, SectorReader& sectors, int c, int h);

// A file's chain: its clusters, the sectors of the last one used, and
// why it breaks ("" where it ends as it should).
struct Chain {
    std::vector<int> clusters;
    int lastSectors = 0;
    std::string broken;
    long long sectors(const ByteFatLayout& layout) const {
        return clusters.empty() ? 0 : static_cast<long long>(clusters.size() - 1) * layout.clusterSectors + lastSectors;
    }
};
// At most one step a cluster: a loop ends it.
Chain chainOf(const std::vector<std::uint8_t>& table, const ByteFatLayout& layout, FatDecoder decode, int first);

// Where a file ends within its chain's sectors.
enum class FileEnd {
    kChain,      // all of its sectors
    kEndMark,    // before its first 0x1A
    kEndOrNul,   // before its first 0x1A or 0x00
    kSize,       // the directory's size
};

// A file as its family's directory gives it.
struct ByteFatFile {
    FileEntry entry;  // name, kind, attributes, date, addresses, state (kDeleted where it is)
    int first;        // its first cluster as the entry says
    FileEnd end;
    long long size = 0;  // with kSize
};

// A byte-FAT disk's volume: its family's files over the table.
class ByteFatVolume : public Volume {
public:
    ByteFatVolume(d88::Disk& disk, const ByteFatLayout& layout, FatDecoder decode)
        : sectors_(disk), layout_(layout), decode_(decode) {}

    // The family gives these before list.
    void setTable(std::vector<std::uint8_t> table) { table_ = std::move(table); }
    void setFiles(std::vector<ByteFatFile> files) { files_ = std::move(files); }
    void addWarning(const std::string& words) { warnings_.push_back(words); }
    SectorReader& sectors() { return sectors_; }
    // A sector of the directory into sector; false where it is not there.
    // A fault is said.
    bool readDirectorySector(const d88::SectorId& at, std::uint8_t* sector);
    const ByteFatLayout& layout() const { return layout_; }
    const std::vector<std::uint8_t>& table() const { return table_; }
    // Up to count bytes of the chain from first at offset into out: how
    // many there were. One sector read, whatever the offset.
    int bytesAt(int first, long long offset, std::uint8_t* out, int count);

    std::vector<FileEntry> list(bool deleted) override;
    void read(const FileEntry& file, std::vector<std::uint8_t>* out, std::vector<std::string>* faults) override;
    std::vector<std::string> warnings() override { return warnings_; }
    long long freeBytes() override;

private:
    // The chain's bytes, each sector's fault into faults.
    void readChain(const Chain& chain, long long limit, std::vector<std::uint8_t>* out, std::vector<std::string>* faults);
    // Where the file ends, from its chain.
    long long sizeOf(const ByteFatFile& file, const Chain& chain);
    // The first end mark in the cluster's sectors, -1 for none; read
    // once a cluster, so that files sharing clusters cost no more.
    int endMarkIn(int cluster, bool nulToo);

    SectorReader sectors_;
    ByteFatLayout layout_;
    FatDecoder decode_;
    std::vector<std::uint8_t> table_;
    std::vector<ByteFatFile> files_;
    std::vector<std::string> warnings_;
    std::vector<int> endMarks_[2];  // a cluster's first end mark: -2 not read yet
};

// The volume over the table, its few values of no code said; nullptr
// with why where there are more.
std::unique_ptr<ByteFatVolume> volumeOver(d88::Disk& disk, const ByteFatLayout& layout, FatDecoder decode,
                                          std::vector<std::uint8_t> table, Detection* detection);

}  // namespace d88fs
