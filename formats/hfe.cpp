// A disk as an HFE file: the file's header and track list around each
// cylinder's two sides of cells (cells.h).
#include <d88/formats.h>
#include <d88/forms.h>

#include <cerrno>
#include <cstdio>

#include <cstring>

#include <d88/d88_layout.h>
#include <d88/file_kind.h>

#include "cells.h"
#include "tracks.h"

namespace d88 {

namespace {

// Cells in one revolution at a rate in kbit/s: a data bit is two cells, so 250 at 300 rpm gives
// 250 * 120000 / 300 = 100000. The division drops the fraction: 500 at 360 rpm gives 166666.
int cellsOf(int bitRate, int rpm) { return bitRate * 120000 / rpm; }

}  // namespace

// Two passes over the disk's places: the first gathers what each track needs, from which encoding,
// rate and speed are chosen, and the second holds each track against the revolution that results.
// False means refusal was given the track and the reason.
bool hfeLayoutOf(Disk& disk, const HfeOptions& options, HfeLayout* layout, TrackRefusal* refusal) {
    HfeLayout l{};
    l.map = disk.trackMap();
    l.sides = l.map.heads;
    l.doubleStep = options.doubleStep;
    l.interfaceMode = options.interfaceMode;
    l.writeAllowed = !disk.writeProtected();
    const MediaKind* media = mediaKind(options.mediaType >= 0 ? options.mediaType : disk.mediaType());

    // What each place's records need, the most of them, and the encodings.
    long long need[kTrackCount] = {};
    // largestAt is a place, not a track index, and stays -1 when no track has records. overDouble
    // counts the tracks too long for 250 kbit/s at 300 rpm.
    int largestAt = -1, formatted = 0, overDouble = 0;
    int lastCylinder = 0;
    bool laterFm = true, laterAny = false;
    int cylinder0[2] = {-1, -1};
    for (int p = 0; p < placeCount(l.map); ++p) {
        TrackPlace place = placeAt(l.map, p);
        int t = trackIndexOf(l.map, place);
        TrackNeeds n = needsOf(disk, t);
        if (n.records == 0) continue;
        // A track with too many records gets one cell over the limit, which picks the "at any
        // rate" refusal in the last loop.
        need[p] = n.tooMany ? kMaxRevolutionCells + 1LL : smallestCells(n);
        if (largestAt < 0 || need[p] > need[largestAt]) largestAt = p;
        ++formatted;
        if (need[p] > cellsOf(250, 300)) ++overDouble;
        // The last formatted place stands for the highest cylinder, which needs placeAt to give
        // places in rising cylinder order.
        lastCylinder = place.cylinder;
        if (place.cylinder == 0) {
            cylinder0[place.side] = n.encoding;
        } else {
            laterAny = true;
            laterFm = laterFm && n.encoding == kHfeEncodingFm;
        }
    }
    // A blank disk is still one a host may format: its medium's cylinders.
    l.cylinders = formatted == 0 && media != nullptr ? media->cylinders : lastCylinder + 1;
    // Checked before the file's cylinders are counted, so a disk too large to double-step gets
    // this reason and not the next one.
    if (l.doubleStep != DoubleStep::kNone && l.cylinders > kMaxDoubleStepCylinders)
        return refuse(refusal, trackIndexOf(l.map, TrackPlace{lastCylinder, 0}), TrackPlace{lastCylinder, 0},
                      "a disk of %d cylinders cannot be double-stepped: an 80-track drive holds %d of them", l.cylinders,
                      kMaxDoubleStepCylinders);
    // The count must also fit the single header byte hfeHead stores it in.
    if (hfeFileCylinders(l) > kMaxHfeCylinders)
        return refuse(refusal, trackIndexOf(l.map, TrackPlace{lastCylinder, 0}), TrackPlace{lastCylinder, 0},
                      "%d cylinders twice over are more than an HFE file holds (%d)", l.cylinders, kMaxHfeCylinders);
    // One later track that is not FM makes the whole file MFM. Cylinder 0 is kept apart: an FM
    // side 0 there before MFM cylinders gives MFM here and FM in track0Encoding[0]. With no later
    // track formatted, side 0 of cylinder 0 decides, and a blank disk is MFM.
    l.encoding = laterAny ? (laterFm ? kHfeEncodingFm : kHfeEncodingMfm) : cylinder0[0] >= 0 ? cylinder0[0] : kHfeEncodingMfm;
    for (int s = 0; s < 2; ++s) l.track0Encoding[s] = cylinder0[s] >= 0 && cylinder0[s] != l.encoding ? cylinder0[s] : -1;

    // The media byte's timing, unless the tracks say it is wrong: a
    // double-density disk most of whose tracks need a high-density
    // revolution (one overlong track is the track's fault, not the byte's),
    // or a high-density one of a double-density disk's cylinders and tracks.
    long long largest = largestAt < 0 ? 0 : need[largestAt];
    bool fitsDouble = largest <= cellsOf(250, 300), fitsHigh = largest <= cellsOf(500, 300);
    // More than half, strictly: of 160 formatted tracks 80 are not enough and 81 are. A blank disk
    // gives 0 > 0, so it is never called high.
    bool mostlyHigh = 2 * overDouble > formatted;
    bool high;
    l.timing = HfeTiming::kMedia;
    if (media == nullptr) {
        high = mostlyHigh && fitsHigh;
        l.timing = HfeTiming::kTracksNoMedia;
    } else if (!media->highDensity && mostlyHigh && fitsHigh) {
        // Only where high density holds the longest track too. Otherwise the media byte's rate
        // stands and the last loop refuses the track that does not fit.
        high = true;
        l.timing = HfeTiming::kTracksNotMedia;
    } else if (media->highDensity && fitsDouble && l.cylinders <= 42 && largestAt >= 0) {
        // The test of largestAt keeps a blank disk out: its largest need of 0 would fit double
        // density and overrule the media byte for nothing.
        high = false;
        l.timing = HfeTiming::kTracksNotMedia;
    } else {
        high = media->highDensity;
    }
    // Zero in the options means no rate was asked for; the same goes for rpm below.
    l.bitRate = options.bitRate != 0 ? options.bitRate : high ? 500 : 250;
    // A rate asked for is the asker's: no note of the media byte's.
    if (options.bitRate != 0) l.timing = HfeTiming::kMedia;
    // High density turns at 360 rpm where its tracks fit and it has no more
    // cylinders than the 1.2 MB disks' 77; the 1.44 MB kind at 300; and
    // 300 kbit/s is a double-density disk in a drive turning at 360.
    if (options.rpm != 0) l.rpm = options.rpm;
    else if (l.bitRate == 300) l.rpm = 360;
    else l.rpm = l.bitRate == 500 && l.cylinders <= 77 && largest <= cellsOf(500, 360) ? 360 : 300;
    l.revolutionCells = cellsOf(l.bitRate, l.rpm);
    // Rounded up to whole bytes: 100000 cells take 12500, 166666 take 20834, the last one partly
    // used.
    l.sideBytes = (l.revolutionCells + 7) / 8;

    // Runs after the options have had their say, so a rate or speed asked for is refused as well
    // if a track does not fit it. Unformatted places need 0 and pass.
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
    // The caller's layout is written only on success; a refusal leaves it as it was.
    return true;
}

// Returns the bytes written, one header block and the track list's blocks, or 0 if out is null or
// too small. Whatever is not set below keeps the fill of 0xFF.
int hfeHead(const HfeLayout& l, std::uint8_t* out, int capacity) {
    int bytes = (1 + hfeListBlocks(l)) * kHfeBlockSize;
    if (out == nullptr || capacity < bytes) return 0;
    std::memset(out, 0xFF, static_cast<std::size_t>(bytes));
    std::memcpy(out + kHfeSignatureOffset, "HXCPICFE", 8);
    out[kHfeRevisionOffset] = 0;
    out[kHfeCylindersOffset] = static_cast<std::uint8_t>(hfeFileCylinders(l));
    out[kHfeSidesOffset] = static_cast<std::uint8_t>(l.sides);
    out[kHfeEncodingOffset] = static_cast<std::uint8_t>(l.encoding);
    writeLe16(out + kHfeBitRateOffset, l.bitRate);
    writeLe16(out + kHfeRpmOffset, l.rpm);
    out[kHfeInterfaceOffset] = static_cast<std::uint8_t>(l.interfaceMode);
    writeLe16(out + kHfeTrackListOffset, 1);
    out[kHfeWriteAllowedOffset] = l.writeAllowed ? 0xFF : 0x00;
    // Copies are stepped singly, since the file itself holds each cylinder twice; only
    // kOwnCylinders asks for double steps. HfeImageDisk::open reads 0x00 here as double-stepped.
    out[kHfeSingleStepOffset] = l.doubleStep == DoubleStep::kOwnCylinders ? 0x00 : 0xFF;
    for (int s = 0; s < 2; ++s) {
        if (l.track0Encoding[s] < 0) continue;
        // 0x00 switches the side's own encoding on; a side skipped above keeps 0xFF in both bytes.
        out[kHfeTrack0EncodingOffset + 2 * s] = 0x00;
        out[kHfeTrack0EncodingOffset + 2 * s + 1] = static_cast<std::uint8_t>(l.track0Encoding[s]);
    }
    std::uint8_t* list = out + kHfeBlockSize;
    for (int c = 0; c < hfeFileCylinders(l); ++c) {
        // Each entry is the cylinder's first block, then its length in bytes for both sides.
        // Cylinder 0 follows the header block and the list, so with a list of one block it starts
        // at block 2.
        writeLe16(list + 4 * c, 1 + hfeListBlocks(l) + c * hfeCylinderBlocks(l));
        writeLe16(list + 4 * c + 2, 2 * l.sideBytes);
    }
    return bytes;
}

// Makes one file cylinder from the layout alone, with no need of the ones before it. Returns its
// size, or 0 for a bad argument or a side that could not be written.
int hfeCylinder(Disk& disk, const HfeLayout& l, int cylinder, std::uint8_t* out, int capacity) {
    int bytes = hfeCylinderBlocks(l) * kHfeBlockSize;
    if (out == nullptr || capacity < bytes || cylinder < 0 || cylinder >= hfeFileCylinders(l)) return 0;
    // With copies, file cylinders 10 and 11 both come from the disk's cylinder 5.
    int onDisk = l.doubleStep == DoubleStep::kCopies ? cylinder / 2 : cylinder;
    for (int side = 0; side < 2; ++side) {
        // A one-sided disk still gets its second side written: kTrackCount is one past the last
        // track, so it names none of the disk's.
        int t = side < l.sides ? trackIndexOf(l.map, TrackPlace{onDisk, side}) : kTrackCount;
        int encoding = onDisk == 0 && l.track0Encoding[side] >= 0 ? l.track0Encoding[side] : l.encoding;
        if (writeTrackCells(disk, t, l.revolutionCells, encoding, out, bytes / 2, side, true) == 0) return 0;
    }
    return bytes;
}

namespace {

// An HFE file: its head, then its cylinders, each made apart.
class HfeWriter final : public FormWriter {
public:
    // Must succeed before any other method is used, as they all work from layout_. It also
    // rewinds, so a writer can be started again.
    bool start(const FormInput& input, TrackRefusal* refusal) override {
        image_ = input.image;
        disk_ = input.disk;
        if (!hfeLayoutOf(*disk_, input.hfe, &layout_, refusal)) return false;
        mediaType_ = disk_->mediaType();
        next_ = -1;
        at_ = 0;
        piece_.clear();
        return true;
    }

