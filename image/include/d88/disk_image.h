// Reader of D88 floppy-disk images: finds the disks in a file, makes one of
// them current and reads its sectors by ID. Prints nothing, allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace d88 {

constexpr int kMaxDisks = 64;
constexpr int kTrackCount = 164;
constexpr int kDiskHeaderSize = 0x2B0;  // 688
constexpr int kSectorHeaderSize = 16;
constexpr int kNameLength = 16;
// failureReason() for an image that is not a regular file (a FIFO, a
// socket, a device); other reasons are errno values.
constexpr int kNotRegularFile = -1;

// What a record header's controller status byte says, in words: "good"
// (0x00), "deleted data" (0x10), "ID CRC error" (0xa0), "data CRC error"
// (0xb0), "no address mark" (0xe0), "no data mark" (0xf0); nullptr for any
// other byte.
const char* recordStatusWords(int status);

// A sector's ID: cylinder, head, record number and size code (the nominal
// data length is 128 << N), as a record header carries them and the
// sector operations look them up. A part outside a byte is no record's.
struct SectorId {
    int c, h, r, n;
};

// A sector's ID and the track-table index of the track it lies on.
struct SectorPlace {
    int track;
    SectorId id;
};

// An ID of four bytes as one number, C in the high byte down to N: the one
// place IDs are packed, to compare and index them.
constexpr std::uint32_t packSectorId(const SectorId& id) {
    return (static_cast<std::uint32_t>(id.c & 0xFF) << 24) | (static_cast<std::uint32_t>(id.h & 0xFF) << 16) |
           (static_cast<std::uint32_t>(id.r & 0xFF) << 8) | static_cast<std::uint32_t>(id.n & 0xFF);
}

// One sector record header as it lies on the track.
struct RecordHeader {
    std::uint8_t c, h, r, n;  // its ID's bytes (kept as bytes: a listing holds many)
    std::int32_t sectorCount;  // records on the track, as this record claims
    std::int32_t dataLength;   // data bytes after the header
    std::uint8_t density;      // 0x00 double, 0x40 single (FM), 0x01 high
    std::uint8_t deleted;      // 0x10 when written with a deleted-data mark
    std::uint8_t status;       // the controller's result: 0x00 fine, 0xa0 ID CRC error, ...
    long long position;        // where the header starts in the file

    SectorId id() const { return SectorId{c, h, r, n}; }
};

// One sector of a run as readSectors takes it: its ID, the record that
// holds it when one does, and the bytes the run asked of it and copied. A
// run stops at the first sector of which it copies less than it asks: one
// that is not found, or a short one.
struct RunSector {
    SectorPlace place;
    bool found;
    RecordHeader header;  // valid when found
    int asked, copied;
};
// Told each sector a run takes, in order, the one it stops at included.
using RunVisitor = void (*)(void* context, const RunSector& sector);

// Each object holds all its state, its read window included, and shares
// none: objects may be used in turn at no cost, and in different threads
// at once (one object in one thread at a time). Its read window and its
// memory of the records it has walked make an object of 7 MiB: give it
// static storage or allocate it, rather than putting it on a stack.
//
// A walk over a track reads each record header once: the reader remembers
// a stretch of consecutive records by their place in the file, so that
// tracks that start at, among or just before records already walked need
// only the records not yet seen.
//
// Walks over a track never leave the current disk: a record whose header
// does not lie wholly inside the disk (its offset up to offset + size field)
// ends the track, and sector data is delivered only as far as the disk
// reaches, just as the end of the file cuts them off.
class DiskImage {
public:
    DiskImage();
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    // Opens the image at path and finds its disks; nullptr closes the image.
    // Only a regular file is an image: a directory, FIFO, socket or device
    // is refused at once, without waiting on it. No read goes past the size
    // the file had when it was opened.
    bool open(const char* path);
    int diskCount() const;
    bool selectDisk(int index);
    // Reads the current disk as if its size field said size, until the
    // next selection: how a repair reads a disk whose field gives none
    // (0, or less than its header). Nothing without a current disk.
    void assumeDiskSize(std::int32_t size);
    // Sector numbers of a track, as runs of readSectors walk them.
    void setSectorRange(int first, int last);

