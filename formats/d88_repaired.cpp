// A disk of a D88 image written anew as a repair plans it (forms.h's
// D88Rewrite): its header from the image with the plan's media byte, size
// and table, then each record written, its header's bytes (reserved bytes
// and all) with the plan's count and length, and its data, all read from
// the image's own bytes.
#include <d88/forms.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <d88/d88_layout.h>

namespace d88 {

namespace {

class RepairedWriter final : public FormWriter {
public:
    bool start(const FormInput& input, TrackRefusal* refusal) override {
        image_ = input.image;
        plan_ = input.rewrite;
        track_ = 0;
        record_ = 0;
        piece_.clear();
        at_ = 0;
        started_ = false;
        // A disk the plan leaves as it is, is its span.
        return plan_ != nullptr || span_->start(input, refusal);
    }

    int read(std::uint8_t* buffer, int size) override {
        if (plan_ == nullptr) return span_->read(buffer, size);
        if (at_ == piece_.size()) {
            int made = makePiece();
            if (made <= 0) return made;
        }
        std::size_t piece = std::min(piece_.size() - at_, static_cast<std::size_t>(size));
        std::memcpy(buffer, piece_.data() + at_, piece);
        at_ += piece;
        return static_cast<int>(piece);
    }

    // What the repair changes it says itself.
    std::vector<std::string> notes() const override { return {}; }

private:
    bool readAt(long long position, std::uint8_t* bytes, std::size_t length) {
        errno = 0;
        if (image_->readFileBytes(position, bytes, static_cast<int>(length)) == static_cast<int>(length)) return true;
        if (errno == 0) errno = EIO;
        return false;
    }

    // The next piece, the header or one record: 1, or 0 at the end, -1 on
    // a read error (errno set).
    int makePiece() {
        const D88Rewrite& plan = *plan_;
        piece_.clear();
        at_ = 0;
        if (!started_) {
            started_ = true;
            piece_.resize(kDiskHeaderSize);
            // The table's room may hold a first track's bytes, which the new table replaces.
            if (!readAt(image_->diskOffset(), piece_.data(), kDiskHeaderSize)) return -1;
            std::uint8_t* header = piece_.data();
            header[kMediaTypeOffset] = static_cast<std::uint8_t>(plan.media);
            writeLe32(header + kDiskSizeOffset, static_cast<std::uint32_t>(plan.size));
            for (int t = 0; t < kTrackCount; ++t)
                writeLe32(header + kTrackTableOffset + 4 * t, static_cast<std::uint32_t>(plan.entries[t]));
            return 1;
        }
        while (track_ < plan.tracks.size()) {
            const RewriteTrack& t = plan.tracks[track_];
            if (record_ == 0) {
                headers_.resize(static_cast<std::size_t>(t.walk));
                if (image_->listRecordHeaders(t.source, 0, headers_.data(), t.walk) != t.walk) {
                    errno = EIO;
                    return -1;
                }
            }
            if (record_ == t.walk) {
                ++track_;
                record_ = 0;
                continue;
            }
            int k = record_++;
            if (t.copyOf[static_cast<std::size_t>(k)] >= 0) continue;
            const RecordHeader& h = headers_[static_cast<std::size_t>(k)];
            int length = k + 1 == t.walk && t.cutLength >= 0 ? t.cutLength : h.dataLength;
            piece_.resize(static_cast<std::size_t>(kSectorHeaderSize + length));
            // The data as far as the disk and the file hold it, as the reader gives it.
            if (!readAt(h.position, piece_.data(), kSectorHeaderSize + static_cast<std::size_t>(length))) return -1;
            if (t.count >= 0) writeLe16(piece_.data() + kRecordCountOffset, static_cast<std::uint32_t>(t.count));
            writeLe16(piece_.data() + kRecordLengthOffset, static_cast<std::uint32_t>(length));
            return 1;
        }
        return 0;
    }

    DiskImage* image_ = nullptr;
    const D88Rewrite* plan_ = nullptr;
    std::unique_ptr<FormWriter> span_ = d88SpanWriter();
    std::size_t track_ = 0;  // the plan's track being written
    int record_ = 0;         // of its walk, next
    std::vector<RecordHeader> headers_;
    std::vector<std::uint8_t> piece_;  // made, not yet taken
    std::size_t at_ = 0;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<FormWriter> d88RepairedWriter() { return std::make_unique<RepairedWriter>(); }

}  // namespace d88
