// A disk that is no D88's (a raw sector image, an HFE file) as a D88 file:
// its header, then each track's records as the disk gives them, at the
// track's own table entry:
//
//   | header: name empty, media byte, size, table | track 0's records | ...
//   each record: C H R N, the track's count (2), density (0x00 MFM, 0x40
//   FM), deleted (0x00, 0x10), status, 5 x 0, data length (2), its data
#include <d88/formats.h>
#include <d88/forms.h>

#include <cerrno>
#include <cstring>

#include <d88/d88_layout.h>
#include <d88/record_state.h>

#include "tracks.h"

namespace d88 {

namespace {

// The most a D88 size field can say.
constexpr long long kMaxD88Size = 0x7FFFFFFF;

class RecordsWriter final : public FormWriter {
public:
    bool start(const FormInput& input, TrackRefusal* refusal) override {
        disk_ = input.disk;
        long long at = kDiskHeaderSize;
        for (int t = 0; t < kTrackCount; ++t) {
            entries_[t] = 0;
            long long bytes = 0;
            int count = disk_->recordCount(t);
            eachRecord(*disk_, t, count, [&bytes](const DiskRecord& r, int) { bytes += kSectorHeaderSize + r.length; });
            if (count == 0) continue;
            if (at + bytes > kMaxD88Size) {
                TrackMap map = disk_->trackMap();
                return refuse(refusal, t, TrackPlace{t / map.stride, t % map.stride},
                              "its records would end the disk past what a D88 size field says");
            }
            entries_[t] = static_cast<std::int32_t>(at);
            at += bytes;
        }
        size_ = at;
        next_ = -1;
        piece_.clear();
        taken_ = 0;
        return true;
    }

    int read(std::uint8_t* buffer, int size) override {
        while (taken_ == piece_.size()) {
            if (next_ >= kTrackCount) return 0;
            piece_.clear();
            taken_ = 0;
            if (next_ < 0) makeHeader();
            else if (!makeTrack(next_)) {
                errno = EIO;
                return -1;
            }
            ++next_;
        }
        std::size_t n = piece_.size() - taken_ < static_cast<std::size_t>(size) ? piece_.size() - taken_ : static_cast<std::size_t>(size);
        std::memcpy(buffer, piece_.data() + taken_, n);
        taken_ += n;
        return static_cast<int>(n);
    }

    std::vector<std::string> notes() const override { return {}; }

private:
    void makeHeader() {
        piece_.assign(static_cast<std::size_t>(kDiskHeaderSize), 0);
        piece_[kWriteProtectOffset] = disk_->writeProtected() ? 0x10 : 0x00;
        piece_[kMediaTypeOffset] = static_cast<std::uint8_t>(disk_->mediaType());
        writeLe32(piece_.data() + kDiskSizeOffset, static_cast<std::uint32_t>(size_));
        for (int t = 0; t < kTrackCount; ++t) writeLe32(piece_.data() + kTrackTableOffset + 4 * t, static_cast<std::uint32_t>(entries_[t]));
    }

    // The track's records into the piece; false where the disk failed to read.
    bool makeTrack(int t) {
        if (entries_[t] == 0) return true;
        int count = disk_->recordCount(t);
        bool read = true;
        eachRecord(*disk_, t, count, [&](const DiskRecord& r, int index) {
            std::size_t at = piece_.size();
            piece_.resize(at + kSectorHeaderSize + static_cast<std::size_t>(r.length), 0);
            std::uint8_t* h = piece_.data() + at;
            h[kRecordC] = static_cast<std::uint8_t>(r.id.c);
            h[kRecordH] = static_cast<std::uint8_t>(r.id.h);
            h[kRecordR] = static_cast<std::uint8_t>(r.id.r);
            h[kRecordN] = static_cast<std::uint8_t>(r.id.n);
            writeLe16(h + kRecordCountOffset, static_cast<std::uint32_t>(count));
            h[kRecordDensity] = (r.flags & kSingleDensity) != 0 ? kSingleDensityByte : 0x00;
            h[kRecordDeleted] = (r.flags & kDeletedMark) != 0 ? 0x10 : 0x00;
            h[kRecordStatus] = static_cast<std::uint8_t>((r.flags & kOtherStatus) != 0 ? r.otherStatus : statusOf(r.flags));
            writeLe16(h + kRecordLengthOffset, static_cast<std::uint32_t>(r.length));
            if (r.length > 0 && disk_->readRecordData(t, index, h + kSectorHeaderSize, r.length) != r.length) read = false;
        });
        return read;
    }

    Disk* disk_ = nullptr;
    std::int32_t entries_[kTrackCount] = {};
    long long size_ = 0;
    int next_ = -1;  // the track made next; -1 for the header
    std::vector<std::uint8_t> piece_;
    std::size_t taken_ = 0;
};

}  // namespace

std::unique_ptr<FormWriter> d88RecordsWriter() { return std::make_unique<RecordsWriter>(); }

}  // namespace d88
