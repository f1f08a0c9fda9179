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
#include <cstring>

#include <boost/crc.hpp>

#include <d88/d88_layout.h>
#include <d88/record_state.h>

namespace d88 {

namespace {

using Crc16 = boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false>;

constexpr std::uint16_t kMfmSync = 0x4489;  // A1 with a clock cell missing, first cell highest
// FM marks as 32 cells, first cell highest: each bit clock, 0, data, 0.
constexpr std::uint32_t fmMark(int value, int clock) {
    std::uint32_t cells = 0;
    for (int i = 7; i >= 0; --i) cells = (cells << 4) | (((clock >> i) & 1u) << 3) | (((value >> i) & 1u) << 1);
    return cells;
}
constexpr std::uint32_t kFmId = fmMark(0xFE, 0xC7), kFmData = fmMark(0xFB, 0xC7), kFmDeleted = fmMark(0xF8, 0xC7);

// A side's cells in time order: its bytes, each first in time in bit 0.
struct Cells {
    std::vector<std::uint8_t> bytes;
    std::size_t size() const { return bytes.size() * 8; }
    int at(std::size_t i) const { return i < size() ? (bytes[i >> 3] >> (i & 7)) & 1 : 0; }
    // The byte whose bits are every step-th cell from first: MFM's data
    // cells (step 2), FM's (step 4).
    int byteAt(std::size_t first, int step) const {
        int v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 1) | at(first + static_cast<std::size_t>(k * step));
        return v;
    }
};

// A mark found: where its field's first byte starts, the mark byte, FM or not.
struct Mark {
    std::size_t field;
    int mark;
    bool fm;
};

std::vector<Mark> marksOf(const Cells& c) {
    std::vector<Mark> marks;
    std::uint32_t reg = 0;
    int syncs = 0;              // MFM A1s in a row
    std::size_t lastSync = 0;   // the cell the last ended at
    for (std::size_t i = 0; i < c.size(); ++i) {
        reg = (reg << 1) | static_cast<std::uint32_t>((c.bytes[i >> 3] >> (i & 7)) & 1);
        if ((reg & 0xFFFF) == kMfmSync) {
            syncs = i + 1 - lastSync == 16 ? syncs + 1 : 1;
            lastSync = i + 1;
            if (syncs == 3) {
                int mark = c.byteAt(i + 2, 2);
                if (mark == 0xFE || mark == 0xFB || mark == 0xF8) marks.push_back(Mark{i + 1 + 16, mark, false});
            }
        }
        if (reg == kFmId || reg == kFmData || reg == kFmDeleted)
            marks.push_back(Mark{i + 1, reg == kFmId ? 0xFE : reg == kFmData ? 0xFB : 0xF8, true});
    }
    return marks;
}

// A field's bytes from cell at: count of them, MFM's data cells at odd
// places after each byte's start, FM's at the third of four.
void bytesOf(const Cells& c, std::size_t at, bool fm, int count, std::uint8_t* out) {
    int step = fm ? 4 : 2, width = fm ? 32 : 16;
    for (int k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(c.byteAt(at + static_cast<std::size_t>(k * width) + (fm ? 2 : 1), step));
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
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    int got = file_.readFileBytes(first, bytes.data(), length);
    if (got <= 0) return track;
    // The side's halves of each block, first cell in each byte's bit 0.
    Cells c;
    c.bytes.reserve(static_cast<std::size_t>(got) / 2 + 1);
    for (int block = 0; block * kHfeBlockSize + side * kHfeHalfBlock < got; ++block)
        for (int i = 0; i < kHfeHalfBlock; ++i) {
            int at = block * kHfeBlockSize + side * kHfeHalfBlock + i;
            if (at >= got) break;
            c.bytes.push_back(bytes[static_cast<std::size_t>(at)]);
        }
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
    for (std::size_t m = 0; m < marks.size(); ++m) {
        const Mark& id = marks[m];
        if (id.mark != 0xFE || id.field < consumed) continue;
        std::uint8_t field[6];
        bytesOf(c, id.field, id.fm, 6, field);
        Crc16 crc;
        if (!id.fm) crc.process_bytes(kA1, 3);
        crc.process_byte(0xFE);
        crc.process_bytes(field, 4);
        unsigned flags = id.fm ? kSingleDensity : 0u;
        if (crc.checksum() != static_cast<unsigned>(field[4] << 8 | field[5])) flags |= kIdCrcError;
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
        std::vector<std::uint8_t> bytes2(static_cast<std::size_t>(most > 0 ? most : 0));
        bytesOf(c, data->field, id.fm, most, bytes2.data());
        // The length its CRC ends: 128 << N where that matches, else the
        // first that does, else 128 << N read with a data CRC error.
        int nominal = field[3] <= 7 ? 128 << field[3] : 0;
        Crc16 sum;
        if (!id.fm) sum.process_bytes(kA1, 3);
        sum.process_byte(static_cast<unsigned char>(data->mark));
        int found = -1;
        for (int k = 0; k + 2 <= most; ++k) {
            if (sum.checksum() == static_cast<unsigned>(bytes2[static_cast<std::size_t>(k)] << 8 | bytes2[static_cast<std::size_t>(k) + 1])) {
                if (k == nominal) {
                    found = k;
                    break;
                }
                if (found < 0 && k > 0) found = k;
            }
            sum.process_byte(bytes2[static_cast<std::size_t>(k)]);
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
