// What a file is, from its first bytes and its size: D88 images (as real
// writers make them, tracks past the disk's end and 160-track tables
// included) and the files users take for them.
#include <gtest/gtest.h>

#include <string>

#include "image_builder.h"
#include "test_support.h"
#include <d88/file_kind.h>

using namespace d88test;

namespace {

// Hands over at most the first kRecognitionBytes bytes but always the full size, as a caller that
// has read only a file's head would. The two must stay separate: a raw image is told by its whole
// size, which the cut length would hide.
d88::Recognition recognize(const Bytes& bytes) {
    std::size_t length = bytes.size() < d88::kRecognitionBytes ? bytes.size() : d88::kRecognitionBytes;
    return d88::recognizeFile(bytes.data(), length, static_cast<long long>(bytes.size()));
}

// The size must be at least the signature's length, since the copy does not check. A literal
// passed here ends at its first zero byte, so a signature holding one needs an explicit length.
Bytes startingWith(const std::string& signature, std::size_t size, std::uint8_t fill = 0) {
    Bytes bytes(size, fill);
    std::copy(signature.begin(), signature.end(), bytes.begin());
    return bytes;
}

// Overwrites the first entry of the track table, at 0x20, in a copy, so the caller's disk stays
// intact. Entries are four bytes, so a first track at 0x2A0 leaves room for (0x2A0 - 0x20) / 4 =
// 160 of them, and 0x2B0 for 164.
Bytes withTrack(Bytes disk, std::uint32_t offset) {
    putLe32(disk, 0x20, offset);
    return disk;
}

}  // namespace

