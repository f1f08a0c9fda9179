// Putting a D88 image's disks to use in other forms: each disk as a D88
// file of its own, its bytes as they lie in the image
//
//   image file:  | disk 0 header ... | disk 1 header ... | ...
//                ^ offset             ^ offset + size field
//
// so that a split file is byte for byte the disk; and a regular disk as a
// raw sector image, its sectors' data and nothing else, in C, H, R order
//
//   raw image:   | track 0: R 1 .. R n | track 1: R 1 .. R n | ...
//                  each 128 << N bytes; track t is C t / heads, H t % heads
//
// Like the reader, this prints and allocates nothing.
#pragma once

#include <cstdint>

#include <d88/disk_image.h>

namespace d88 {

// Where one disk's bytes lie in its image file.
struct DiskSpan {
    long long offset;  // of its header
    long long size;    // its size field
    long long inFile;  // of those, what the file holds: fewer when its end cuts the disk off
};

// The span of the image's disk (numbered from 0); false when there is no
// such disk, or its size field gives no disk (less than its header).
[[nodiscard]] bool diskSpanOf(DiskImage& image, int disk, DiskSpan* span);

// The geometry of a regular disk, which a raw sector image holds: tracks
// 0 to tracks - 1 formatted, each of R 1 to sectors of one size code N
// (every length 128 << N), no ID twice, no absent or unformatted track
// among them; one head for media 1D and 1DD, two for the others.
struct RawLayout {
    int tracks, heads, sectors, sizeCode;
};
constexpr int sectorBytes(const RawLayout& layout) { return 128 << layout.sizeCode; }
constexpr long long rawBytes(const RawLayout& layout) {
    return static_cast<long long>(layout.tracks) * layout.sectors * sectorBytes(layout);
}

// The first track that breaks the rule: its index, the C and H a raw image
// gives that place, and what is wrong ("R 01-08,0a: not the sectors of
// track 0").
constexpr int kRawWordsSize = 128;
struct RawRefusal {
    int track, c, h;
    char words[kRawWordsSize];
};

// The layout of the image's disk (numbered from 0); false with the
// refusal when it is not regular.
[[nodiscard]] bool rawLayoutOf(DiskImage& image, int disk, RawLayout* layout, RawRefusal* refusal);

// One track of a regular disk, after rawLayoutOf of it: its sectors' data
// in R order into out (capacity at least sectors x 128 << N bytes), and
// each sector's record header into headers (room for sectors of them), so
// that the caller can say which were damaged. Gives the bytes written.
int rawTrack(DiskImage& image, const RawLayout& layout, int track, std::uint8_t* out, int capacity,
             RecordHeader* headers);

}  // namespace d88
