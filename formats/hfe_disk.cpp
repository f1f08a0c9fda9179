// An HFE file read back as a disk: the header and track list (formats.h
// draws them), then each side's cells decoded as a controller reads them.
//
//   cells, first in time in each byte's bit 0:
//     MFM  a byte is 16 cells, clock then data for each bit from the
//          highest; a mark is three A1 with a clock cell missing
//          (0x4489), then FE (ID) or FB, F8 (data, deleted data)
//     FM   a byte is 32 cells at the file's rate, each FM cell two: clock,
//          0, data, 0 for each bit; a mark is FE, FB or F8 with clock C7
//   ID field: mark, C H R N, CRC; data field: mark, data, CRC; each CRC
//   CRC-16/CCITT from 0xFFFF over the A1s (MFM), the mark and the field.
#include <d88/formats.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include <d88/d88_layout.h>
#include <d88/record_state.h>

#include "crc16.h"

namespace d88 {

namespace {

// Patterns as cells first in time in bit 0, as the file holds them.
constexpr std::uint32_t firstInBit0(std::uint32_t highFirst, int cells) {
    std::uint32_t out = 0;
    for (int i = 0; i < cells; ++i) out |= ((highFirst >> (cells - 1 - i)) & 1u) << i;
    return out;
}
constexpr std::uint32_t kMfmSync = firstInBit0(0x4489, 16);  // A1 with a clock cell missing
// FM marks as 32 cells: each bit clock, 0, data, 0.
constexpr std::uint32_t fmMark(int value, int clock) {
    std::uint32_t cells = 0;
    for (int i = 7; i >= 0; --i) cells = (cells << 4) | (((clock >> i) & 1u) << 3) | (((value >> i) & 1u) << 1);
    return firstInBit0(cells, 32);
}
constexpr std::uint32_t kFmId = fmMark(0xFE, 0xC7), kFmData = fmMark(0xFB, 0xC7), kFmDeleted = fmMark(0xF8, 0xC7);
constexpr std::uint32_t kFmMarks[3] = {kFmId, kFmData, kFmDeleted};

// A side's cells in time order, each byte's first in its bit 0, with
// kCellsPadding bytes of zeros after them so that no look reads past the end.
constexpr int kCellsPadding = 16;
struct Cells {
    const std::uint8_t* bytes;
    std::size_t count;  // the bytes that hold cells
    std::size_t size() const { return count * 8; }
    // The 32 cells from cell i on, the first in bit 0.
    std::uint32_t window(std::size_t i) const {
        const std::uint8_t* b = bytes + (i >> 3);
        std::uint64_t v = static_cast<std::uint64_t>(b[0]) | static_cast<std::uint64_t>(b[1]) << 8 |
                          static_cast<std::uint64_t>(b[2]) << 16 | static_cast<std::uint64_t>(b[3]) << 24 |
                          static_cast<std::uint64_t>(b[4]) << 32;
        return static_cast<std::uint32_t>(v >> (i & 7));
    }
};

// What cells say at once: the data byte of 16 MFM cells; the data bits of
// FM's cells 2 and 6 of a byte; and for 16 cells from an even byte's
// start, the offsets s (0-15) from it at which a mark pattern may start, as
// far as those cells show it (MFM's in bit s, FM's in bit 16 + s), and of
// the 16 after them, the offsets whose pattern goes on there. Both at once
// leave an MFM sync certain and an FM mark all but certain.
struct CellTables {
    std::uint8_t fmData[256];
    std::uint8_t mfmData[1 << 16];
    std::uint32_t starts[1 << 16], goesOn[1 << 16];
};

std::unique_ptr<CellTables> makeCellTables() {
    auto t = std::make_unique<CellTables>();
    // MFM's data cells are the second of each pair, the first data bit highest.
    std::uint8_t half[256];
    for (unsigned v = 0; v < 256; ++v) {
        half[v] = static_cast<std::uint8_t>(((v >> 1) & 1) << 3 | ((v >> 3) & 1) << 2 | ((v >> 5) & 1) << 1 | ((v >> 7) & 1));
        t->fmData[v] = static_cast<std::uint8_t>(((v >> 2) & 1) << 1 | ((v >> 6) & 1));
    }
    for (unsigned w = 0; w < (1u << 16); ++w) t->mfmData[w] = static_cast<std::uint8_t>(half[w & 0xFF] << 4 | half[w >> 8]);
    // Cells from bit `from` on hold the value; the others are any.
    auto mark = [](std::uint32_t* table, unsigned from, unsigned value, unsigned cells, unsigned bit) {
        unsigned others = 16 - cells;
        for (unsigned any = 0; any < (1u << others); ++any) {
            unsigned key = from == 0 ? (any << cells | value) : (value << from | any);
            table[key & 0xFFFF] |= 1u << bit;
        }
    };
    for (unsigned s = 0; s < 16; ++s) {
        // A pattern from offset s: its first 16 - s cells end the first 16.
        mark(t->starts, s, kMfmSync & ((1u << (16 - s)) - 1), 16 - s, s);
        mark(t->goesOn, 0, s == 0 ? 0 : kMfmSync >> (16 - s), s, s);
        for (std::uint32_t m : kFmMarks) {
            mark(t->starts, s, m & ((1u << (16 - s)) - 1), 16 - s, 16 + s);
            mark(t->goesOn, 0, (m >> (16 - s)) & 0xFFFF, 16, 16 + s);
        }
    }
    return t;
}

const CellTables& cellTables() {
    static const std::unique_ptr<CellTables> tables = makeCellTables();
    return *tables;
}

int mfmByte(const Cells& c, std::size_t at) { return cellTables().mfmData[c.window(at) & 0xFFFF]; }

int fmByte(const Cells& c, std::size_t at) {
    const CellTables& t = cellTables();
    std::uint32_t w = c.window(at);
    return t.fmData[w & 0xFF] << 6 | t.fmData[(w >> 8) & 0xFF] << 4 | t.fmData[(w >> 16) & 0xFF] << 2 | t.fmData[w >> 24];
}

// A mark found: where its field's first byte starts, the mark byte, FM or not.
struct Mark {
    std::size_t field;
    int mark;
    bool fm;
};

// Every mark, in the order of the cells their patterns end at. The
// tables rule out all but a sync or a mark at once, eight bytes a step;
// what is left is looked at closely.
std::vector<Mark> marksOf(const Cells& c) {
    const CellTables& t = cellTables();
    std::vector<Mark> mfm, fm;
    std::vector<std::size_t> mfmEnds;
    int syncs = 0;             // MFM A1s in a row
    std::size_t lastSync = 0;  // the cell the last ended at
    auto look = [&](std::uint32_t both, std::size_t base) {
        for (unsigned s = 0, starts = both & 0xFFFF; starts != 0; ++s, starts >>= 1) {
            std::size_t end = base + s + 16;
            if ((starts & 1) == 0 || end > c.size() || (c.window(base + s) & 0xFFFF) != kMfmSync) continue;
            syncs = end - lastSync == 16 ? syncs + 1 : 1;
            lastSync = end;
            if (syncs != 3) continue;
            int mark = mfmByte(c, end);
            if (mark == 0xFE || mark == 0xFB || mark == 0xF8) {
                mfm.push_back(Mark{end + 16, mark, false});
                mfmEnds.push_back(end);
            }
        }
        for (unsigned s = 0, starts = both >> 16; starts != 0; ++s, starts >>= 1) {
            std::size_t end = base + s + 32;
            if ((starts & 1) == 0 || end > c.size()) continue;
            std::uint32_t w = c.window(base + s);
            if (w == kFmId || w == kFmData || w == kFmDeleted)
                fm.push_back(Mark{end, w == kFmId ? 0xFE : w == kFmData ? 0xFB : 0xF8, true});
        }
    };
    const std::uint8_t* b = c.bytes;
    auto key = [b](std::size_t at) { return b[at] | static_cast<unsigned>(b[at + 1]) << 8; };
    unsigned k0 = key(0);
    for (std::size_t k = 0; k < c.count; k += 8) {
        unsigned k1 = key(k + 2), k2 = key(k + 4), k3 = key(k + 6), k4 = key(k + 8);
        std::uint32_t c0 = t.starts[k0] & t.goesOn[k1], c1 = t.starts[k1] & t.goesOn[k2];
        std::uint32_t c2 = t.starts[k2] & t.goesOn[k3], c3 = t.starts[k3] & t.goesOn[k4];
        k0 = k4;
        if ((c0 | c1 | c2 | c3) == 0) continue;
        std::size_t base = 8 * k;
        if (c0 != 0) look(c0, base);
        if (c1 != 0) look(c1, base + 16);
        if (c2 != 0) look(c2, base + 32);
        if (c3 != 0) look(c3, base + 48);
    }
    // FM's are found by where they end (their field), MFM's by their last A1's end.
    std::vector<Mark> marks;
    marks.reserve(mfm.size() + fm.size());
    std::size_t i = 0, j = 0;
    while (i < mfm.size() || j < fm.size()) {
        if (j == fm.size() || (i < mfm.size() && mfmEnds[i] < fm[j].field)) marks.push_back(mfm[i++]);
        else marks.push_back(fm[j++]);
    }
    return marks;
}

// A field's bytes from cell at: count of them, MFM's 16 cells each, FM's 32.
void bytesOf(const Cells& c, std::size_t at, bool fm, int count, std::uint8_t* out) {
    if (fm) {
        for (int k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(fmByte(c, at + 32 * static_cast<std::size_t>(k)));
        return;
    }
    const std::uint8_t* data = cellTables().mfmData;
    const std::uint8_t* b = c.bytes + (at >> 3);
    unsigned shift = at & 7;
    int k = 0;
    // Three bytes from each eight of cells.
    for (; k + 3 <= count; k += 3, b += 6) {
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        w >>= shift;
        out[k] = data[w & 0xFFFF];
        out[k + 1] = data[(w >> 16) & 0xFFFF];
        out[k + 2] = data[(w >> 32) & 0xFFFF];
    }
    for (; k < count; ++k, b += 2) {
        unsigned w = (b[0] | static_cast<unsigned>(b[1]) << 8 | static_cast<unsigned>(b[2]) << 16) >> shift;
        out[k] = data[w & 0xFFFF];
    }
}

}  // namespace

bool HfeImageDisk::open(std::string* why) {
    std::uint8_t head[kHfeBlockSize];
    if (file_.fileSize() < kHfeBlockSize || file_.readFileBytes(0, head, kHfeBlockSize) != kHfeBlockSize) {
        *why = "shorter than an HFE header";
        return false;
    }
    if (std::memcmp(head + kHfeSignatureOffset, "HXCPICFE", 8) != 0) {
        *why = std::memcmp(head, "HXCHFEV3", 8) == 0 ? "an HFE file of version 3, which is not read here" : "no HFE signature";
        return false;
    }
    HfeFileHeader& h = header_;
    h.cylinders = head[kHfeCylindersOffset];
    h.sides = head[kHfeSidesOffset];
    h.encoding = head[kHfeEncodingOffset];
    h.bitRate = readLe16(head + kHfeBitRateOffset);
    h.rpm = readLe16(head + kHfeRpmOffset);
    h.interfaceMode = head[kHfeInterfaceOffset];
    h.listBlock = readLe16(head + kHfeTrackListOffset);
    h.writeAllowed = head[kHfeWriteAllowedOffset] != 0x00;
    h.doubleStep = head[kHfeSingleStepOffset] == 0x00;
    if (h.cylinders == 0 || (h.sides != 1 && h.sides != 2)) {
        *why = "its header gives " + std::to_string(h.cylinders) + " cylinders and " + std::to_string(h.sides) + " sides";
        return false;
    }
    std::uint8_t list[4 * 256];
    long long listAt = static_cast<long long>(h.listBlock) * kHfeBlockSize;
    if (file_.readFileBytes(listAt, list, 4 * h.cylinders) != 4 * h.cylinders) {
        *why = "its track list lies past the file's end";
        return false;
    }
    list_.clear();
    tracks_.assign(2 * static_cast<std::size_t>(h.cylinders), Track{});
    for (int c = 0; c < h.cylinders; ++c) list_.push_back(static_cast<std::uint32_t>(readLe16(list + 4 * c)) |
                                                         static_cast<std::uint32_t>(readLe16(list + 4 * c + 2)) << 16);
    // Double-stepped over more cylinders than a disk has: each written
    // twice, as an earlier writer did. Single-stepped with each cylinder's
    // records naming half its number: the same, said so.
    halved_ = h.doubleStep && h.cylinders > kMaxDoubleStepCylinders;
    if (!halved_ && h.cylinders >= 4) {
        bool pairs = true, any = false;
        for (int c = 0; c < h.cylinders && pairs; ++c) {
            for (const Decoded& d : decode(c, 0).records) {
                any = any || c >= 2;
                pairs = pairs && d.record.id.c == c / 2;
            }
        }
        halved_ = pairs && any;
    }
    bool high = h.bitRate >= 400;
    media_ = high ? 0x20 : h.sides == 1 ? (cylinders() > kMaxDoubleStepCylinders ? 0x40 : 0x30)
                                          : (cylinders() > kMaxDoubleStepCylinders ? 0x10 : 0x00);
    return true;
}

HfeImageDisk::Track& HfeImageDisk::decode(int fileCylinder, int side) {
    if (fileCylinder < 0 || fileCylinder >= header_.cylinders || side < 0 || side >= header_.sides) return none_;
    Track& track = tracks_[static_cast<std::size_t>(fileCylinder * 2 + side)];
    if (track.decoded) return track;
    track.decoded = true;
    std::vector<Decoded>& decodedRecords = track.records;
    std::vector<std::uint8_t>& decodedData = track.data;
    std::uint32_t entry = list_[static_cast<std::size_t>(fileCylinder)];
    long long first = static_cast<long long>(entry & 0xFFFF) * kHfeBlockSize;
    int length = static_cast<int>(entry >> 16);
    // Both sides lie in one stretch: read once for the two.
    if (cylinderRead_ != fileCylinder) {
        cylinder_.resize(static_cast<std::size_t>(length));
        cylinderGot_ = file_.readFileBytes(first, cylinder_.data(), length);
        cylinderRead_ = fileCylinder;
    }
    const std::vector<std::uint8_t>& bytes = cylinder_;
    int got = cylinderGot_;
    if (got <= 0) return track;
    // The side's halves of each block, first cell in each byte's bit 0.
    std::size_t count = 0;
    std::size_t room = static_cast<std::size_t>(got) / 2 + kHfeHalfBlock + kCellsPadding;
    if (cells_.size() < room) cells_.resize(room);
    for (int block = 0; block * kHfeBlockSize + side * kHfeHalfBlock < got; ++block) {
        int from = block * kHfeBlockSize + side * kHfeHalfBlock;
        int n = got - from < kHfeHalfBlock ? got - from : kHfeHalfBlock;
        std::memcpy(cells_.data() + count, bytes.data() + from, static_cast<std::size_t>(n));
        count += static_cast<std::size_t>(n);
    }
    std::memset(cells_.data() + count, 0, kCellsPadding);
    const Cells c{cells_.data(), count};
    std::vector<Mark> marks = marksOf(c);
    static const std::uint8_t kA1[3] = {0xA1, 0xA1, 0xA1};
    // The next mark of the same encoding after index m: FM's mark can be
    // the cells of MFM data, and is nothing there.
    auto nextOf = [&marks](std::size_t m) {
        std::size_t j = m + 1;
        while (j < marks.size() && marks[j].fm != marks[m].fm) ++j;
        return j;
    };
    std::size_t consumed = 0;  // the cells fields read so far end at
    std::vector<std::uint8_t> scratch;
    for (std::size_t m = 0; m < marks.size(); ++m) {
        const Mark& id = marks[m];
        if (id.mark != 0xFE || id.field < consumed) continue;
        std::uint8_t field[6];
        bytesOf(c, id.field, id.fm, 6, field);
        std::uint8_t idMark = 0xFE;
        std::uint16_t crc = crc16(id.fm ? kCrc16Start : crc16(kCrc16Start, kA1, 3), &idMark, 1);
        unsigned flags = id.fm ? kSingleDensity : 0u;
        if (crc16(crc, field, 4) != static_cast<unsigned>(field[4] << 8 | field[5])) flags |= kIdCrcError;
        Decoded d{DiskRecord{SectorId{field[0], field[1], field[2], field[3]}, 0, 0, 0}, decodedData.size()};
        std::size_t width = id.fm ? 32 : 16;
        consumed = id.field + 6 * width;
        // Its data field: the next mark of its encoding, where it is a data mark.
        std::size_t dataAt = nextOf(m);
        const Mark* data = dataAt < marks.size() && marks[dataAt].mark != 0xFE ? &marks[dataAt] : nullptr;
        if (data == nullptr) {
            d.record.flags = flags | kNoDataMark;
            decodedRecords.push_back(d);
            continue;
        }
        if (data->mark == 0xF8) flags |= kDeletedMark;
        // Up to the next mark of its encoding, or the track's end.
        std::size_t after = nextOf(dataAt);
        std::size_t end = after < marks.size() ? marks[after].field : c.size();
        if (end < data->field) end = data->field;  // a mark cut off by the track's end
        int most = static_cast<int>((end - data->field) / width);
        if (most > 0x7FFF) most = 0x7FFF;
        // The length its CRC ends: 128 << N where that matches, else the
        // first that does, else 128 << N read with a data CRC error. Only
        // what 128 << N needs is decoded, unless it does not match.
        int nominal = field[3] <= 7 ? 128 << field[3] : 0;
        std::uint8_t dataMark = static_cast<std::uint8_t>(data->mark);
        std::uint16_t start = crc16(id.fm ? kCrc16Start : crc16(kCrc16Start, kA1, 3), &dataMark, 1);
        std::vector<std::uint8_t>& bytes2 = scratch;
        int decoded = nominal + 2 <= most ? nominal + 2 : most;
        bytes2.resize(static_cast<std::size_t>(decoded > 0 ? decoded : 0));
        bytesOf(c, data->field, id.fm, decoded, bytes2.data());
        auto endsAt = [&bytes2](int k, std::uint16_t sum) {
            return sum == static_cast<unsigned>(bytes2[static_cast<std::size_t>(k)] << 8 | bytes2[static_cast<std::size_t>(k) + 1]);
        };
        int found = -1;
        if (nominal + 2 <= most && endsAt(nominal, crc16(start, bytes2.data(), static_cast<std::size_t>(nominal)))) {
            found = nominal;
        } else {
            bytes2.resize(static_cast<std::size_t>(most > 0 ? most : 0));
            if (most > decoded) bytesOf(c, data->field + static_cast<std::size_t>(decoded) * width, id.fm, most - decoded, bytes2.data() + decoded);
            std::uint16_t sum = start;
            for (int k = 0; k + 2 <= most; ++k) {
                if (k > 0 && endsAt(k, sum)) {
                    found = k;
                    break;
                }
                sum = crc16(sum, bytes2.data() + k, 1);
            }
        }
        int take = found;
        if (take < 0) {
            take = nominal <= most ? nominal : most;
            flags |= kDataCrcError;
        }
        d.record.length = take;
        d.record.flags = flags;
        decodedData.insert(decodedData.end(), bytes2.begin(), bytes2.begin() + take);
        decodedRecords.push_back(d);
        consumed = data->field + static_cast<std::size_t>(take + 2) * width;
    }
    return track;
}

bool HfeImageDisk::select(int track) {
    if (track == track_) return true;
    track_ = track;
    int sides = header_.sides;
    if (track < 0 || track >= kTrackCount || track / sides >= cylinders()) {
        now_ = &none_;
        return false;
    }
    int cylinder = track / sides, side = track % sides;
    now_ = &decode(halved_ ? 2 * cylinder : cylinder, side);
    return true;
}

int HfeImageDisk::recordCount(int track) {
    select(track);
    return static_cast<int>(now_->records.size());
}

int HfeImageDisk::listRecords(int track, int first, DiskRecord* destination, int capacity) {
    int count = recordCount(track), n = 0;
    for (int i = first; i >= 0 && i < count && n < capacity; ++i) destination[n++] = now_->records[static_cast<std::size_t>(i)].record;
    return n;
}

int HfeImageDisk::readRecordData(int track, int index, std::uint8_t* destination, int maxLength) {
    if (index < 0 || index >= recordCount(track) || maxLength <= 0) return 0;
    const Decoded& d = now_->records[static_cast<std::size_t>(index)];
    int n = d.record.length < maxLength ? d.record.length : maxLength;
    if (n > 0) std::memcpy(destination, now_->data.data() + d.data, static_cast<std::size_t>(n));
    return n;
}

int HfeImageDisk::readSector(int track, const SectorId& id, std::uint8_t* destination, int maxLength) {
    int count = recordCount(track);
    for (int i = 0; i < count; ++i) {
        const SectorId& r = now_->records[static_cast<std::size_t>(i)].record.id;
        if (r.c == id.c && r.h == id.h && r.r == id.r && r.n == id.n) return readRecordData(track, i, destination, maxLength);
    }
    return 0;
}

int HfeImageDisk::readRun(const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length,
                          RunVisitor visitor, void* context) {
    return runOfSectors(*this, first, range, destination, length, visitor, context);
}

std::vector<std::string> HfeImageDisk::unformatted() {
    std::vector<std::string> out;
    for (int t = 0; t < cylinders() * header_.sides && t < kTrackCount; ++t)
        if (recordCount(t) == 0) {
            char words[16];
            std::snprintf(words, sizeof words, "C %02x H %02x", t / header_.sides, t % header_.sides);
            out.push_back(words);
        }
    return out;
}

}  // namespace d88
