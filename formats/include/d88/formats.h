// The forms a disk is written in: a D88 image's disk as a D88 file of its
// own, its bytes as they lie in the image
//
//   image file:  | disk 0 header ... | disk 1 header ... | ...
//                ^ offset             ^ offset + size field
//
// so that a split file is byte for byte the disk; a regular disk as a raw
// sector image, its sectors' data and nothing else, in C, H, R order
//
//   raw image:   | C 0 H 0: R 1 .. R n | C 0 H 1: R 1 .. R n | C 1 H 0 ...
//                  each 128 << N bytes (one-head disks: C 0, C 1, ...)
//
// and any disk (d88/disk.h) as an HFE file, the cells a floppy emulator
// plays to the drive's controller (drawn below, before its functions).
//
// Like the reader, this prints and allocates nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <d88/disk.h>
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88 {

// Where one disk's bytes lie in its image file.
struct DiskSpan {
    long long offset;  // of its header
    long long size;    // its size field
    long long inFile;  // of those, what the file holds: fewer when its end cuts the disk off
};

// The span of the image's disk (numbered from 0); false when there is no
// such disk, or its size field gives no disk (less than its header).
[[nodiscard]] bool diskSpanOf(DiskImage& image, int disk, DiskSpan* span);
// The span of the current disk, as selected.
DiskSpan currentSpan(const DiskImage& image);

// A track that breaks a conversion's rule: its table entry, its place, and
// what is wrong ("R 01-08,0a: not the sectors of track 0").
constexpr int kRefusalWordsSize = 160;
struct TrackRefusal {
    int track, c, h;
    char words[kRefusalWordsSize];
};

// The geometry of a regular disk, which a raw sector image holds: each
// formatted track placed by its records' C and H (so that a one-sided
// disk is one-sided wherever its table puts it), every place from C 0 H 0
// to the last formatted one's cylinder there, each track of the same
// sectors R (from any first number, in any order on the track) of one
// size code N (every length 128 << N), no ID twice.
constexpr int kMaxRawSectors = 255;
struct RawLayout {
    int cylinders, heads;
    int tracks;  // cylinders x heads: the places, C 0 H 0, C 0 H 1, C 1 H 0, ...
    int sectors, sizeCode;
    std::uint8_t r[kMaxRawSectors];  // the sectors' R, ascending: the order written
    int entry[kTrackCount];          // the table entry at each place
};
constexpr int sectorBytes(const RawLayout& layout) { return 128 << layout.sizeCode; }
constexpr long long rawBytes(const RawLayout& layout) {
    return static_cast<long long>(layout.tracks) * layout.sectors * sectorBytes(layout);
}

// The layout of the disk; false with the first track that breaks the rule
// when it is not regular.
[[nodiscard]] bool rawLayoutOf(Disk& disk, RawLayout* layout, TrackRefusal* refusal);

// The track at one place (0 to layout.tracks - 1) of a regular disk, after
// rawLayoutOf of it: its sectors' data in R order into out (capacity at
// least sectors x 128 << N bytes), and each sector's record header into
// records (room for sectors of them), so that the caller can say which
// were damaged. Gives the bytes written.
int rawTrack(Disk& disk, const RawLayout& layout, int position, std::uint8_t* out, int capacity, DiskRecord* records);

// A controller's multi-sector read over a disk's readSector, as Disk's
// readRun says (for disks that are no D88's): each sector's bytes while
// they are whole, R on to the range's last, then the other head, then the
// next cylinder; at most every sector once. The visitor gets no record
// header.
int runOfSectors(Disk& disk, const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length,
                 RunVisitor visitor, void* context);

// A raw sector image read back as a disk: its geometry (from the file's
// size, or given), its sectors numbered from firstR, each track's records
// in R order with no fault, the data the file's bytes in C, H, R order.
struct RawGeometryAsked {
    int cylinders, heads, sectors, sectorBytes;
    int firstR;
    int mediaType;  // the medium the geometry is
};
class RawImageDisk final : public Disk {
public:
    // The file is the image's, read through its reader, which it does not own.
    RawImageDisk(DiskImage& file, const RawGeometryAsked& geometry) : file_(file), g_(geometry) {}
    int mediaType() const override { return g_.mediaType; }
    bool writeProtected() const override { return false; }
    TrackMap trackMap() const override { return TrackMap{g_.heads, g_.heads}; }
    int recordCount(int track) override;
    int listRecords(int track, int first, DiskRecord* destination, int capacity) override;
    int readRecordData(int track, int index, std::uint8_t* destination, int maxLength) override;
    int readSector(int track, const SectorId& id, std::uint8_t* destination, int maxLength) override;
    int readRun(const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length, RunVisitor visitor,
                void* context) override;

private:
    int sizeCode() const;
    long long positionOf(int track, int index) const;
    DiskImage& file_;
    RawGeometryAsked g_;
};
// The media byte of a raw geometry: the standard size's where it is one,
// else the medium whose cylinders, heads and track hold it.
int mediaOfGeometry(int cylinders, int heads, int sectors, int sectorBytes);

// HFE version 1: blocks of kHfeBlockSize bytes, numbers little-endian.
//
//   block 0: header (unused bytes 0xFF)
//     0x00  "HXCPICFE"
//     0x08  format revision, 0
//     0x09  cylinders in the file
//     0x0A  sides, 1 or 2
//     0x0B  track encoding: 0 IBM MFM, 2 IBM FM
//     0x0C  bit rate, kbit/s, 2 bytes: 250 double density, 500 high
//     0x0E  rotation, rpm, 2 bytes
//     0x10  interface mode: 7 generic Shugart (every medium), 1 IBM PC HD, ...
//     0x11  (not used)
//     0x12  block of the track list, 2 bytes: 1
//     0x14  write allowed: 0xFF yes, 0x00 no
//     0x15  stepping: 0xFF single, 0x00 double (the emulator halves the
//           host's head position: cylinder n at the host's 2n)
//     0x16  side 0's cylinder 0 has an encoding of its own: 0x00 yes
//     0x17  that encoding
//     0x18  the same for side 1, 2 bytes
//   block 1 on: track list, 4 bytes a cylinder: its first block (2 bytes)
//     and its length in bytes, both sides together (2 bytes)
//   then each cylinder from its first block:
//     | side 0: 256 bytes | side 1: 256 bytes | side 0: next 256 | ...
//   a side's bytes are its cells from the index on, each byte's lowest
//   bit the first cell in time; every clock cell is there.
//
// A track is written as a controller formats it, each record as it was
// read (its ID, its mark, its data, its CRC status), MFM records as
//
//   gap 4a 80 x 4E | 12 x 00 | C2 C2 C2 FC | gap 1 50 x 4E |
//   each record: 12 x 00 | A1 A1 A1 FE C H R N CRC | gap 2 22 x 4E |
//                12 x 00 | A1 A1 A1 FB (F8 deleted) data CRC | gap 3 x 4E |
//   gap 4b 4E to the end of the revolution
//
// (A1 and C2 with a clock cell missing), FM records (density 0x40) with
// 6 x 00 syncs, FF gaps of half those lengths and marks FC, FE, FB, F8
// with their clocks missing, each FM cell two cells at the file's rate.
// CRCs are CRC-16/CCITT from 0xFFFF over the marks and the field; a record
// read with an ID or data CRC error gets a CRC that does not match, and
// one read with no data mark (status 0xE0, 0xF0) no data field.
constexpr int kHfeBlockSize = 512;
constexpr int kHfeHalfBlock = kHfeBlockSize / 2;
constexpr int kHfeSignatureOffset = 0x00;
constexpr int kHfeRevisionOffset = 0x08;
constexpr int kHfeCylindersOffset = 0x09;
constexpr int kHfeSidesOffset = 0x0A;
constexpr int kHfeEncodingOffset = 0x0B;
constexpr int kHfeBitRateOffset = 0x0C;
constexpr int kHfeRpmOffset = 0x0E;
constexpr int kHfeInterfaceOffset = 0x10;
constexpr int kHfeTrackListOffset = 0x12;
constexpr int kHfeWriteAllowedOffset = 0x14;
constexpr int kHfeSingleStepOffset = 0x15;
constexpr int kHfeTrack0EncodingOffset = 0x16;  // 2 bytes a side
constexpr int kHfeHeaderUsed = 0x1A;
static_assert(kHfeSignatureOffset + 8 == kHfeRevisionOffset, "the signature is 8 bytes");
static_assert(kHfeRevisionOffset + 1 == kHfeCylindersOffset && kHfeCylindersOffset + 1 == kHfeSidesOffset &&
                  kHfeSidesOffset + 1 == kHfeEncodingOffset && kHfeEncodingOffset + 1 == kHfeBitRateOffset,
              "one byte each");
static_assert(kHfeBitRateOffset + 2 == kHfeRpmOffset && kHfeRpmOffset + 2 == kHfeInterfaceOffset,
              "two bytes each");
static_assert(kHfeInterfaceOffset + 2 == kHfeTrackListOffset, "the interface mode, then a byte not used");
static_assert(kHfeTrackListOffset + 2 == kHfeWriteAllowedOffset && kHfeWriteAllowedOffset + 2 == kHfeTrack0EncodingOffset,
              "two bytes of list block, then one each");
static_assert(kHfeTrack0EncodingOffset + 2 * 2 == kHfeHeaderUsed, "two bytes a side");
constexpr int kHfeEncodingMfm = 0;
constexpr int kHfeEncodingFm = 2;

// The most cells a revolution holds: 500 kbit/s at 300 rpm.
constexpr int kMaxRevolutionCells = 200000;

// A 40-cylinder disk for 80-track drives and hosts that step twice a
// cylinder: the disk's own cylinders said double-stepped, or each written
// twice and said single-stepped, for firmware that refuses files of 42
// cylinders or fewer. Either way the host's position 2n reads cylinder n.
enum class DoubleStep { kNone, kOwnCylinders, kCopies };
// The most cylinders a double-stepped disk has: an 80-track drive's half.
constexpr int kMaxDoubleStepCylinders = 42;
constexpr int kHfeInterfaceShugart = 7;

struct HfeOptions {
    DoubleStep doubleStep = DoubleStep::kNone;
    int rpm = 0;      // 300 or 360; 0 for the disk's own
    int bitRate = 0;  // kbit/s, 250, 300 or 500; 0 for the disk's own
    int interfaceMode = kHfeInterfaceShugart;
    int mediaType = -1;  // the media byte the timing follows; -1 for the disk's own
};

// Why the timing is what it is.
enum class HfeTiming {
    kMedia,          // the media byte's
    kTracksNotMedia,  // the tracks' where the media byte says otherwise
    kTracksNoMedia,   // the tracks', the media byte being none a writer uses
};

struct HfeLayout {
    TrackMap map;
    int cylinders;  // of the disk: the last formatted one's + 1; a blank disk its medium's
    int sides;      // 1 for one-head disks
    int bitRate;    // kbit/s
    int rpm;
    HfeTiming timing;
    DoubleStep doubleStep;
    int interfaceMode;
    bool writeAllowed;
    int encoding;           // kHfeEncodingMfm or kHfeEncodingFm: the tracks' after cylinder 0
    int track0Encoding[2];  // cylinder 0's, each side; -1 when it is encoding
    int revolutionCells;    // 2 x bit rate x 60 / rpm
    int sideBytes;          // a revolution's cells in bytes: the list's length is twice this
};
constexpr int hfeFileCylinders(const HfeLayout& l) { return l.doubleStep == DoubleStep::kCopies ? 2 * l.cylinders : l.cylinders; }
// Blocks of the header and the track list, then of each cylinder.
constexpr int hfeListBlocks(const HfeLayout& l) { return (4 * hfeFileCylinders(l) + kHfeBlockSize - 1) / kHfeBlockSize; }
constexpr int hfeCylinderBlocks(const HfeLayout& l) { return (l.sideBytes + kHfeHalfBlock - 1) / kHfeHalfBlock; }
constexpr long long hfeBytes(const HfeLayout& l) {
    return (1LL + hfeListBlocks(l) + static_cast<long long>(hfeFileCylinders(l)) * hfeCylinderBlocks(l)) * kHfeBlockSize;
}
// The most cylinders a file holds: its header gives them in a byte.
constexpr int kMaxHfeCylinders = 255;
// A cylinder's bytes, both sides: at most this.
constexpr int kMaxHfeCylinderBytes = (kMaxRevolutionCells / 8 + kHfeHalfBlock - 1) / kHfeHalfBlock * kHfeBlockSize;
// The header and the track list: at most this.
constexpr int kMaxHfeHeadBytes = kHfeBlockSize + (4 * kMaxHfeCylinders + kHfeBlockSize - 1) / kHfeBlockSize * kHfeBlockSize;

// The layout of the disk as an HFE file; false with the first track whose
// records do not fit one revolution, even with the smallest gaps, at the
// timing chosen, when the file would have more than kMaxHfeCylinders, or
// when a disk of more than kMaxDoubleStepCylinders is to be double-stepped.
[[nodiscard]] bool hfeLayoutOf(Disk& disk, const HfeOptions& options, HfeLayout* layout, TrackRefusal* refusal);

// The header block and the track list, into out (capacity at least
// (1 + hfeListBlocks) x kHfeBlockSize); gives the bytes written.
int hfeHead(const HfeLayout& layout, std::uint8_t* out, int capacity);

// One cylinder of the file (0 to hfeFileCylinders - 1), both sides
// interleaved, after hfeLayoutOf of its disk: hfeCylinderBlocks x
// kHfeBlockSize bytes into out; gives the bytes written, 0 when out is too
// small.
int hfeCylinder(Disk& disk, const HfeLayout& layout, int cylinder, std::uint8_t* out, int capacity);

// An HFE file (version 1) read back as a disk: each track's cells, MFM
// and FM, decoded into the records a controller would read there (IDs,
// data, deleted marks, ID and data CRC errors, ID marks with no data, data
// longer or shorter than N as its CRC ends it). Its medium follows from
// the rate, sides and cylinders; a file that says double-stepped over more
// cylinders than a disk has, or that holds each cylinder twice, is halved.
struct HfeFileHeader {
    int cylinders, sides, encoding, bitRate, rpm, interfaceMode, listBlock;
    bool writeAllowed, doubleStep;
};
class HfeImageDisk final : public Disk {
public:
    explicit HfeImageDisk(DiskImage& file) : file_(file) {}
    // Reads the header and the track list; false with why where the file
    // is none this reads.
    [[nodiscard]] bool open(std::string* why);
    const HfeFileHeader& header() const { return header_; }
    // Whether each of the file's cylinder pairs is one of the disk's.
    bool halved() const { return halved_; }
    // The disk's cylinders: the file's, or half of them where halved.
    int cylinders() const { return halved_ ? (header_.cylinders + 1) / 2 : header_.cylinders; }
    // The places whose cells held no record: "C 05 H 01", in order.
    std::vector<std::string> unformatted();

    int mediaType() const override { return media_; }
    bool writeProtected() const override { return !header_.writeAllowed; }
    TrackMap trackMap() const override { return TrackMap{header_.sides, header_.sides}; }
    int recordCount(int track) override;
    int listRecords(int track, int first, DiskRecord* destination, int capacity) override;
    int readRecordData(int track, int index, std::uint8_t* destination, int maxLength) override;
    int readSector(int track, const SectorId& id, std::uint8_t* destination, int maxLength) override;
    int readRun(const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length, RunVisitor visitor,
                void* context) override;

private:
    struct Decoded {
        DiskRecord record;
        std::size_t data;  // where its data starts in its track's data
    };
    struct Track {
        bool decoded = false;
        std::vector<Decoded> records;
        std::vector<std::uint8_t> data;
    };
    // The records of the file's cylinder and side, decoded once.
    Track& decode(int fileCylinder, int side);
    bool select(int track);

    DiskImage& file_;
    HfeFileHeader header_{};
    int media_ = 0;
    bool halved_ = false;
    std::vector<std::uint32_t> list_;  // each cylinder's first block (low 16 bits) and length (high 16)
    std::vector<Track> tracks_;  // by the file's cylinder x 2 + side
    Track none_;                 // of a place the file has not
    Track* now_ = &none_;        // the track selected
    int track_ = -1;             // its index
    // The cylinder last read, both sides, and the side's cells: kept for
    // the next decode.
    std::vector<std::uint8_t> cylinder_, cells_;
    int cylinderRead_ = -1, cylinderGot_ = 0;
};

// One track's cells from the index, as hfeCylinder writes them for the
// track at that index: capacity bytes of cells (the revolution's, then gap
// to fill the rest); an absent or unformatted track is gap alone. Gives
// the bytes written, 0 when the records do not fit revolutionCells.
int trackCells(Disk& disk, int track, int revolutionCells, int defaultEncoding, std::uint8_t* out, int capacity);

}  // namespace d88
