// What a file is, told from its first bytes and its size alone: a D88
// image, or a file a user may take for one (an archive, a picture, a text,
// a raw sector image of a standard size). Nothing is read here: the caller
// gives the bytes. Like the reader, this prints and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace d88 {

// A disk header's media byte and what it stands for.
struct MediaKind {
    int type;          // the byte
    const char* name;  // "2HD"
    int maxCylinders, heads;
    bool highDensity;
    int cylinders;  // a disk of the kind formatted whole has
};
// The kind the byte names; nullptr for a byte no D88 writer uses.
const MediaKind* mediaKind(int type);
// The names of every kind, as a sentence lists them: "2D, 2DD, 2HD, 1D, 1DD".
const char* mediaNames();

// A raw sector image (the sectors one after another, no header) of a
// standard disk: its size, and the geometry that fills it.
struct RawGeometry {
    long long size;
    int cylinders, heads, sectors, sectorBytes;
    int mediaType;  // the media byte of such a disk
};
constexpr int kRawGeometryCount = 8;
extern const RawGeometry kRawGeometries[kRawGeometryCount];
// The standard geometry of a raw image of that many bytes, or nullptr.
const RawGeometry* rawGeometry(long long size);

enum class FileKind { kD88, kZip, kGzip, kSevenZip, kRar, kLzh, kPng, kJpeg, kGif, kBmp, kHfe, kText, kRaw, kOther };

// A kind's code (for JSON: "zip") and its words ("a zip archive"), in one table.
struct FileKindWords {
    FileKind kind;
    const char* code;
    const char* words;
};
const FileKindWords& fileKindWords(FileKind kind);

// Why a file of kind kOther is no D88 image: the first disk header's field
// that no D88 writer makes, with its value.
enum class HeaderFlaw { kNone, kEmpty, kShorterThanHeader, kMediaByte, kDiskSize, kFirstTrack };

struct Recognition {
    FileKind kind;
    const RawGeometry* raw;  // for kRaw
    HeaderFlaw flaw;         // for kOther
    long long value;         // the flawed field's value (the file's size for the first two)
};

// As many first bytes as recognition looks at.
constexpr std::size_t kRecognitionBytes = 4096;

// The kind of a file of fileSize bytes whose first bytes are head (length
// of them: all of the file, or at least kRecognitionBytes). Other formats'
// signatures are looked for first; then a file is a D88 image when its
// first disk header is plausible: a known media byte, a disk size of at
// least the header, and a first track at or after the end of the track
// table. Tracks listed past the disk's end do not make a file no D88.
[[nodiscard]] Recognition recognizeFile(const std::uint8_t* head, std::size_t length, long long fileSize);
// The same from the stream's first bytes, read from where it stands; false
// on a read error.
[[nodiscard]] bool recognizeStream(std::FILE* stream, long long fileSize, Recognition* recognition);
// The same from an open image's first bytes (DiskImage::readFileBytes), so
// that the file is opened once; false on a read error.
class DiskImage;
[[nodiscard]] bool recognizeImage(DiskImage& image, Recognition* recognition);

// What a file that is no D88 image looks like, in words ("a zip archive",
// "its first disk's media byte 0x90 is none of 2D, 2DD, 2HD, 1D, 1DD"),
// ended by a 0 and cut to fit; its length.
constexpr std::size_t kRecognitionWordsSize = 160;
int describeRecognition(const Recognition& recognition, char (&words)[kRecognitionWordsSize]);

}  // namespace d88
