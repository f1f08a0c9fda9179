// A regular disk as a raw sector image: its sectors' data in C, H, R order.
#include <d88/formats.h>
#include <d88/forms.h>

#include <cerrno>

#include <cstdio>
#include <cstring>

#include "tracks.h"

namespace d88 {

namespace {

// What a regular track's walk gives: its records' R, N and lengths, as far
// as they make a regular track; R 1 to 255 at most.
constexpr int kMaxRegularSectors = 255;

struct TrackShape {
    bool formatted;
    int records;
    bool present[256];
    bool twice;            // an R more than once
    int twiceR;
    int sizeCode;          // of the first record; -1 when they differ
    int otherN;            // one that differs
    int badLengthR;        // a record whose length is not 128 << N, or -1
    int badLength;
};

void shapeOf(Disk& disk, int track, TrackShape* s) {
    *s = TrackShape{};
    s->sizeCode = -2;
    s->otherN = -1;
    s->badLengthR = -1;
    int count = disk.recordCount(track);
    s->formatted = count > 0;
    s->records = count;
    eachRecord(disk, track, count, [s](const DiskRecord& record, int) {
        const SectorId& id = record.id;
        if (s->present[id.r] && !s->twice) s->twice = true, s->twiceR = id.r;
        s->present[id.r] = true;
        if (s->sizeCode == -2) s->sizeCode = id.n;
        else if (id.n != s->sizeCode && s->otherN < 0) s->otherN = id.n;
        if (s->badLengthR < 0 && (id.n > 7 || record.length != (128 << id.n))) s->badLengthR = id.r, s->badLength = record.length;
    });
}

// "01-08,0a": the R present, as ranges.
int addRanges(char* out, int room, const bool present[256]) {
    int used = 0;
    for (int v = 0; v < 256 && used < room; ++v) {
        if (!present[v]) continue;
        int end = v;
        while (end + 1 < 256 && present[end + 1]) ++end;
        int n = end > v ? std::snprintf(out + used, static_cast<std::size_t>(room - used), "%s%02x-%02x", used > 0 ? "," : "", v, end)
                        : std::snprintf(out + used, static_cast<std::size_t>(room - used), "%s%02x", used > 0 ? "," : "", v);
        if (n < 0) break;
        used += n;
        v = end;
    }
    return used < room ? used : room - 1;
}

}  // namespace

bool rawLayoutOf(Disk& disk, RawLayout* layout, TrackRefusal* refusal) {
    TrackMap map = disk.trackMap();
    TrackShape first, shape;
    shapeOf(disk, 0, &first);
    if (!first.formatted) return refuse(refusal, 0, TrackPlace{0, 0}, "not formatted: a raw image starts with track 0");
    int sectors = first.records;
    RawLayout l{map, 0, sectors, first.sizeCode};
    // Track 0 itself must be R 1 to n of one N.
    bool wanted[256] = {};
    for (int r = 1; r <= sectors && r <= kMaxRegularSectors; ++r) wanted[r] = true;
    for (int p = 0; p < placeCount(map); ++p) {
        TrackPlace place = placeAt(map, p);
        int t = trackIndexOf(map, place);
        TrackShape& s = p == 0 ? first : shape;
        if (p > 0) shapeOf(disk, t, &s);
        // Unformatted and absent tracks end the disk: none may follow them.
        if (!s.formatted) continue;
        if (l.tracks != p)
            return refuse(refusal, t, place, "formatted after the unformatted or absent track %d",
                          trackIndexOf(map, placeAt(map, l.tracks)));
        char ranges[96];
        if (s.twice) return refuse(refusal, t, place, "R %02x twice", s.twiceR);
        if (s.otherN >= 0) return refuse(refusal, t, place, "N %02x beside N %02x", s.otherN, s.sizeCode);
        if (s.badLengthR >= 0)
            return refuse(refusal, t, place, "R %02x: length 0x%04x is not 128 << N", s.badLengthR, s.badLength);
        bool same = s.records == sectors && sectors <= kMaxRegularSectors;
        for (int r = 0; r < 256 && same; ++r) same = s.present[r] == wanted[r];
        if (!same || s.sizeCode != l.sizeCode) {
            addRanges(ranges, sizeof ranges, s.present);
            if (p == 0) return refuse(refusal, t, place, "R %s: not R 01 on", ranges);
            if (s.sizeCode != l.sizeCode) return refuse(refusal, t, place, "N %02x: not the N of track 0", s.sizeCode);
            return refuse(refusal, t, place, "R %s: not the sectors of track 0", ranges);
        }
        l.tracks = p + 1;
    }
    *layout = l;
    return true;
}

int rawTrack(Disk& disk, const RawLayout& layout, int position, std::uint8_t* out, int capacity, DiskRecord* records) {
    int length = sectorBytes(layout);
    if (position < 0 || position >= layout.tracks || capacity < layout.sectors * length) return 0;
    int track = trackIndexOf(layout.map, placeAt(layout.map, position));
    // Each sector by the ID its record carries, in R order.
    DiskRecord listed[kMaxRegularSectors];
    int count = disk.listRecords(track, 0, listed, layout.sectors);
    int written = 0;
    for (int r = 1; r <= layout.sectors; ++r) {
        std::uint8_t* at = out + (r - 1) * length;
        std::memset(at, 0, static_cast<std::size_t>(length));
        for (int i = 0; i < count; ++i) {
            if (listed[i].id.r != r) continue;
            records[r - 1] = listed[i];
            disk.readSector(track, SectorId{listed[i].id.c, listed[i].id.h, r, layout.sizeCode}, at, length);
            break;
        }
        written += length;
    }
    return written;
}

namespace {

// A regular disk's sectors, track by track; the records that are not as
// written are noted.
class RawWriter final : public FormWriter {
public:
    bool start(const FormInput& input, TrackRefusal* refusal) override {
        image_ = input.image;
        disk_ = input.disk;
        if (!rawLayoutOf(*disk_, &layout_, refusal)) return false;
        bytes_.resize(static_cast<std::size_t>(layout_.sectors) * static_cast<std::size_t>(sectorBytes(layout_)));
        records_.resize(static_cast<std::size_t>(layout_.sectors));
        track_ = at_ = length_ = 0;
        faults_.clear();
        return true;
    }

