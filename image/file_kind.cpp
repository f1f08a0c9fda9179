#include <d88/file_kind.h>

#include <d88/disk_image.h>

#include <cstdio>
#include <cstring>

#include <d88/d88_layout.h>

namespace d88 {

namespace {

const MediaKind kMedia[] = {
    {0x00, "2D", 42, 2, false, 40}, {0x10, "2DD", 84, 2, false, 80}, {0x20, "2HD", 84, 2, true, 77},
    {0x30, "1D", 42, 1, false, 40}, {0x40, "1DD", 84, 1, false, 80},
};

const FileKindWords kKinds[] = {
    {FileKind::kD88, "d88", "a D88 image"},
    {FileKind::kZip, "zip", "a zip archive"},
    {FileKind::kGzip, "gzip", "a gzip-compressed file"},
    {FileKind::kSevenZip, "7z", "a 7z archive"},
    {FileKind::kRar, "rar", "a RAR archive"},
    {FileKind::kLzh, "lzh", "an LZH archive"},
    {FileKind::kPng, "png", "a PNG picture"},
    {FileKind::kJpeg, "jpeg", "a JPEG picture"},
    {FileKind::kGif, "gif", "a GIF picture"},
    {FileKind::kBmp, "bmp", "a BMP picture"},
    {FileKind::kHfe, "hfe", "an HFE file of a floppy emulator"},
    {FileKind::kText, "text", "a text"},
    {FileKind::kRaw, "raw", "a raw sector image"},
    {FileKind::kOther, "other", "not a D88 image"},
};

// Some writers of the format's early days made a table of 160 tracks, so
// that the first track starts 16 bytes before the header's end.
constexpr int kShortTableEnd = kTrackTableOffset + 4 * 160;

bool startsWith(const std::uint8_t* head, std::size_t length, const char* signature, std::size_t size) {
    return length >= size && std::memcmp(head, signature, size) == 0;
}

// Signatures of the formats D88 images are found beside or inside.
FileKind signatureKind(const std::uint8_t* head, std::size_t length, long long fileSize) {
    struct Signature {
        const char* bytes;
        std::size_t size;
        FileKind kind;
    };
    static const Signature kSignatures[] = {
        {"PK\x03\x04", 4, FileKind::kZip},       {"PK\x05\x06", 4, FileKind::kZip},
        {"PK\x07\x08", 4, FileKind::kZip},       {"\x1f\x8b\x08", 3, FileKind::kGzip},
        {"7z\xbc\xaf\x27\x1c", 6, FileKind::kSevenZip}, {"Rar!\x1a\x07", 6, FileKind::kRar},
        {"\x89PNG\r\n\x1a\n", 8, FileKind::kPng}, {"\xff\xd8\xff", 3, FileKind::kJpeg},
        {"GIF87a", 6, FileKind::kGif},           {"GIF89a", 6, FileKind::kGif},
        {"HXCPICFE", 8, FileKind::kHfe},         {"HXCHFEV3", 8, FileKind::kHfe},
    };
    for (const Signature& s : kSignatures)
        if (startsWith(head, length, s.bytes, s.size)) return s.kind;
    // LZH: a header size and checksum, then a method such as "-lh5-".
    if (length >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') && head[6] == '-')
        return FileKind::kLzh;
    // "BM" alone could start a disk's name: a BMP also gives its own size.
    if (length >= 6 && head[0] == 'B' && head[1] == 'M' && readLe32(head + 2) == fileSize) return FileKind::kBmp;
    return FileKind::kOther;
}

// Well-formed UTF-8; a character cut off by the end is well-formed when
// the bytes are only the first of the file (cut).
bool isUtf8(const std::uint8_t* bytes, std::size_t length, bool cut) {
    for (std::size_t i = 0; i < length;) {
        std::uint8_t b = bytes[i];
        std::size_t more = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 4;
        if (more == 4) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if (i + k >= length) return cut;
            std::uint8_t next = bytes[i + k];
            // The second byte's range keeps out overlong forms, surrogates and code points past U+10FFFF.
            std::uint8_t low = k == 1 && b == 0xE0 ? 0xA0 : k == 1 && b == 0xF0 ? 0x90 : 0x80;
            std::uint8_t high = k == 1 && b == 0xED ? 0x9F : k == 1 && b == 0xF4 ? 0x8F : 0xBF;
            if (next < low || next > high) return false;
        }
        i += more + 1;
    }
    return true;
}

// Shift_JIS as code page 932 lays it out: ASCII, half-width katakana
// (0xA1-0xDF), and pairs of a lead byte (0x81-0x9F, 0xE0-0xFC) and a
// trail byte (0x40-0x7E, 0x80-0xFC).
bool isShiftJis(const std::uint8_t* bytes, std::size_t length, bool cut) {
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t b = bytes[i];
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
        if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) return false;
        if (++i >= length) return cut;
        std::uint8_t trail = bytes[i];
        if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return false;
    }
    return true;
}