    // Copies at most maxLength data bytes of the sector with this ID on this
    // track; gives the number of bytes copied, 0 when not found.
    int readSector(int track, int c, int h, int r, int n, std::uint8_t* destination, int maxLength);
    // Reads length bytes of consecutive sectors starting at this ID; gives
    // the bytes of the complete transfers before the first one that failed.
    int readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length);
    // The same run, telling the visitor each sector it takes.
    int readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length, RunVisitor visitor,
                    void* context);
    // Writes C, H, R, N of each record of the track, 4 bytes per record, in
    // file order; gives the number of bytes written.
    int listSectorIds(int track, std::uint8_t* destination, int capacity);
    // The same walk as listSectorIds, giving whole record headers; capacity
    // and result count records.
    int listRecordHeaders(int track, RecordHeader* destination, int capacity);
    // The same, from the walk's first'th record on (0-based).
    int listRecordHeaders(int track, int first, RecordHeader* destination, int capacity);
    // The number of records a walk over the track reaches.
    int recordCount(int track);
    // Copies at most maxLength data bytes of the walk's index'th record
    // (0-based, file order), whatever its ID: the one way to the data of a
    // record whose ID an earlier record of the track also carries. Gives
    // the bytes copied, 0 when the walk has no such record.
    int readRecordData(int track, int index, std::uint8_t* destination, int maxLength);
    // The header of the record readSector would read for this ID; false
    // when readSector would find none.
    bool findRecordHeader(int track, int c, int h, int r, int n, RecordHeader* header);
    // Steps an ID to the sector that follows it in a run of readSectors.
    void nextSector(int* track, int* c, int* h, int* r) const;

    const char* diskName() const;
    int mediaType() const;
    // The current disk's write-protect byte: 0x00 writable, 0x10 protected.
    int writeProtect() const;
    // The current disk's track table entry as it stands, 0 when none is current.
    std::int32_t trackTableEntry(int track) const;
    // Index of the current disk, -1 when no disk is current.
    int selectedDisk() const;
    // The current disk's start in the file and its size field: 0 and 0
    // after construction, -1 and 0 after open with a path and after a
    // selection that failed. open(nullptr) closes the image but leaves
    // them, the name and the write protection as the last
    // selection set them (selectedDisk() and mediaType() are then -1, and no
    // sector operation works without an image).
    int diskOffset() const;
    int diskSize() const;
    // Copies up to length bytes of the file from position on, as far as the
    // size it had at open, whatever disk they belong to: the one way to
    // the file's own bytes, so that a program opens the image once. Gives
    // the bytes copied; a read error is noted as readFailed says.
    int readFileBytes(long long position, std::uint8_t* destination, int length);
    // True once reading the image failed since open (a read error, not the
    // end of the file): what was read after it may lack data.
    bool readFailed() const;
    // The system's reason (an errno value, or kNotRegularFile) for the
    // latest failed open, or for the first read error since open; 0 when
    // there was none.
    int failureReason() const;
    // The image's size when it was opened, 0 when none is open.
    long long fileSize() const;
    // True when the open image's size or modification time is no longer
    // what it was at open (or it can no longer be looked at): what was read
    // may be of two versions of it.
    bool changedSinceOpen() const;
    // The same for what was read: true once the file is seen changed with a
    // read from it since the look before. The file is looked at again only
    // where something was read from it since then: bytes read before a look
    // that found it unchanged are of the file as it was at open.
    bool changedWhileRead() const;

private:
    // Everything the reader holds, in storage of this fixed size: what it
    // remembers of its walks may change without changing this object's
    // size or layout (the library's soname says when that changes).
    struct State;
    State& state();
    const State& state() const;
    static constexpr std::size_t kStateSize = 7 * 1024 * 1024;
    alignas(16) unsigned char state_[kStateSize];
};

}  // namespace d88