    int read(std::uint8_t* buffer, int size) override {
        if (at_ == length_) {
            if (track_ >= layout_.tracks) return 0;
            length_ = rawTrack(*disk_, layout_, track_++, bytes_.data(), static_cast<int>(bytes_.size()), records_.data());
            at_ = 0;
            for (const DiskRecord& record : records_) noteFault(record);
            if (length_ == 0) {
                errno = EIO;
                return -1;
            }
        }
        int piece = length_ - at_ < size ? length_ - at_ : size;
        std::memcpy(buffer, bytes_.data() + at_, static_cast<std::size_t>(piece));
        at_ += piece;
        return piece;
    }

    std::vector<std::string> notes() const override {
        std::vector<std::string> out = faults_;
        std::string cut = image_ != nullptr ? cutOffNote(*image_, " bytes in it, what they hold written") : "";
        if (!cut.empty()) out.push_back(cut);
        return out;
    }

private:
    // A raw image cannot hold what the controller said of a record.
    void noteFault(const DiskRecord& record) {
        if ((record.flags & kFaultFlags) == 0) return;
        const char* words = recordFaultWords(record);
        const SectorId& id = record.id;
        char line[112];
        if (words != nullptr)
            std::snprintf(line, sizeof line, "C %02x H %02x R %02x: %s, written as recorded", id.c, id.h, id.r, words);
        else
            std::snprintf(line, sizeof line, "C %02x H %02x R %02x: controller status 0x%02x, written as recorded", id.c, id.h,
                          id.r, record.otherStatus);
        faults_.push_back(line);
    }

    DiskImage* image_ = nullptr;
    Disk* disk_ = nullptr;
    RawLayout layout_{};
    int track_ = 0;
    std::vector<std::uint8_t> bytes_;  // the current track's
    std::vector<DiskRecord> records_;
    int at_ = 0, length_ = 0;
    std::vector<std::string> faults_;  // "C 01 H 01 R 02: data CRC error, written as recorded"
};

}  // namespace

std::unique_ptr<FormWriter> rawWriter() { return std::make_unique<RawWriter>(); }

}  // namespace d88
