// A disk as an HFE file: each track's records as a controller formats and
// reads them, in cells, and the file's header and track list around them.
#include <d88/convert.h>

#include <array>
#include <cstdio>
#include <cstring>

#include <boost/crc.hpp>

#include <d88/file_kind.h>

#include "tracks.h"

namespace d88 {

namespace {

using Crc16 = boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false>;

// One encoding's parts of a track, in its own bytes.
struct Format {
    int gap4a, sync, indexMark, gap1, idField, gap2, dataMarks;  // dataMarks: sync marks, mark and CRC
    std::uint8_t gapByte;
    int cellsPerByte;  // at the file's rate: FM runs at half the MFM rate
    int gap3Cap[4];    // gap 3 a controller formats with, by N (3 for 3 and more)
    int smallestGap3;
};
constexpr Format kMfm{80, 12, 4, 50, 3 + 1 + 4 + 2, 22, 3 + 1 + 2, 0x4E, 16, {27, 54, 84, 116}, 4};
constexpr Format kFm{40, 6, 1, 26, 1 + 4 + 2, 11, 1 + 2, 0xFF, 32, {27, 42, 58, 58}, 2};
// 12 x 00 | A1 A1 A1 FE C H R N CRC | 22 x 4E | 12 x 00 | A1 A1 A1 FB CRC, data aside
static_assert(kMfm.sync + kMfm.idField + kMfm.gap2 + kMfm.sync + kMfm.dataMarks == 62, "an MFM record's fixed bytes");
static_assert(kFm.sync + kFm.idField + kFm.gap2 + kFm.sync + kFm.dataMarks == 33, "an FM record's fixed bytes");

const Format& formatOf(const DiskRecord& r) { return (r.flags & kSingleDensity) != 0 ? kFm : kMfm; }
const Format& formatOf(int encoding) { return encoding == kHfeEncodingFm ? kFm : kMfm; }

bool hasDataField(const DiskRecord& r) { return (r.flags & (kNoAddressMark | kNoDataMark)) == 0; }

int preambleBytes(const Format& f) { return f.gap4a + f.sync + f.indexMark + f.gap1; }

// A record's cells but its gap 3.
long long recordCells(const DiskRecord& r) {
    const Format& f = formatOf(r);
    int bytes = f.sync + f.idField + f.gap2;
    if (hasDataField(r)) bytes += f.sync + f.dataMarks + r.length;
    return static_cast<long long>(bytes) * f.cellsPerByte;
}

// No track of more records fits a revolution: each takes at least its
// sync, its ID field, gap 2 and the smallest gap 3.
constexpr int kMaxFittingRecords =
    kMaxRevolutionCells / ((kMfm.sync + kMfm.idField + kMfm.gap2 + kMfm.smallestGap3) * kMfm.cellsPerByte) + 1;

// What a track's records take: fixed cells, and the gap 3 each gets.
struct TrackNeeds {
    int records;
    bool tooMany;           // more than kMaxFittingRecords: listed no further
    int encoding;           // kHfeEncodingFm when every record is FM
    long long fixedCells;   // all but gap 3
    int gap3CapCells;       // the format's gap 3, for the largest N
    int smallestGap3Cells;
};

long long smallestCells(const TrackNeeds& n) { return n.fixedCells + static_cast<long long>(n.records) * n.smallestGap3Cells; }

TrackNeeds needsOf(Disk& disk, int track) {
    TrackNeeds n{disk.recordCount(track), false, kHfeEncodingMfm, 0, 0, 0};
    if (n.records == 0) return n;
    if (n.records > kMaxFittingRecords) {
        n.tooMany = true;
        return n;
    }
    bool allFm = true;
    int largestN = 0;
    const Format* first = nullptr;
    eachRecord(disk, track, n.records, [&](const DiskRecord& r, int) {
        if (first == nullptr) first = &formatOf(r);
        allFm = allFm && (r.flags & kSingleDensity) != 0;
        if (r.id.n > largestN) largestN = r.id.n;
        n.fixedCells += recordCells(r);
    });
    if (first == nullptr) return TrackNeeds{0, false, kHfeEncodingMfm, 0, 0, 0};
    n.encoding = allFm ? kHfeEncodingFm : kHfeEncodingMfm;
    const Format& f = formatOf(n.encoding);
    n.fixedCells += static_cast<long long>(preambleBytes(*first)) * first->cellsPerByte;
    n.gap3CapCells = f.gap3Cap[largestN < 3 ? largestN : 3] * f.cellsPerByte;
    n.smallestGap3Cells = f.smallestGap3 * f.cellsPerByte;
    return n;
}

// Gap 3 in cells: the format's, or what the room left gives each record.
int gap3Cells(const TrackNeeds& n, int revolutionCells) {
    long long each = (revolutionCells - n.fixedCells) / n.records;
    return static_cast<int>(each < n.gap3CapCells ? each : n.gap3CapCells);
}

// Cells of one data byte, first in time in bit 0.
constexpr std::uint16_t mfmByte(int value, int previousBit) {
    std::uint16_t cells = 0;
    for (int i = 7, at = 0; i >= 0; --i, at += 2) {
        int bit = (value >> i) & 1;
        // A clock cell only between two 0 data bits.
        if (previousBit == 0 && bit == 0) cells = static_cast<std::uint16_t>(cells | (1u << at));
        if (bit != 0) cells = static_cast<std::uint16_t>(cells | (1u << (at + 1)));
        previousBit = bit;
    }
    return cells;
}

// Each FM cell, clock or data, is two cells at the file's rate: a 1 as a
// transition and none.
constexpr std::uint32_t fmByte(int value, int clock) {
    std::uint32_t cells = 0;
    for (int i = 7, at = 0; i >= 0; --i, at += 4) {
        if ((clock >> i) & 1) cells |= 1u << at;
        if ((value >> i) & 1) cells |= 1u << (at + 2);
    }
    return cells;
}

struct CellTables {
    std::uint16_t mfm[2][256];
    std::uint32_t fm[256];
};
constexpr CellTables makeTables() {
    CellTables t{};
    for (int v = 0; v < 256; ++v) {
        t.mfm[0][v] = mfmByte(v, 0);
        t.mfm[1][v] = mfmByte(v, 1);
        t.fm[v] = fmByte(v, 0xFF);
    }
    return t;
}
constexpr CellTables kCells = makeTables();

// A sync mark written with a clock cell missing, as 16 cells first in time
// in the highest bit, turned to first in bit 0.
constexpr std::uint16_t firstInBit0(std::uint16_t highFirst) {
    std::uint16_t out = 0;
    for (int i = 0; i < 16; ++i)
        if ((highFirst >> (15 - i)) & 1) out = static_cast<std::uint16_t>(out | (1u << i));
    return out;
}
constexpr std::uint16_t kMfmA1 = firstInBit0(0x4489);
constexpr std::uint16_t kMfmC2 = firstInBit0(0x5224);
static_assert((mfmByte(0xA1, 0) & ~kMfmA1) == (1u << 10), "the mark is A1 with one clock cell dropped");
constexpr int kFmIndexClock = 0xD7;
constexpr int kFmMarkClock = 0xC7;

// Cells into out, in bytes a side: plain, or in the 256-byte halves of an
// HFE cylinder's blocks. Every byte of either encoding is a whole number
// of 16-cell units (an MFM byte one, an FM byte two), and a half block an
// even number of bytes, so that a unit is two bytes of one half. Cells
// past the capacity are dropped (half a unit where it is odd).
class CellWriter {
public:
    CellWriter(std::uint8_t* out, int capacity, int side, bool interleaved)
        : out_(out), capacity_(capacity), side_(side), interleaved_(interleaved) {}