// Text: no control byte but tab, line ends and form feed, and characters
// of UTF-8 or Shift_JIS (ASCII is both); bytes that are neither (0xFF
// over and over) are binary data, whatever their controls. A disk header
// always holds control bytes: its size and track table are small numbers.
bool isText(const std::uint8_t* head, std::size_t length, bool cut) {
    if (length == 0) return false;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t b = head[i];
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F) return false;
    }
    return isUtf8(head, length, cut) || isShiftJis(head, length, cut);
}

// A track table as D88 writers leave one: some track, the first right
// after the header (of 164 entries or 160), every one inside the file.
bool soundTable(const std::uint8_t* head, long long fileSize) {
    std::int32_t first = 0;
    for (int t = 0; t < kTrackCount; ++t) {
        std::int32_t offset = readLe32(head + kTrackTableOffset + 4 * t);
        if (offset == 0) continue;
        if (offset < kShortTableEnd || offset >= fileSize) return false;
        if (first == 0 || offset < first) first = offset;
    }
    return first == kDiskHeaderSize || first == kShortTableEnd;
}

// What makes the first disk header one no D88 writer makes, if anything.
// A size field of 0 or below the header over a sound table is a D88 with
// that fault (d88info says it, --repair mends it), not another file.
Recognition headerFlaw(const std::uint8_t* head, std::size_t length, long long fileSize) {
    if (fileSize == 0) return {FileKind::kOther, nullptr, HeaderFlaw::kEmpty, 0};
    if (fileSize < kDiskHeaderSize || length < static_cast<std::size_t>(kDiskHeaderSize))
        return {FileKind::kOther, nullptr, HeaderFlaw::kShorterThanHeader, fileSize};
    if (mediaKind(head[kMediaTypeOffset]) == nullptr)
        return {FileKind::kOther, nullptr, HeaderFlaw::kMediaByte, head[kMediaTypeOffset]};
    std::int32_t size = readLe32(head + kDiskSizeOffset);
    if (size < kDiskHeaderSize && !soundTable(head, fileSize)) return {FileKind::kOther, nullptr, HeaderFlaw::kDiskSize, size};
    for (int t = 0; t < kTrackCount; ++t) {
        std::int32_t offset = readLe32(head + kTrackTableOffset + 4 * t);
        if (offset == 0) continue;
        if (offset < kShortTableEnd) return {FileKind::kOther, nullptr, HeaderFlaw::kFirstTrack, offset};
        break;
    }
    return {FileKind::kD88, nullptr, HeaderFlaw::kNone, 0};
}

}  // namespace

const MediaKind* mediaKind(int type) {
    for (const MediaKind& kind : kMedia)
        if (kind.type == type) return &kind;
    return nullptr;
}

const char* mediaNames() {
    // Made once from the table, before any caller can read it.
    static const struct Names {
        char text[64] = {};
        Names() {
            int used = 0;
            for (const MediaKind& kind : kMedia)
                used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%s%s", used > 0 ? ", " : "",
                                      kind.name);
        }
    } names;
    return names.text;
}

const RawGeometry kRawGeometries[kRawGeometryCount] = {
    {327680, 40, 2, 16, 256, 0x00},   {348160, 40, 2, 17, 256, 0x00},    {655360, 80, 2, 16, 256, 0x10},
    {737280, 80, 2, 9, 512, 0x10},    {1228800, 80, 2, 15, 512, 0x20},   {1261568, 77, 2, 8, 1024, 0x20},
    {1474560, 80, 2, 18, 512, 0x20},   {163840, 40, 1, 16, 256, 0x30},
};

