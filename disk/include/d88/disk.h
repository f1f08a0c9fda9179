// A floppy disk as every form reads and writes it, whatever file it comes
// from: its medium, its heads and the places of its tracks, each track's
// records in the order the track holds them (ID, data length, what the
// controller read of each as RecordFlag bits), and a record's data by its
// place in the track or by its ID, into the caller's buffer. A D88 image's
// disk is one (d88_disk.h); the formats read from and write to this.
#pragma once

#include <cstdint>

#include <d88/disk_image.h>
#include <d88/record_state.h>

namespace d88 {

// One record of a track.
struct DiskRecord {
    SectorId id;
    int length;      // its data bytes
    unsigned flags;  // RecordFlag bits
    int otherStatus;  // with kOtherStatus: the controller status as the disk recorded it
};

// Where a track lies on the disk: its place, cylinder and side, and the
// index (0 to kTrackCount - 1) the disk's calls take. Two-head disks have
// cylinder C side H at index C x 2 + H. One-head disks have cylinder C at
// index C, or, as some D88 writers left them, at C x 2.
struct TrackMap {
    int heads;   // 1 or 2
    int stride;  // indexes from one cylinder to the next: 1 or 2
};
struct TrackPlace {
    int cylinder, side;
};
constexpr int trackIndexOf(const TrackMap& map, TrackPlace place) { return place.cylinder * map.stride + place.side; }
// Places in order, C 0 H 0, C 0 H 1, C 1 H 0, ..., as raw images and HFE
// files lay them out: the place at a position, 0 to placeCount - 1.
constexpr TrackPlace placeAt(const TrackMap& map, int position) {
    return TrackPlace{position / map.heads, position % map.heads};
}
constexpr int placeCount(const TrackMap& map) { return kTrackCount / map.stride * map.heads; }

// The sector numbers of a track as a run walks them, first to last.
struct SectorRange {
    int first, last;
};

class Disk {
public:
    virtual ~Disk() = default;

    // The medium as a D88 media byte names it (file_kind.h's mediaKind).
    virtual int mediaType() const = 0;
    virtual bool writeProtected() const = 0;
    virtual TrackMap trackMap() const = 0;
    // The records of the track at this index; 0 when it is absent or
    // unformatted, or the index is none.
    virtual int recordCount(int track) = 0;
    // Up to capacity of its records from the first'th on (0-based), in
    // order; gives how many.
    virtual int listRecords(int track, int first, DiskRecord* destination, int capacity) = 0;
    // At most maxLength data bytes of its index'th record, whatever its
    // ID; gives the bytes copied.
    virtual int readRecordData(int track, int index, std::uint8_t* destination, int maxLength) = 0;
    // At most maxLength data bytes of its first record with this ID;
    // gives the bytes copied, 0 when there is none.
    virtual int readSector(int track, const SectorId& id, std::uint8_t* destination, int maxLength) = 0;
    // Up to length bytes of consecutive sectors from the one at first, as
    // a controller's multi-sector read takes them: R on to range.last, then
    // R range.first of the other head at the next index (after head 1, of
    // the next cylinder). Gives the bytes of the whole sectors before the
    // first that failed, a short sector's bytes kept after them; the
    // visitor, when given, is told each sector the run takes, the one it
    // stops at included.
    virtual int readRun(const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length,
                        RunVisitor visitor, void* context) = 0;
};

// The words of what went wrong with a record: its controller status's
// ("ID CRC error"), else "deleted data" for a deleted mark alone; nullptr
// where nothing did, or for a status the table has no words for
// (kOtherStatus: said with its byte).
const char* recordFaultWords(const DiskRecord& record);

}  // namespace d88
