// A regular disk as a raw sector image: its sectors' data in C, H, R order.
#include <d88/formats.h>
#include <d88/forms.h>

#include <cerrno>

#include <cstdio>
#include <cstring>

#include "tracks.h"

namespace d88 {

namespace {

// What a track's walk gives: its records' place, R, N and lengths, as far
// as they make a regular track.
struct TrackShape {
    bool formatted;
    int records;
    int c, h;              // the first record's
    bool mixedPlace;       // a record of another C or H
    bool present[256];
    bool twice;            // an R more than once
    int twiceR;
    int sizeCode;          // of the first record
    int otherN;            // one that differs, or -1
    int badLengthR;        // a record whose length is not 128 << N, or -1
    int badLength;
};

// One walk over the records gathers what rawLayoutOf tests. Of each irregularity the first case
// met is kept, so that a refusal can name it. *s is reset on entry, so one TrackShape can serve
// track after track.
void shapeOf(Disk& disk, int track, TrackShape* s) {
    *s = TrackShape{};
    // -2 means no record seen yet; the first record then sets the N that later ones are compared
    // with.
    s->sizeCode = -2;
    s->otherN = -1;
    s->badLengthR = -1;
    s->c = s->h = -1;
    int count = disk.recordCount(track);
    s->formatted = count > 0;
    s->records = count;
    eachRecord(disk, track, count, [s](const DiskRecord& record, int) {
        const SectorId& id = record.id;
        if (s->c < 0) s->c = id.c, s->h = id.h;
        else if (id.c != s->c || id.h != s->h) s->mixedPlace = true;
        if (s->present[id.r] && !s->twice) s->twice = true, s->twiceR = id.r;
        s->present[id.r] = true;
        if (s->sizeCode == -2) s->sizeCode = id.n;
        else if (id.n != s->sizeCode && s->otherN < 0) s->otherN = id.n;
        // N > 7 is tested first, so that such an N is not used as a shift count. N 1 asks for 128
        // << 1 = 256 bytes.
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
        // snprintf returns the length the piece needs even when it is cut off. R 1 to 8 and 10 add
        // "01-08" (5) and ",0a" (3), so used is 8; a piece that does not fit takes used to room or
        // beyond and ends the loop.
        int n = end > v ? std::snprintf(out + used, static_cast<std::size_t>(room - used), "%s%02x-%02x", used > 0 ? "," : "", v, end)
                        : std::snprintf(out + used, static_cast<std::size_t>(room - used), "%s%02x", used > 0 ? "," : "", v);
        if (n < 0) break;
        used += n;
        v = end;
    }
    return used < room ? used : room - 1;
}

TrackPlace placeOf(const TrackShape& s) { return TrackPlace{s.c, s.h}; }

}  // namespace

// Works in two passes: the first files each formatted track under the C and H its records carry,
// the second goes through those places in order and holds each track against the one at C 0, H 0.
// *layout is written only on success; a failure fills the refusal instead.
bool rawLayoutOf(Disk& disk, RawLayout* layout, TrackRefusal* refusal) {
    RawLayout l{};
    for (int& e : l.entry) e = -1;
    // Each formatted track at the place its records name.
    static_assert(kTrackCount <= 256, "a place's entry fits the table");
    // Indexed by recorded C, then H; the value is the disk's own track number, -1 where no track
    // claims the place.
    int at[256][2];
    for (auto& c : at) c[0] = c[1] = -1;
    int formatted = 0, heads = 1, cylinders = 0;
    TrackShape shape;
    for (int t = 0; t < kTrackCount; ++t) {
        shapeOf(disk, t, &shape);
        if (!shape.formatted) continue;
        ++formatted;
        TrackPlace place = placeOf(shape);
        if (shape.mixedPlace) return refuse(refusal, t, place, "records of more than one C and H");
        // This has to come before the lookup below, since at has room for sides 0 and 1 alone.
        if (place.side > 1) return refuse(refusal, t, place, "H %02x: a raw image has heads 0 and 1", place.side);
        int& other = at[place.cylinder][place.side];
        if (other >= 0) return refuse(refusal, t, place, "C %02x H %02x again, as at track %d", place.cylinder, place.side, other);
        other = t;
        // A single track with H 1 makes the whole image two-sided, so from then on every cylinder
        // needs both sides.
        if (place.side == 1) heads = 2;
        if (place.cylinder + 1 > cylinders) cylinders = place.cylinder + 1;
    }
    if (formatted == 0 || at[0][0] < 0)
        return refuse(refusal, 0, TrackPlace{0, 0}, formatted == 0 ? "not formatted: a raw image starts with track 0"
                                                                   : "no track of C 00 H 00: a raw image starts there");
    // The highest C counts, not the number of tracks found: C 39 as the highest with two heads
    // gives 40 * 2 = 80 positions, and a gap among them is refused below.
    l.cylinders = cylinders;
    l.heads = heads;
    l.tracks = cylinders * heads;
    TrackShape first;
    shapeOf(disk, at[0][0], &first);
    l.sizeCode = first.sizeCode;
    // Going up through R gives the sector order of the image. The list stops at kMaxRawSectors; a
    // track 0 with more records than that then fails the count comparison below.
    for (int r = 0; r < 256; ++r)
        if (first.present[r] && l.sectors < kMaxRawSectors) l.r[l.sectors++] = static_cast<std::uint8_t>(r);
    // In C, H order, the first track that breaks the rule is said.
    for (int p = 0; p < l.tracks; ++p) {
        // With two heads, position 5 is C 2, H 1. Each position passed has used up a different
        // track, so p stays below kTrackCount even where l.tracks is larger.
        TrackPlace place{p / heads, p % heads};
        int t = at[place.cylinder][place.side];
        if (t < 0) {
            // Said at the next track there is; the last cylinder's side 1
            // missing, at its side 0.
            int next = p + 1;
            while (next < l.tracks && at[next / heads][next % heads] < 0) ++next;
            // Nothing formatted follows the gap. The highest C has at least one track, so the gap
            // can only be side 1 of the last cylinder, and its side 0 is there to be named.
            if (next == l.tracks)
                return refuse(refusal, at[place.cylinder][0], TrackPlace{place.cylinder, 0},
                              "its other side, C %02x H %02x, is absent or unformatted", place.cylinder, place.side);
            // With C 3 H 0 missing and C 3 H 1 present, the refusal is put at C 3 H 1 and its
            // words name C 3 H 0.
            TrackPlace after{next / heads, next % heads};
            return refuse(refusal, at[after.cylinder][after.side], after,
                          "formatted after C %02x H %02x, which is absent or unformatted", place.cylinder, place.side);
        }
        shapeOf(disk, t, &shape);
        if (shape.twice) return refuse(refusal, t, place, "R %02x twice", shape.twiceR);
        if (shape.otherN >= 0) return refuse(refusal, t, place, "N %02x beside N %02x", shape.otherN, shape.sizeCode);
        if (shape.badLengthR >= 0)
            return refuse(refusal, t, place, "R %02x: length 0x%04x is not 128 << N", shape.badLengthR, shape.badLength);
        // The tests above have shown that the track agrees with itself, so its first record's N
        // speaks for all its records here.
        if (shape.sizeCode != l.sizeCode) return refuse(refusal, t, place, "N %02x: not the N of track 0", shape.sizeCode);
        // Position 0 is compared with itself, which lets the set of R pass but still catches a
        // count beyond the kMaxRawSectors cap.
        bool same = shape.records == l.sectors;
        for (int r = 0; r < 256 && same; ++r) same = shape.present[r] == first.present[r];
        if (!same || l.sectors > kMaxRawSectors) {
            char ranges[96];
            addRanges(ranges, sizeof ranges, shape.present);
            return refuse(refusal, t, place, "R %s: not the sectors of track 0", ranges);
        }
        l.entry[p] = t;
    }
    *layout = l;
    return true;
}

// Fills out with one position's sectors and puts the record of sector k in records[k], so records
// needs room for layout.sectors entries. Returns the bytes written, or 0 for a position out of
// range or an out that is too small.
int rawTrack(Disk& disk, const RawLayout& layout, int position, std::uint8_t* out, int capacity, DiskRecord* records) {
    int length = sectorBytes(layout);
    if (position < 0 || position >= layout.tracks || capacity < layout.sectors * length) return 0;
    int track = layout.entry[position];
    // Each sector by the ID its record carries, in R order.
    DiskRecord listed[kMaxRawSectors];
    int count = disk.listRecords(track, 0, listed, layout.sectors);
    int written = 0;
    for (int k = 0; k < layout.sectors; ++k) {
        int r = layout.r[k];
        std::uint8_t* to = out + k * length;
        // Whatever the read below does not fill stays zero, and the sector keeps its full length,
        // so those after it stay in place: with 256-byte sectors, k = 2 starts at 512 in any case.
        std::memset(to, 0, static_cast<std::size_t>(length));
        for (int i = 0; i < count; ++i) {
            if (listed[i].id.r != r) continue;
            records[k] = listed[i];
            disk.readSector(track, SectorId{listed[i].id.c, listed[i].id.h, r, layout.sizeCode}, to, length);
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
    // Must succeed before read is called. It keeps the pointers to the image and the disk, so both
    // have to last until reading and notes are done.
    bool start(const FormInput& input, TrackRefusal* refusal) override {
        image_ = input.image;
        disk_ = input.disk;
        if (!rawLayoutOf(*disk_, &layout_, refusal)) return false;
        bytes_.resize(static_cast<std::size_t>(layout_.sectors) * static_cast<std::size_t>(sectorBytes(layout_)));
        records_.resize(static_cast<std::size_t>(layout_.sectors));
        // With at_ equal to length_ the buffer counts as used up, so the first read fetches
        // position 0.
        track_ = at_ = length_ = 0;
        faults_.clear();
        return true;
    }

    int read(std::uint8_t* buffer, int size) override {
        if (at_ == length_) {
            if (track_ >= layout_.tracks) return 0;
            // The position moves on with the fetch, so each track is built, and its faults noted,
            // once per start.
            length_ = rawTrack(*disk_, layout_, track_++, bytes_.data(), static_cast<int>(bytes_.size()), records_.data());
            at_ = 0;
            for (const DiskRecord& record : records_) noteFault(record);
            if (length_ == 0) {
                errno = EIO;
                return -1;
            }
        }
        // A piece does not cross a track's end: with 4096 bytes in the track and a size of 3000,
        // the calls give 3000 and then 1096. The caller goes on until 0.
        int piece = length_ - at_ < size ? length_ - at_ : size;
        std::memcpy(buffer, bytes_.data() + at_, static_cast<std::size_t>(piece));
        at_ += piece;
        return piece;
    }

    // The faults gather while read runs, so the list is complete only once read has returned 0.
    std::vector<std::string> notes() const override {
        std::vector<std::string> out = faults_;
        std::string cut = image_ != nullptr ? cutOffNote(*image_, " bytes in it, what they hold written") : "";
        if (!cut.empty()) out.push_back(cut);
        return out;
    }

private:
    // A raw image cannot hold what the controller said of a record.
    void noteFault(const DiskRecord& record) {
        // Flags outside kFaultFlags add no note.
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

    // Borrowed from the FormInput, not owned.
    DiskImage* image_ = nullptr;
    Disk* disk_ = nullptr;
    RawLayout layout_{};
    int track_ = 0;
    std::vector<std::uint8_t> bytes_;  // the current track's
    std::vector<DiskRecord> records_;
    // The bytes from at_ up to length_ are those of the current track still to be handed out.
    int at_ = 0, length_ = 0;
    std::vector<std::string> faults_;  // "C 01 H 01 R 02: data CRC error, written as recorded"
};

}  // namespace

std::unique_ptr<FormWriter> rawWriter() { return std::make_unique<RawWriter>(); }

}  // namespace d88