    // Gives at most what is left of the current piece, so a short count is normal and only 0 is
    // the end. The head comes first, then cylinders 0 to parts() - 1.
    int read(std::uint8_t* buffer, int size) override {
        if (at_ == piece_.size()) {
            if (next_ >= parts()) return 0;
            at_ = 0;
            if (next_ < 0) {
                piece_.resize(static_cast<std::size_t>(kMaxHfeHeadBytes));
                // The buffer is made at the largest size first, then cut to what head() wrote.
                piece_.resize(static_cast<std::size_t>(head(piece_.data(), kMaxHfeHeadBytes)));
            } else {
                piece_.resize(static_cast<std::size_t>(partBytes()));
                if (!part(*disk_, next_, piece_.data())) {
                    // The empty piece and the unmoved next_ keep the state whole: a further read
                    // tries the same cylinder again.
                    piece_.clear();
                    errno = EIO;
                    return -1;
                }
            }
            ++next_;
        }
        std::size_t piece = piece_.size() - at_ < static_cast<std::size_t>(size) ? piece_.size() - at_ : static_cast<std::size_t>(size);
        std::memcpy(buffer, piece_.data() + at_, piece);
        at_ += piece;
        return static_cast<int>(piece);
    }

    std::vector<std::string> notes() const override {
        std::vector<std::string> out;
        const HfeLayout& l = layout_;
        if (l.timing != HfeTiming::kMedia) {
            // Why the file's timing is not what the media byte says.
            char words[160];
            const MediaKind* media = mediaKind(mediaType_);
            if (media == nullptr)
                std::snprintf(words, sizeof words,
                              "the media byte 0x%02x names no media: written at %d kbit/s and %d rpm, as its tracks need",
                              mediaType_, l.bitRate, l.rpm);
            else
                std::snprintf(words, sizeof words,
                              "the media byte says %s (0x%02x), but its tracks are a %s disk's: written at %d kbit/s and %d rpm",
                              media->name, mediaType_, l.bitRate >= 500 ? "high-density" : "double-density", l.bitRate, l.rpm);
            out.push_back(words);
        }
        // A disk that comes from no D88 image has no image_ and cannot be cut off this way.
        std::string cut = image_ != nullptr ? cutOffNote(*image_, " bytes in it, what they hold written") : "";
        if (!cut.empty()) out.push_back(cut);
        return out;
    }