TEST(FileKindTest, WhatAFileIs) {
    Disk plain;
    plain.tracks[0] = fullTrack(0, 0, 1, 16, 1);
    Bytes d88 = plain.build();
    Disk beyond = plain;
    beyond.forcedTrackOffsets[5] = 0x7FFFFFF0;  // past the disk's end, as real images list
    Disk named = plain;
    named.name = "BM PK\x03\x04";  // a name is no signature
    Bytes zip = startingWith("PK\x03\x04", 3000);
    zip[0x1B] = 0x20;  // a zip whose byte 0x1B is a media byte stays a zip
    Bytes png = startingWith("\x89PNG\r\n\x1a\n", 2000);
    Bytes bmp = startingWith("BM", 2000);
    putLe32(bmp, 2, 2000);
    Bytes text = startingWith("", 1000, ' ');  // byte 0x1B a space: media 2HD, yet a text
    Bytes shiftJis = startingWith("\x83Q\x81[\x83\x80 readme\r\n", 700, 'x');
    Bytes lzh = startingWith(std::string("\x2a\x00-lh5-", 7), 900);
    Bytes utf8;  // "あ" again and again: the first 4096 bytes end inside one
    for (int i = 0; i < 2000; ++i) utf8.insert(utf8.end(), {0xE3, 0x81, 0x82});
    Bytes ones = startingWith("", 4096, 0xFF);  // no control byte, yet no text of any encoding
    Bytes latin = startingWith("caf\xe9 ", 900, 'x');  // 0xE9 then a space: neither UTF-8 nor Shift_JIS
    Bytes rawZeros(327680, 0);
    Bytes rawPlausible(737280, 0);
    std::copy(d88.begin(), d88.begin() + 0x2B0, rawPlausible.begin());  // a raw image that starts as a header: a D88
    Disk badMedia = plain;
    badMedia.mediaType = 0x55;
    Disk sizeZero = plain;  // its table sound: a D88 whose size field is at fault
    sizeZero.forcedSize = 0;
    Disk sizeNegative = plain;
    sizeNegative.forcedSize = 0xFFFFFF00u;
    Disk sizeZeroNoTrack;  // nothing else says D88
    sizeZeroNoTrack.forcedSize = 0;
    Disk sizeZeroTrackAfar = plain;  // its first track not after the header
    sizeZeroTrackAfar.forcedSize = 0;
    sizeZeroTrackAfar.forcedTrackOffsets[0] = 0x1000;
    struct Case {
        const char* what;
        Bytes bytes;
        d88::FileKind kind;
        d88::HeaderFlaw flaw;
        long long value;
    } cases[] = {
        {"a D88 image", d88, d88::FileKind::kD88, d88::HeaderFlaw::kNone, 0},
        {"tracks past the disk's end", beyond.build(), d88::FileKind::kD88, d88::HeaderFlaw::kNone, 0},
        {"a blank disk: no track at all", Disk().build(), d88::FileKind::kD88, d88::HeaderFlaw::kNone, 0},
        {"a 160-track table", withTrack(d88, 0x2A0), d88::FileKind::kD88, d88::HeaderFlaw::kNone, 0},
        {"a disk named like signatures", named.build(), d88::FileKind::kD88, d88::HeaderFlaw::kNone, 0},
        {"a D88 image cut off in its header", Bytes(d88.begin(), d88.begin() + 0x2AF), d88::FileKind::kOther,
         d88::HeaderFlaw::kShorterThanHeader, 0x2AF},
        {"a zip", zip, d88::FileKind::kZip, d88::HeaderFlaw::kNone, 0},
        {"an empty zip", startingWith("PK\x05\x06", 22), d88::FileKind::kZip, d88::HeaderFlaw::kNone, 0},
        {"gzip", startingWith("\x1f\x8b\x08", 800), d88::FileKind::kGzip, d88::HeaderFlaw::kNone, 0},
        {"7z", startingWith("7z\xbc\xaf\x27\x1c", 800), d88::FileKind::kSevenZip, d88::HeaderFlaw::kNone, 0},
        {"RAR", startingWith("Rar!\x1a\x07", 800), d88::FileKind::kRar, d88::HeaderFlaw::kNone, 0},
        {"LZH", lzh, d88::FileKind::kLzh, d88::HeaderFlaw::kNone, 0},
        {"PNG, byte 0x1B 0", png, d88::FileKind::kPng, d88::HeaderFlaw::kNone, 0},
        {"JPEG", startingWith("\xff\xd8\xff\xe0", 800), d88::FileKind::kJpeg, d88::HeaderFlaw::kNone, 0},
        {"GIF", startingWith("GIF89a", 800), d88::FileKind::kGif, d88::HeaderFlaw::kNone, 0},
        {"BMP", bmp, d88::FileKind::kBmp, d88::HeaderFlaw::kNone, 0},
        {"HFE", startingWith("HXCPICFE", 1024), d88::FileKind::kHfe, d88::HeaderFlaw::kNone, 0},
        {"HFE version 3", startingWith("HXCHFEV3", 1024), d88::FileKind::kHfe, d88::HeaderFlaw::kNone, 0},
        {"a text, byte 0x1B a space", text, d88::FileKind::kText, d88::HeaderFlaw::kNone, 0},
        {"a Shift_JIS text", shiftJis, d88::FileKind::kText, d88::HeaderFlaw::kNone, 0},
        {"a UTF-8 text, a character cut by the bytes looked at", utf8, d88::FileKind::kText, d88::HeaderFlaw::kNone, 0},
        {"0xFF over and over: binary data, not a text", ones, d88::FileKind::kOther, d88::HeaderFlaw::kMediaByte, 0xFF},
        {"bytes of neither UTF-8 nor Shift_JIS", latin, d88::FileKind::kOther, d88::HeaderFlaw::kMediaByte, 0x78},
        {"a raw 2D image of zeros", rawZeros, d88::FileKind::kRaw, d88::HeaderFlaw::kNone, 0},
        {"a raw image that starts as a disk header", rawPlausible, d88::FileKind::kD88, d88::HeaderFlaw::kNone, 0},
        {"empty", {}, d88::FileKind::kOther, d88::HeaderFlaw::kEmpty, 0},
        {"an unknown media byte", badMedia.build(), d88::FileKind::kOther, d88::HeaderFlaw::kMediaByte, 0x55},
        {"a size field of 0 over a sound table", sizeZero.build(), d88::FileKind::kD88, d88::HeaderFlaw::kNone, 0},
        {"a negative size field over a sound table", sizeNegative.build(), d88::FileKind::kD88, d88::HeaderFlaw::kNone, 0},
        {"a size field of 0 and no track", sizeZeroNoTrack.build(), d88::FileKind::kOther, d88::HeaderFlaw::kDiskSize, 0},
        {"a size field of 0, the first track far from the header", sizeZeroTrackAfar.build(), d88::FileKind::kOther,
         d88::HeaderFlaw::kDiskSize, 0},
        {"a first track inside the header", withTrack(d88, 0x100), d88::FileKind::kOther, d88::HeaderFlaw::kFirstTrack,
         0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d88::Recognition r = recognize(c.bytes);
        EXPECT_STREQ(d88::fileKindWords(r.kind).code, d88::fileKindWords(c.kind).code);
        EXPECT_EQ(static_cast<int>(r.flaw), static_cast<int>(c.flaw));
        if (c.flaw != d88::HeaderFlaw::kNone) {
            EXPECT_EQ(r.value, c.value);
        }
    }
}

// Each standard size is named, and only those.
TEST(FileKindTest, RawSectorImagesOfStandardSizes) {
    // Taken by reference because the test below compares addresses; a copy of the entry would
    // never match.
    for (const d88::RawGeometry& g : d88::kRawGeometries) {
        SCOPED_TRACE(g.size);
        // The cast comes first so that the whole product is computed as long long.
        EXPECT_EQ(static_cast<long long>(g.cylinders) * g.heads * g.sectors * g.sectorBytes, g.size);
        // Filled with 0xE5 and not with zeros, so the size must be recognized without a zero fill.
        Bytes zeros(static_cast<std::size_t>(g.size), 0xE5);
        d88::Recognition r = recognize(zeros);
        EXPECT_EQ(r.kind, d88::FileKind::kRaw);
        EXPECT_EQ(r.raw, &g);
    }
    // One byte more than the 327680 of a 2D image: a size must match exactly, not merely reach a
    // standard one.
    EXPECT_EQ(recognize(Bytes(327681, 0)).kind, d88::FileKind::kOther);
}