const RawGeometry* rawGeometry(long long size) {
    for (const RawGeometry& g : kRawGeometries)
        if (g.size == size) return &g;
    return nullptr;
}

const FileKindWords& fileKindWords(FileKind kind) {
    for (const FileKindWords& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[sizeof kKinds / sizeof kKinds[0] - 1];
}

Recognition recognizeFile(const std::uint8_t* head, std::size_t length, long long fileSize) {
    if (static_cast<long long>(length) > fileSize) length = static_cast<std::size_t>(fileSize < 0 ? 0 : fileSize);
    FileKind signature = signatureKind(head, length, fileSize);
    if (signature != FileKind::kOther) return {signature, nullptr, HeaderFlaw::kNone, 0};
    // A raw image of a blank disk (all 0xE5) reads as text: its size tells first.
    Recognition header = headerFlaw(head, length, fileSize);
    const RawGeometry* raw = rawGeometry(fileSize);
    if (header.kind != FileKind::kD88 && raw != nullptr) return {FileKind::kRaw, raw, HeaderFlaw::kNone, 0};
    // Text passes for a plausible header (a space is media 2HD, letters a
    // large size), so it is told before the header is believed.
    if (isText(head, length, static_cast<long long>(length) < fileSize)) return {FileKind::kText, nullptr, HeaderFlaw::kNone, 0};
    return header;
}

bool recognizeStream(std::FILE* stream, long long fileSize, Recognition* recognition) {
    std::uint8_t head[kRecognitionBytes];
    std::size_t got = std::fread(head, 1, sizeof head, stream);
    if (std::ferror(stream) != 0) return false;
    *recognition = recognizeFile(head, got, fileSize);
    return true;
}

bool recognizeImage(DiskImage& image, Recognition* recognition) {
    std::uint8_t head[kRecognitionBytes];
    long long want = image.fileSize() < static_cast<long long>(sizeof head) ? image.fileSize() : static_cast<long long>(sizeof head);
    int got = image.readFileBytes(0, head, static_cast<int>(want));
    if (got < want) return false;
    *recognition = recognizeFile(head, static_cast<std::size_t>(got), image.fileSize());
    return true;
}

int describeRecognition(const Recognition& r, char (&words)[kRecognitionWordsSize]) {
    const char* prefix = "its first disk's";
    int length = 0;
    switch (r.flaw) {
        case HeaderFlaw::kEmpty:
            length = std::snprintf(words, sizeof words, "the file is empty");
            break;
        case HeaderFlaw::kShorterThanHeader:
            length = std::snprintf(words, sizeof words, "%lld byte%s, less than a disk header (%d bytes)", r.value,
                                   r.value == 1 ? "" : "s", kDiskHeaderSize);
            break;
        case HeaderFlaw::kMediaByte:
            length = std::snprintf(words, sizeof words, "%s media byte 0x%02llx is none of %s", prefix, r.value, mediaNames());
            break;
        case HeaderFlaw::kDiskSize:
            length = std::snprintf(words, sizeof words, "%s size field 0x%08llx is less than its header (%d bytes)", prefix,
                                   r.value & 0xFFFFFFFFLL, kDiskHeaderSize);
            break;
        case HeaderFlaw::kFirstTrack:
            length = std::snprintf(words, sizeof words, "%s first track starts at 0x%08llx, inside its header", prefix,
                                   r.value & 0xFFFFFFFFLL);
            break;
        case HeaderFlaw::kNone:
            if (r.raw == nullptr) {
                length = std::snprintf(words, sizeof words, "%s", fileKindWords(r.kind).words);
            } else {
                const RawGeometry& g = *r.raw;
                length = std::snprintf(words, sizeof words, "%s of a %s disk (%d x %d x %d x %d bytes) with no D88 header",
                                       fileKindWords(r.kind).words, mediaKind(g.mediaType)->name, g.cylinders, g.heads, g.sectors,
                                       g.sectorBytes);
            }
            break;
    }
    if (length < 0) length = 0;
    return length < static_cast<int>(sizeof words) ? length : static_cast<int>(sizeof words) - 1;
}

}  // namespace d88
