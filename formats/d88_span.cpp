// A disk of a D88 image as a D88 file of its own: its span of the image,
// byte for byte.
#include <d88/formats.h>
#include <d88/forms.h>

#include <cerrno>
#include <cstdio>

#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88 {

DiskSpan currentSpan(const DiskImage& image) {
    long long offset = image.diskOffset(), size = image.diskSize();
    long long left = image.fileSize() - offset;
    return DiskSpan{offset, size, left < 0 ? 0 : left < size ? left : size};
}

bool diskSpanOf(DiskImage& image, int disk, DiskSpan* span) {
    if (disk < 0 || disk >= image.diskCount() || !image.selectDisk(disk)) return false;
    if (image.diskSize() < kDiskHeaderSize) return false;
    *span = currentSpan(image);
    return true;
}

namespace {

class SpanWriter final : public FormWriter {
public:
    bool start(const FormInput& input, TrackRefusal*) override {
        image_ = input.image;
        span_ = currentSpan(*image_);
        at_ = 0;
        return true;
    }

    int read(std::uint8_t* buffer, int size) override {
        long long left = span_.inFile - at_;
        int want = static_cast<int>(left < size ? left : size);
        if (want == 0) return 0;
        errno = 0;
        int got = image_->readFileBytes(span_.offset + at_, buffer, want);
        if (got < want) {
            if (errno == 0) errno = EIO;
            return -1;
        }
        at_ += want;
        return want;
    }

    std::vector<std::string> notes() const override {
        std::vector<std::string> out;
        // A D88 is known by its first disk's media byte: split off, a later
        // disk's unknown one bars the file.
        if (mediaKind(image_->mediaType()) == nullptr) {
            char words[120];
            std::snprintf(words, sizeof words,
                          "its media byte 0x%02x is none of %s: no reader takes the file alone (--repair names one)",
                          image_->mediaType(), mediaNames());
            out.push_back(words);
        }
        std::string cut = cutOffNote(*image_, " bytes written");
        if (!cut.empty()) out.push_back(cut);
        return out;
    }

private:
    DiskImage* image_ = nullptr;
    DiskSpan span_{};
    long long at_ = 0;
};

}  // namespace

std::unique_ptr<FormWriter> d88SpanWriter() { return std::make_unique<SpanWriter>(); }

}  // namespace d88
