// Sectors read by ID with what the controller said of each, for the file
// systems: a track's records are listed once while its sectors are read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <d88/disk.h>

namespace d88fs {

struct SectorGot {
    bool found;
    int bytes;       // copied
    unsigned flags;  // the record's RecordFlag bits
    int length;      // its data length
    int otherStatus;  // with kOtherStatus, the status byte
};

// The records of a track a file system looks at, at most.
constexpr int kMaxTrackRecords = 256;

class SectorReader {
public:
    explicit SectorReader(d88::Disk& disk) : disk_(disk), map_(disk.trackMap()) {}
    // The sector with this ID on the track at its C and H: up to length
    // bytes into out (nullptr: none, its record alone is looked at).
    SectorGot read(const d88::SectorId& id, std::uint8_t* out, int length);
    // The records of the track at that place, in order.
    const std::vector<d88::DiskRecord>& records(int c, int h);
    d88::Disk& disk() { return disk_; }

private:
    d88::Disk& disk_;
    d88::TrackMap map_;
    int track_ = -1;
    std::vector<d88::DiskRecord> records_;
};

// The size code N of sectors of that many bytes (128 << N), -1 for none.
int sizeCodeOf(int bytes);

// What went wrong with a sector read, in d88info's words, "" where nothing
// did: "C 01 H 00 R 03 missing", "C 01 H 00 R 03: data CRC error".
std::string sectorFault(const d88::SectorId& id, const SectorGot& got, int wanted);

}  // namespace d88fs