    void mfm(std::uint8_t value) {
        put(kCells.mfm[previous_][value]);
        previous_ = value & 1;
    }
    void mfmMark(std::uint16_t cells) {
        put(cells);
        previous_ = (cells >> 15) & 1;
    }
    void fm(std::uint8_t value, int clock = 0xFF) {
        std::uint32_t cells = clock == 0xFF ? kCells.fm[value] : fmByte(value, clock);
        put(static_cast<std::uint16_t>(cells));
        put(static_cast<std::uint16_t>(cells >> 16));
        previous_ = value & 1;
    }
    void byte(const Format& f, std::uint8_t value) {
        if (&f == &kFm) fm(value);
        else mfm(value);
    }
    // A field's bytes: MFM's a half block's stretch at a time, the one
    // stretch of the work that is long.
    void bytes(const Format& f, const std::uint8_t* values, int count) {
        if (&f == &kFm) {
            for (int i = 0; i < count; ++i) fm(values[i]);
            return;
        }
        while (count > 0 && capacity_ - written_ >= 2) {
            int units = (kHfeHalfBlock - written_ % kHfeHalfBlock) / 2;
            if (units > (capacity_ - written_) / 2) units = (capacity_ - written_) / 2;
            if (units > count) units = count;
            std::uint8_t* at = address();
            // The table's row by the bit before: the last byte's lowest.
            const std::uint16_t* cells = &kCells.mfm[0][0];
            unsigned before = static_cast<unsigned>(previous_);
            int i = 0;
            // Two bytes a step: the second's row is the first's lowest bit.
            for (; i + 1 < units; i += 2) {
                unsigned first = values[i], second = values[i + 1];
                std::uint32_t pair = cells[(before << 8) | first] |
                                     static_cast<std::uint32_t>(cells[((first & 1u) << 8) | second]) << 16;
                at[2 * i] = static_cast<std::uint8_t>(pair);
                at[2 * i + 1] = static_cast<std::uint8_t>(pair >> 8);
                at[2 * i + 2] = static_cast<std::uint8_t>(pair >> 16);
                at[2 * i + 3] = static_cast<std::uint8_t>(pair >> 24);
                before = second & 1u;
            }
            for (; i < units; ++i) {
                unsigned value = values[i];
                unsigned unit = cells[(before << 8) | value];
                at[2 * i] = static_cast<std::uint8_t>(unit);
                at[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
                before = value & 1u;
            }
            previous_ = static_cast<int>(before);
            written_ += 2 * units;
            values += units;
            count -= units;
        }
        for (int i = 0; i < count; ++i) mfm(values[i]);  // into an odd last byte, or dropped
    }
    void repeat(const Format& f, std::uint8_t value, int count) {
        if (&f == &kFm || count <= 0) {
            for (int i = 0; i < count && !full(); ++i) byte(f, value);
            return;
        }
        // After the first, every byte of a run has the same cells.
        mfm(value);
        std::uint16_t unit = kCells.mfm[value & 1][value];
        for (--count; count > 0 && capacity_ - written_ >= 2;) {
            int units = (kHfeHalfBlock - written_ % kHfeHalfBlock) / 2;
            if (units > (capacity_ - written_) / 2) units = (capacity_ - written_) / 2;
            if (units > count) units = count;
            std::uint8_t* at = address();
            for (int i = 0; i < units; ++i) {
                at[2 * i] = static_cast<std::uint8_t>(unit);
                at[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
            }
            written_ += 2 * units;
            count -= units;
        }
        if (count > 0) mfm(value);  // into an odd last byte, or dropped
    }
    bool full() const { return written_ >= capacity_; }
    // The rest of the capacity, in gap.
    void fill(const Format& f) { repeat(f, f.gapByte, capacity_); }

private:
    std::uint8_t* address() const {
        return out_ + (interleaved_ ? (written_ / kHfeHalfBlock) * kHfeBlockSize + side_ * kHfeHalfBlock + written_ % kHfeHalfBlock
                                    : written_);
    }
    void put(std::uint16_t cells) {
        if (written_ >= capacity_) return;
        std::uint8_t* at = address();
        at[0] = static_cast<std::uint8_t>(cells);
        if (written_ + 1 < capacity_) at[1] = static_cast<std::uint8_t>(cells >> 8);
        written_ += 2;
    }

    std::uint8_t* out_;
    int capacity_, side_;
    bool interleaved_;
    int written_ = 0;
    int previous_ = 0;  // the last data bit, for MFM's next clock
};
static_assert(kHfeHalfBlock % 2 == 0, "a 16-cell unit never straddles two halves");

void writeRecord(CellWriter& w, const DiskRecord& r, const std::uint8_t* data, int length, int gap3) {
    const Format& f = formatOf(r);
    bool fm = &f == &kFm;
    std::uint8_t id[4] = {static_cast<std::uint8_t>(r.id.c), static_cast<std::uint8_t>(r.id.h), static_cast<std::uint8_t>(r.id.r),
                          static_cast<std::uint8_t>(r.id.n)};
    auto field = [&](std::uint8_t mark, const std::uint8_t* bytes, int count, bool crcError) {
        Crc16 crc;
        w.repeat(f, 0x00, f.sync);
        if (fm) {
            w.fm(mark, kFmMarkClock);
        } else {
            static const std::uint8_t kA1[3] = {0xA1, 0xA1, 0xA1};
            crc.process_bytes(kA1, 3);
            for (int i = 0; i < 3; ++i) w.mfmMark(kMfmA1);
            w.mfm(mark);
        }
        crc.process_byte(mark);
        crc.process_bytes(bytes, static_cast<std::size_t>(count));
        w.bytes(f, bytes, count);
        // A CRC that does not match keeps the error the controller read.
        unsigned value = crc.checksum() ^ (crcError ? 0xFFFFu : 0u);
        w.byte(f, static_cast<std::uint8_t>(value >> 8));
        w.byte(f, static_cast<std::uint8_t>(value));
    };
    field(0xFE, id, 4, (r.flags & kIdCrcError) != 0);
    w.repeat(f, f.gapByte, f.gap2);
    if (hasDataField(r)) field((r.flags & kDeletedMark) != 0 ? 0xF8 : 0xFB, data, length, (r.flags & kDataCrcError) != 0);
    w.repeat(f, f.gapByte, gap3 / f.cellsPerByte);
}

// The most data bytes a record that fits a revolution can have.
constexpr int kMaxFittingData = kMaxRevolutionCells / kMfm.cellsPerByte;

int writeTrack(Disk& disk, int track, int revolutionCells, int defaultEncoding, CellWriter& w) {
    TrackNeeds n = needsOf(disk, track);
    if (n.records == 0) {
        w.fill(formatOf(defaultEncoding));
        return 1;
    }
    if (n.tooMany || smallestCells(n) > revolutionCells) return 0;
    int gap3 = gap3Cells(n, revolutionCells);
    std::uint8_t data[kMaxFittingData];
    const Format* last = nullptr;
    eachRecord(disk, track, n.records, [&](const DiskRecord& r, int index) {
        if (last == nullptr) {
            const Format& f = formatOf(r);
            w.repeat(f, f.gapByte, f.gap4a);
            w.repeat(f, 0x00, f.sync);
            if (&f == &kFm) {
                w.fm(0xFC, kFmIndexClock);
            } else {
                for (int k = 0; k < 3; ++k) w.mfmMark(kMfmC2);
                w.mfm(0xFC);
            }
            w.repeat(f, f.gapByte, f.gap1);
        }
        last = &formatOf(r);
        int length = 0;
        if (hasDataField(r) && r.length > 0)
            length = disk.readRecordData(track, index, data, r.length < kMaxFittingData ? r.length : kMaxFittingData);
        writeRecord(w, r, data, length, gap3);
    });
    w.fill(last != nullptr ? *last : formatOf(defaultEncoding));
    return 1;
}

int cellsOf(int bitRate, int rpm) { return bitRate * 120000 / rpm; }

void putLe16(std::uint8_t* at, int value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

int trackCells(Disk& disk, int track, int revolutionCells, int defaultEncoding, std::uint8_t* out, int capacity) {
    if (out == nullptr || capacity <= 0 || revolutionCells <= 0 || revolutionCells > kMaxRevolutionCells) return 0;
    CellWriter w(out, capacity, 0, false);
    return writeTrack(disk, track, revolutionCells, defaultEncoding, w) != 0 ? capacity : 0;
}

bool hfeLayoutOf(Disk& disk, const HfeOptions& options, HfeLayout* layout, TrackRefusal* refusal) {
    HfeLayout l{};
    l.map = disk.trackMap();
    l.sides = l.map.heads;
    l.doubleStep = options.doubleStep;
    l.writeAllowed = !disk.writeProtected();
    const MediaKind* media = mediaKind(disk.mediaType());

    // What each place's records need, the most of them, and the encodings.
    long long need[kTrackCount] = {};
    int largestAt = -1, formatted = 0, overDouble = 0;
    int lastCylinder = 0;
    bool laterFm = true, laterAny = false;
    int cylinder0[2] = {-1, -1};
    for (int p = 0; p < placeCount(l.map); ++p) {
        TrackPlace place = placeAt(l.map, p);
        int t = trackIndexOf(l.map, place);
        TrackNeeds n = needsOf(disk, t);
        if (n.records == 0) continue;
        need[p] = n.tooMany ? kMaxRevolutionCells + 1LL : smallestCells(n);
        if (largestAt < 0 || need[p] > need[largestAt]) largestAt = p;
        ++formatted;
        if (need[p] > cellsOf(250, 300)) ++overDouble;
        lastCylinder = place.cylinder;
        if (place.cylinder == 0) {
            cylinder0[place.side] = n.encoding;
        } else {
            laterAny = true;
            laterFm = laterFm && n.encoding == kHfeEncodingFm;
        }
    }
    l.cylinders = lastCylinder + 1;
    if (hfeFileCylinders(l) > kMaxHfeCylinders)
        return refuse(refusal, trackIndexOf(l.map, TrackPlace{lastCylinder, 0}), TrackPlace{lastCylinder, 0},
                      "%d cylinders twice over are more than an HFE file holds (%d)", l.cylinders, kMaxHfeCylinders);
    l.encoding = laterAny ? (laterFm ? kHfeEncodingFm : kHfeEncodingMfm) : cylinder0[0] >= 0 ? cylinder0[0] : kHfeEncodingMfm;
    for (int s = 0; s < 2; ++s) l.track0Encoding[s] = cylinder0[s] >= 0 && cylinder0[s] != l.encoding ? cylinder0[s] : -1;

    // The media byte's timing, unless the tracks say it is wrong: a
    // double-density disk most of whose tracks need a high-density
    // revolution (one overlong track is the track's fault, not the byte's),
    // or a high-density one of a double-density disk's cylinders and tracks.
    long long largest = largestAt < 0 ? 0 : need[largestAt];
    bool fitsDouble = largest <= cellsOf(250, 300), fitsHigh = largest <= cellsOf(500, 300);
    bool mostlyHigh = 2 * overDouble > formatted;
    bool high;
    l.timing = HfeTiming::kMedia;
    if (media == nullptr) {
        high = mostlyHigh && fitsHigh;
        l.timing = HfeTiming::kTracksNoMedia;
    } else if (!media->highDensity && mostlyHigh && fitsHigh) {
        high = true;
        l.timing = HfeTiming::kTracksNotMedia;
    } else if (media->highDensity && fitsDouble && l.cylinders <= 42 && largestAt >= 0) {
        high = false;
        l.timing = HfeTiming::kTracksNotMedia;
    } else {
        high = media->highDensity;
    }
    l.bitRate = high ? 500 : 250;
    // High density turns at 360 rpm where its tracks fit and it has no more
    // cylinders than the 1.2 MB disks' 77; the 1.44 MB kind at 300.
    if (options.rpm != 0) l.rpm = options.rpm;
    else l.rpm = high && l.cylinders <= 77 && largest <= cellsOf(500, 360) ? 360 : 300;
    l.revolutionCells = cellsOf(l.bitRate, l.rpm);
    l.sideBytes = (l.revolutionCells + 7) / 8;

    for (int p = 0; p < placeCount(l.map); ++p) {
        if (need[p] <= l.revolutionCells) continue;
        TrackPlace place = placeAt(l.map, p);
        int t = trackIndexOf(l.map, place);
        int records = disk.recordCount(t);
        if (need[p] > kMaxRevolutionCells)
            return refuse(refusal, t, place, "%d records do not fit one revolution at any rate", records);
        return refuse(refusal, t, place,
                      "does not fit one revolution at %d kbit/s and %d rpm: its %d records need %lld cells with the "
                      "smallest gaps, a revolution has %d",
                      l.bitRate, l.rpm, records, need[p], l.revolutionCells);
    }
    *layout = l;
    return true;
}

int hfeHead(const HfeLayout& l, std::uint8_t* out, int capacity) {
    int bytes = (1 + hfeListBlocks(l)) * kHfeBlockSize;
    if (out == nullptr || capacity < bytes) return 0;
    std::memset(out, 0xFF, static_cast<std::size_t>(bytes));
    std::memcpy(out + kHfeSignatureOffset, "HXCPICFE", 8);
    out[kHfeRevisionOffset] = 0;
    out[kHfeCylindersOffset] = static_cast<std::uint8_t>(hfeFileCylinders(l));
    out[kHfeSidesOffset] = static_cast<std::uint8_t>(l.sides);
    out[kHfeEncodingOffset] = static_cast<std::uint8_t>(l.encoding);
    putLe16(out + kHfeBitRateOffset, l.bitRate);
    putLe16(out + kHfeRpmOffset, l.rpm);
    out[kHfeInterfaceOffset] = l.bitRate >= 500 ? 1 : 7;
    putLe16(out + kHfeTrackListOffset, 1);
    out[kHfeWriteAllowedOffset] = l.writeAllowed ? 0xFF : 0x00;
    out[kHfeSingleStepOffset] = l.doubleStep ? 0x00 : 0xFF;
    for (int s = 0; s < 2; ++s) {
        if (l.track0Encoding[s] < 0) continue;
        out[kHfeTrack0EncodingOffset + 2 * s] = 0x00;
        out[kHfeTrack0EncodingOffset + 2 * s + 1] = static_cast<std::uint8_t>(l.track0Encoding[s]);
    }
    std::uint8_t* list = out + kHfeBlockSize;
    for (int c = 0; c < hfeFileCylinders(l); ++c) {
        putLe16(list + 4 * c, 1 + hfeListBlocks(l) + c * hfeCylinderBlocks(l));
        putLe16(list + 4 * c + 2, 2 * l.sideBytes);
    }
    return bytes;
}

int hfeCylinder(Disk& disk, const HfeLayout& l, int cylinder, std::uint8_t* out, int capacity) {
    int bytes = hfeCylinderBlocks(l) * kHfeBlockSize;
    if (out == nullptr || capacity < bytes || cylinder < 0 || cylinder >= hfeFileCylinders(l)) return 0;
    int onDisk = l.doubleStep ? cylinder / 2 : cylinder;
    for (int side = 0; side < 2; ++side) {
        CellWriter w(out, bytes / 2, side, true);
        int t = side < l.sides ? trackIndexOf(l.map, TrackPlace{onDisk, side}) : kTrackCount;
        int encoding = onDisk == 0 && l.track0Encoding[side] >= 0 ? l.track0Encoding[side] : l.encoding;
        if (writeTrack(disk, t, l.revolutionCells, encoding, w) == 0) return 0;
    }
    return bytes;
}

}  // namespace d88