    int parts() const override { return hfeFileCylinders(layout_); }
    long long fileBytes() const override { return hfeBytes(layout_); }
    int partBytes() const override { return hfeCylinderBlocks(layout_) * kHfeBlockSize; }
    int head(std::uint8_t* out, int capacity) const override { return hfeHead(layout_, out, capacity); }
    // out must have room for partBytes(). Neither this nor head() touches read()'s position, so
    // parts can be made in any order.
    bool part(Disk& disk, int index, std::uint8_t* out) const override {
        return hfeCylinder(disk, layout_, index, out, partBytes()) == partBytes();
    }

private:
    DiskImage* image_ = nullptr;
    // Borrowed, like image_: both must outlive the reading.
    Disk* disk_ = nullptr;
    HfeLayout layout_{};
    int mediaType_ = 0;
    int next_ = -1;  // the part read next; -1 for the head
    std::vector<std::uint8_t> piece_;
    // Bytes of piece_ already handed out; equal to its size when the next piece is due.
    std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<FormWriter> hfeWriter() { return std::make_unique<HfeWriter>(); }

// Works out the full layout but makes no cells. A disk that would be refused counts as 0 bytes,
// and the reason is dropped.
long long hfePlannedBytes(const FormInput& input, bool) {
    HfeLayout layout{};
    TrackRefusal refusal{};
    return hfeLayoutOf(*input.disk, input.hfe, &layout, &refusal) ? hfeBytes(layout) : 0;
}

}  // namespace d88
