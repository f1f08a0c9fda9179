// The cells of a track, MFM or FM, as a controller formats and reads it:
// each record's ID, mark, data and CRC status, in the gaps of its format.
#include "cells.h"

#include <cstring>

#include "crc16.h"
#include "tracks.h"

namespace d88 {

namespace {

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

}  // namespace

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

namespace {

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

// Runs longer than this many units are copied from a made half block.
constexpr int kCopiedRun = 64;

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
    // A run of one byte: after an MFM run's first, every byte of it has
    // the same cells, and so has every FM byte (two units, low first); a
    // long run is copied from a half block of them.
    void repeat(const Format& f, std::uint8_t value, int count) {
        if (count <= 0) return;
        std::uint16_t units[2];
        long long left;
        if (&f == &kFm) {
            std::uint32_t cells = kCells.fm[value];
            units[0] = static_cast<std::uint16_t>(cells);
            units[1] = static_cast<std::uint16_t>(cells >> 16);
            left = 2LL * count;
            if (!full()) previous_ = value & 1;
        } else {
            mfm(value);
            units[0] = units[1] = kCells.mfm[value & 1][value];
            left = count - 1;
        }
        std::uint8_t run[kHfeHalfBlock + 4];
        bool copied = left > kCopiedRun;
        if (copied)
            for (int i = 0; i < kHfeHalfBlock / 2 + 2; ++i) {
                run[2 * i] = static_cast<std::uint8_t>(units[i & 1]);
                run[2 * i + 1] = static_cast<std::uint8_t>(units[i & 1] >> 8);
            }
        int next = 0;
        while (left > 0 && capacity_ - written_ >= 2) {
            int n = (kHfeHalfBlock - written_ % kHfeHalfBlock) / 2;
            if (n > (capacity_ - written_) / 2) n = (capacity_ - written_) / 2;
            if (n > left) n = static_cast<int>(left);
            std::uint8_t* at = address();
            if (copied) {
                std::memcpy(at, run + 2 * next, 2 * static_cast<std::size_t>(n));
                next ^= n & 1;
            } else {
                for (int i = 0; i < n; ++i, next ^= 1) {
                    at[2 * i] = static_cast<std::uint8_t>(units[next]);
                    at[2 * i + 1] = static_cast<std::uint8_t>(units[next] >> 8);
                }
            }
            written_ += 2 * n;
            left -= n;
        }
        if (left > 0) put(units[next]);  // into an odd last byte, or dropped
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
        std::uint16_t crc = kCrc16Start;
        w.repeat(f, 0x00, f.sync);
        if (fm) {
            w.fm(mark, kFmMarkClock);
        } else {
            static const std::uint8_t kA1[3] = {0xA1, 0xA1, 0xA1};
            crc = crc16(crc, kA1, 3);
            for (int i = 0; i < 3; ++i) w.mfmMark(kMfmA1);
            w.mfm(mark);
        }
        crc = crc16(crc, &mark, 1);
        crc = crc16(crc, bytes, static_cast<std::size_t>(count));
        w.bytes(f, bytes, count);
        // A CRC that does not match keeps the error the controller read.
        unsigned value = crc ^ (crcError ? 0xFFFFu : 0u);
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

}  // namespace

int writeTrackCells(Disk& disk, int track, int revolutionCells, int defaultEncoding, std::uint8_t* out, int capacity, int side,
                    bool interleaved) {
    CellWriter w(out, capacity, side, interleaved);
    return writeTrack(disk, track, revolutionCells, defaultEncoding, w);
}

int trackCells(Disk& disk, int track, int revolutionCells, int defaultEncoding, std::uint8_t* out, int capacity) {
    if (out == nullptr || capacity <= 0 || revolutionCells <= 0 || revolutionCells > kMaxRevolutionCells) return 0;
    return writeTrackCells(disk, track, revolutionCells, defaultEncoding, out, capacity, 0, false) != 0 ? capacity : 0;
}

}  // namespace d88
