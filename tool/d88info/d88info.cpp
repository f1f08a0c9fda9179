// d88info: shows what is in D88 images, what is damaged on their disks, and
// why each disk is or is not Disk A to d88x, as text, as JSON or as the
// warnings alone. Uses the reader and d88x's own plan of a Disk A.
#include "d88info.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "d88x.h"
#include "disk_a_plan.h"
#include "extract_file.h"

namespace {

using d88::RecordHeader;
using d88x::print;
using d88info::Digest;

constexpr int kColumns = 80;
constexpr int kMaxRecords = 65536;  // more than a 16-bit sector count can claim
RecordHeader records[kMaxRecords];
std::uint32_t sortedIds[kMaxRecords];
int pairCounts[256 * 256];  // records per C/H pair; cleared after each track
std::uint8_t sectorBuffer[d88x::kIdentificationReadLength];
d88x::DiskAPlan plan;

d88::DiskImage& image = d88x::diskImage;

enum class Mode { kText, kJson, kCheck };
Mode mode = Mode::kText;
bool verbose = false;
const char* imagePath = "";
long long fileSize = 0;
int warningCount = 0;

// ---- Output pieces ----

// Bytes from outside as a JSON string: printable ASCII as it is, any other
// byte as \u00NN, so that the text is well-formed whatever the bytes.
void printJsonString(const char* bytes, std::size_t length) {
    print(stdout, "\"");
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\') print(stdout, "\\%c", byte);
        else if (byte >= 0x20 && byte < 0x7F) print(stdout, "%c", byte);
        else print(stdout, "\\u%04x", byte);
    }
    print(stdout, "\"");
}

void printJsonString(const char* text) { printJsonString(text, std::strlen(text)); }

void printHex(const std::uint8_t* bytes, int length) {
    for (int i = 0; i < length; ++i) print(stdout, "%02x", bytes[i]);
}

// A text line that wraps between its pieces at kColumns, going on at an indent.
class Wrapped {
public:
    explicit Wrapped(int indent) : indent_(indent) {}
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[kColumns + 1];
        va_list args;
        va_start(args, format);
        std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        const char* text = piece;
        int length = static_cast<int>(std::strlen(piece));
        if (!fits(length) && used_ > (firstLine_ ? 0 : indent_)) breakLine();
        // A piece's leading spaces part it from the one before; a new line needs none.
        if (!firstLine_ && used_ == indent_)
            while (*text == ' ') ++text, --length;
        std::memcpy(line_ + used_, text, static_cast<std::size_t>(length));
        used_ += length;
    }
    bool fits(int length) const { return used_ + length <= kColumns; }
    void breakLine() {
        print(stdout, "%.*s\n", used_, line_);
        std::memset(line_, ' ', static_cast<std::size_t>(indent_));
        used_ = indent_;
        firstLine_ = false;
    }
    void finish() {
        if (firstLine_ || used_ > indent_) print(stdout, "%.*s\n", used_, line_);
    }

private:
    char line_[2 * kColumns + 2];
    int used_ = 0;
    int indent_;
    bool firstLine_ = true;
};

// ---- Warnings ----

struct Warning {
    const char* code;  // nullptr: shown in the text, but no warning
    char message[kColumns];
};

void setMessage(Warning* w, const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void setMessage(Warning* w, const char* code, const char* format, ...) {
    w->code = code;
    va_list args;
    va_start(args, format);
    std::vsnprintf(w->message, sizeof w->message, format, args);
    va_end(args);
}

// Where a warning was found, for --check: "disk 0 track 5", "disk 0 PROG".
struct Place {
    int disk = -1, track = -1;
    const char* file = nullptr;
};

void printCheckLine(const Place& place, const Warning& w) {
    d88x::printEscaped(stdout, imagePath);
    if (place.disk >= 0) print(stdout, ": disk %d", place.disk);
    if (place.track >= 0) print(stdout, " track %d", place.track);
    if (place.file != nullptr) print(stdout, " %s", place.file);
    print(stdout, ": %s: %s\n", w.code, w.message);
}

// Counts the warnings, and prints them where --check shows them.
void note(const Place& place, const Warning* warnings, int count) {
    for (int i = 0; i < count; ++i) {
        if (warnings[i].code == nullptr) continue;
        ++warningCount;
        if (mode == Mode::kCheck) printCheckLine(place, warnings[i]);
    }
}

void printJsonWarnings(const Warning* warnings, int count) {
    print(stdout, "\"warnings\":[");
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (warnings[i].code == nullptr) continue;
        print(stdout, "%s{\"code\":\"%s\",\"message\":", first ? "" : ",", warnings[i].code);
        printJsonString(warnings[i].message);
        print(stdout, "}");
        first = false;
    }
    print(stdout, "]");
}

void printTextWarnings(int indent, const Warning* warnings, int count) {
    for (int i = 0; i < count; ++i) {
        if (warnings[i].code == nullptr) continue;
        // Word by word, so that a long message wraps.
        Wrapped line(indent + 2);
        line.add("%*s!", indent, "");
        char words[sizeof warnings[i].message];
        std::memcpy(words, warnings[i].message, sizeof words);
        for (char* word = std::strtok(words, " "); word != nullptr; word = std::strtok(nullptr, " ")) line.add(" %s", word);
        line.finish();
    }
}

// ---- Record faults: deleted data and the controller's status ----

struct FaultKind {
    const char* code;
    const char* one;
    const char* many;
};
constexpr int kFaultKinds = 6;
const FaultKind kFaults[kFaultKinds] = {
    {"deleted_data", "record with a deleted-data mark", "records with a deleted-data mark"},
    {"crc_error", "ID CRC error", "ID CRC errors"},
    {"crc_error", "data CRC error", "data CRC errors"},
    {"fdc_error", "record with no address mark", "records with no address mark"},
    {"fdc_error", "record with no data mark", "records with no data mark"},
    {"fdc_error", "record with another controller status", "records with another controller status"},
};

// Marks the kinds of fault the record carries.
void faultsOf(const RecordHeader& record, bool kinds[kFaultKinds]) {
    std::fill(kinds, kinds + kFaultKinds, false);
    kinds[0] = record.deleted != 0 || record.status == 0x10;
    switch (record.status) {
        case 0x00:
        case 0x10: break;
        case 0xA0: kinds[1] = true; break;
        case 0xB0: kinds[2] = true; break;
        case 0xE0: kinds[3] = true; break;
        case 0xF0: kinds[4] = true; break;
        default: kinds[5] = true; break;
    }
}

constexpr int kSingleDensity = 0x40;

// ---- Media ----

struct MediaKind {
    int type;
    const char* name;
    int maxCylinders, heads;
    bool highDensity;
};
const MediaKind kMedia[] = {
    {0x00, "2D", 42, 2, false},  {0x10, "2DD", 84, 2, false}, {0x20, "2HD", 84, 2, true},
    {0x30, "1D", 42, 1, false},  {0x40, "1DD", 84, 1, false},
};
// More data a track than a double-density track can hold.
constexpr int kHighDensityTrackBytes = 6400;

const MediaKind* mediaKind(int type) {
    for (const MediaKind& kind : kMedia)
        if (kind.type == type) return &kind;
    return nullptr;
}

// ---- Image level ----

struct DiskSpan {
    int offset, size;
    bool readable;
};
DiskSpan spans[d88::kMaxDisks];

constexpr int kMaxImageWarnings = d88::kMaxDisks + 4;
Warning imageWarnings[kMaxImageWarnings];
int imageWarningCount = 0;

Digest diskDigests[d88::kMaxDisks];

// Where each disk lies, as its header says.
void findDiskSpans(int disks) {
    for (int i = 0; i < disks; ++i) {
        spans[i].readable = image.selectDisk(i);
        spans[i].offset = image.diskOffset();
        spans[i].size = image.diskSize();
    }
}

void scanImageWarnings(int disks) {
    imageWarningCount = 0;
    bool irregular = false;
    for (int i = 0; i < disks; ++i) {
        if (!spans[i].readable) continue;
        if (spans[i].size == 0 && !irregular) {
            setMessage(&imageWarnings[imageWarningCount++], "size_zero",
                       "disk %d has a size field of 0: every later disk is the same one", i);
            irregular = true;
        } else if (spans[i].size < 0) {
            setMessage(&imageWarnings[imageWarningCount++], "size_negative",
                       "disk %d has a negative size field (%d): the scan steps back", i, spans[i].size);
            irregular = true;
        }
    }
    if (irregular) return;
    long long end = disks == 0 ? 0 : static_cast<long long>(spans[disks - 1].offset) + spans[disks - 1].size;
    if (disks > 0 && !spans[disks - 1].readable) return;
    if (disks == 0 && fileSize > 0) {
        setMessage(&imageWarnings[imageWarningCount++], "trailing_bytes", "%lld bytes that hold no disk", fileSize);
    } else if (end > fileSize) {
        setMessage(&imageWarnings[imageWarningCount++], "truncated",
                   "the last disk runs past the end of the file: %lld bytes are missing", end - fileSize);
    } else if (disks == d88::kMaxDisks && fileSize - end >= d88::kDiskHeaderSize) {
        setMessage(&imageWarnings[imageWarningCount++], "more_disks",
                   "more than %d disks: only the first %d are read", d88::kMaxDisks, d88::kMaxDisks);
    } else if (end < fileSize) {
        setMessage(&imageWarnings[imageWarningCount++], "trailing_bytes", "%lld bytes after the last disk",
                   fileSize - end);
    }
}

// ---- Tracks ----

// What one listed track is, for the overlap test and the geometry.
struct TrackSpan {
    long long start, end;  // the file bytes its records take
    bool listed;           // has its own records, not an earlier track's
    bool formatted;
    int c, h;              // as most of its records carry them
    int count, bytes;      // records and their data bytes
    int minSize, maxSize;  // sector sizes by N, 0 when none is valid
};
TrackSpan trackSpans[d88::kTrackCount];

// The earlier track whose records this one's first record lies among, or -1.
int sameRecordsAs(int track, long long start) {
    for (int t = 0; t < track; ++t) {
        const TrackSpan& s = trackSpans[t];
        if (s.listed && (start == s.start || (start > s.start && start < s.end))) return t;
    }
    return -1;
}

// Where the current disk's bytes end in the file.
long long diskBytesEnd() { return std::min(fileSize, static_cast<long long>(image.diskOffset()) + image.diskSize()); }

// A record whose data the end of the disk or of the file cuts off.
bool cutOff(const RecordHeader& record, long long end) {
    return record.position + d88::kSectorHeaderSize + record.dataLength > end;
}

bool lengthFitsSizeCode(const RecordHeader& record) { return record.n <= 7 && record.dataLength == (128 << record.n); }

std::uint32_t idOf(const RecordHeader& record) {
    return (static_cast<std::uint32_t>(record.c) << 24) | (static_cast<std::uint32_t>(record.h) << 16) |
           (static_cast<std::uint32_t>(record.r) << 8) | record.n;
}

const char* plural(int n) { return n == 1 ? "" : "s"; }

constexpr int kMaxTrackFlags = 16;

struct TrackFacts {
    int count;
    int commonPair;
    bool rPresent[256], nPresent[256];
    bool unformatted, ascending;
    Warning flags[kMaxTrackFlags];
    int flagCount;
};

// Looks at the listed records of a track: what the text line shows and
// what is wrong with them.
void examineTrack(int track, int count, TrackFacts* facts) {
    facts->count = count;
    facts->flagCount = 0;
    auto flag = [facts]() { return &facts->flags[facts->flagCount++]; };
    std::fill(facts->rPresent, facts->rPresent + 256, false);
    std::fill(facts->nPresent, facts->nPresent + 256, false);
    const RecordHeader& first = records[0];
    facts->unformatted = count == 1 && first.sectorCount == 0 && first.dataLength == 0;

    int commonPair = 0, badLengths = 0, oddCounts = 0, sameClaims = 0, singleDensity = 0;
    int faults[kFaultKinds] = {};
    long long end = diskBytesEnd();
    int complete = 0, minSize = 0, maxSize = 0;
    long long bytes = 0;
    facts->ascending = true;
    for (int i = 0; i < count; ++i) {
        const RecordHeader& record = records[i];
        int pair = record.c * 256 + record.h;
        if (++pairCounts[pair] > pairCounts[commonPair]) commonPair = pair;
        facts->rPresent[record.r] = facts->nPresent[record.n] = true;
        if (!lengthFitsSizeCode(record)) ++badLengths;
        if (record.sectorCount != count) ++oddCounts;
        if (record.sectorCount == records[count - 1].sectorCount) ++sameClaims;
        if (record.density & kSingleDensity) ++singleDensity;
        if (i > 0 && record.r <= records[i - 1].r) facts->ascending = false;
        bool kinds[kFaultKinds];
        faultsOf(record, kinds);
        for (int k = 0; k < kFaultKinds; ++k) faults[k] += kinds[k];
        if (!cutOff(record, end)) ++complete;
        bytes += record.dataLength;
        if (record.n <= 7) {
            int size = 128 << record.n;
            if (minSize == 0 || size < minSize) minSize = size;
            maxSize = std::max(maxSize, size);
        }
        sortedIds[i] = idOf(record);
    }
    int offPair = count - pairCounts[commonPair];
    for (int i = 0; i < count; ++i) pairCounts[records[i].c * 256 + records[i].h] = 0;
    std::sort(sortedIds, sortedIds + count);
    int duplicates = 0;
    for (int i = 1; i < count; ++i)
        if (sortedIds[i] == sortedIds[i - 1]) ++duplicates;
    facts->commonPair = commonPair;

    const RecordHeader& last = records[count - 1];
    TrackSpan& span = trackSpans[track];
    span = TrackSpan{first.position, last.position + d88::kSectorHeaderSize + last.dataLength, true, !facts->unformatted,
                     commonPair / 256, commonPair % 256, count, static_cast<int>(std::min<long long>(bytes, INT_MAX)),
                     minSize, maxSize};

    // A walk ends before the count it was promised only where a header no
    // longer fits: the end of the file or of the disk.
    bool headerCutOff = count < last.sectorCount;
    bool fileEndsFirst = fileSize < static_cast<long long>(image.diskOffset()) + image.diskSize();
    if (!facts->unformatted && (headerCutOff || complete < count))
        setMessage(flag(), "track_cut_off", "cut off by the end of the %s: %d of %d records",
                   fileEndsFirst ? "file" : "disk", complete, std::max(count, last.sectorCount));
    if (facts->unformatted) {
        setMessage(flag(), "unformatted", "one record of sector count 0 and length 0");
        return;
    }
    if (offPair > 0) setMessage(flag(), "other_id", "%d other C/H", offPair);
    if (duplicates > 0) setMessage(flag(), "duplicate_id", "%d duplicate ID%s", duplicates, plural(duplicates));
    if (badLengths > 0) setMessage(flag(), "length_not_n", "%d length%s not N", badLengths, plural(badLengths));
    // Records that all claim the count the cut took from them say nothing more.
    if (oddCounts > 0 && !(headerCutOff && sameClaims == count))
        setMessage(flag(), "sector_count", "%d sector count%s not %d", oddCounts, plural(oddCounts), count);
    if (singleDensity > 0) setMessage(flag(), nullptr, "%d FM", singleDensity);
    for (int k = 0; k < kFaultKinds; ++k)
        if (faults[k] > 0) setMessage(flag(), kFaults[k].code, "%d %s", faults[k], faults[k] == 1 ? kFaults[k].one : kFaults[k].many);
}

// "01-10,f7": the values present, as ranges, a piece each.
void addRanges(Wrapped& line, const char* label, const bool present[256]) {
    line.add("  %s", label);
    bool first = true;
    for (int v = 0; v < 256; ++v) {
        if (!present[v]) continue;
        int end = v;
        while (end + 1 < 256 && present[end + 1]) ++end;
        char range[8];
        if (end > v) std::snprintf(range, sizeof range, "%02x-%02x", v, end);
        else std::snprintf(range, sizeof range, "%02x", v);
        // The comma stays with the range before it, so that a wrapped line starts with a value.
        bool more = false;
        for (int w = end + 1; w < 256 && !more; ++w) more = present[w];
        line.add("%s%s%s", first ? " " : "", range, more ? "," : "");
        first = false;
        v = end;
    }
}

int duplicateRs(const TrackFacts& facts) {
    int distinct = 0;
    for (bool present : facts.rPresent) distinct += present;
    return facts.count - distinct;
}

void printTrackText(int track, const TrackFacts& facts) {
    constexpr int kIndent = 16;
    Wrapped line(kIndent);
    line.add("  track %3d:", track);
    if (facts.unformatted) {
        line.add(" unformatted");
        line.finish();
        return;
    }
    line.add(" %3d record%s", facts.count, facts.count == 1 ? " " : "s");
    line.add("  C %02x H %02x", facts.commonPair / 256, facts.commonPair % 256);
    addRanges(line, "R", facts.rPresent);
    addRanges(line, "N", facts.nPresent);
    // What is only noted, then what is wrong, after a "!".
    for (int i = 0; i < facts.flagCount; ++i)
        if (facts.flags[i].code == nullptr) line.add("  %s", facts.flags[i].message);
    int warnings = 0, length = 2;
    for (int i = 0; i < facts.flagCount; ++i) {
        if (facts.flags[i].code == nullptr) continue;
        ++warnings;
        length += 2 + static_cast<int>(std::strlen(facts.flags[i].message));
    }
    // Warnings that do not fit after the IDs go on a line of their own.
    if (warnings > 0 && !line.fits(length)) line.breakLine();
    for (int i = 0, shown = 0; i < facts.flagCount; ++i) {
        if (facts.flags[i].code == nullptr) continue;
        ++shown;
        line.add("%s%s%s", shown == 1 ? "  ! " : " ", facts.flags[i].message, shown < warnings ? "," : "");
    }
    line.finish();
    // The physical order tells the interleave; with repeated numbers the
    // duplicates say more.
    if (!facts.ascending && duplicateRs(facts) == 0) {
        Wrapped order(kIndent + 6);
        order.add("%*sorder", kIndent, "");
        for (int i = 0; i < facts.count; ++i) order.add(" %02x", records[i].r);
        order.finish();
    }
    if (!verbose) return;
    // A failed standard output ends the listing: it may be long.
    for (int i = 0; i < facts.count && !d88x::standardOutputFailed(); ++i) {
        const RecordHeader& r = records[i];
        print(stdout, "    %08llx  C %02x H %02x R %02x N %02x  len %04x  count %d  den %02x del %02x st %02x\n",
              static_cast<unsigned long long>(r.position), r.c, r.h, r.r, r.n, static_cast<unsigned>(r.dataLength),
              r.sectorCount, r.density, r.deleted, r.status);
    }
}

void printTrackJson(int track, int count, int sameAs, const Warning* flags, int flagCount) {
    print(stdout, "{\"index\":%d,\"position\":%lld,", track, count > 0 ? records[0].position : -1);
    if (sameAs >= 0) print(stdout, "\"same_as\":%d,", sameAs);
    else print(stdout, "\"same_as\":null,");
    print(stdout, "\"records\":[");
    long long end = diskBytesEnd();
    for (int i = 0; i < count && !d88x::standardOutputFailed(); ++i) {
        const RecordHeader& r = records[i];
        print(stdout,
              "%s{\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d,\"count\":%d,\"length\":%d,\"density\":%d,\"deleted\":%d,"
              "\"status\":%d,\"position\":%lld,",
              i == 0 ? "" : ",", r.c, r.h, r.r, r.n, r.sectorCount, r.dataLength, r.density, r.deleted, r.status,
              r.position);
        // What the bytes mean, so that no reader of the JSON decodes them again.
        bool kinds[kFaultKinds];
        faultsOf(r, kinds);
        print(stdout, "\"deleted_data\":%s,\"cut_off\":%s,\"faults\":[", kinds[0] ? "true" : "false",
              cutOff(r, end) ? "true" : "false");
        const char* separator = "";
        for (int k = 1; k < kFaultKinds; ++k) {
            if (!kinds[k]) continue;
            print(stdout, "%s\"%s\"", separator, kFaults[k].one);
            separator = ",";
        }
        print(stdout, "]}");
    }
    print(stdout, "],");
    printJsonWarnings(flags, flagCount);
    print(stdout, "}");
}

// Lists one track in the current mode; gives false when it has no records.
bool showTrack(int disk, int track, bool firstListed) {
    trackSpans[track] = TrackSpan{};
    long long start = static_cast<long long>(image.diskOffset()) + image.trackTableEntry(track);
    int sameAs = image.trackTableEntry(track) > 0 ? sameRecordsAs(track, start) : -1;
    Place place;
    place.disk = disk;
    place.track = track;
    Warning overlap;
    if (sameAs >= 0) setMessage(&overlap, "track_overlap", "same records as track %d", sameAs);

    // Text names an overlapping track once and goes on: listing the same
    // records again would make the output grow without end.
    if (sameAs >= 0 && mode != Mode::kJson) {
        if (image.listRecordHeaders(track, records, 1) == 0) return false;
        note(place, &overlap, 1);
        if (mode == Mode::kText) print(stdout, "  track %3d: same records as track %d\n", track, sameAs);
        return true;
    }
    int count = image.listRecordHeaders(track, records, kMaxRecords);
    if (count == 0) return false;
    static TrackFacts facts;
    examineTrack(track, count, &facts);
    if (sameAs >= 0) {
        trackSpans[track].listed = false;
        facts.flags[facts.flagCount++] = overlap;
    }
    note(place, facts.flags, facts.flagCount);
    if (mode == Mode::kText) printTrackText(track, facts);
    if (mode == Mode::kJson) {
        if (!firstListed) print(stdout, ",");
        printTrackJson(track, count, sameAs, facts.flags, facts.flagCount);
    }
    return true;
}

// ---- Disk level ----

constexpr int kMaxDiskWarnings = 2 * d88::kTrackCount + 4;
Warning diskWarnings[kMaxDiskWarnings];
int diskWarningCount = 0;

void tableWarnings() {
    for (int t = 0; t < d88::kTrackCount; ++t) {
        std::int32_t entry = image.trackTableEntry(t);
        auto value = static_cast<unsigned>(entry);
        if (entry == 0) continue;
        // An entry equal to the size marks a blank track.
        if (value < static_cast<unsigned>(d88::kDiskHeaderSize))
            setMessage(&diskWarnings[diskWarningCount++], "track_in_header",
                       "track %d's entry 0x%08x points inside the disk header", t, value);
        else if (entry < 0 || entry > image.diskSize())
            setMessage(&diskWarnings[diskWarningCount++], "track_past_end",
                       "track %d's entry 0x%08x lies past the disk's end", t, value);
    }
}

struct Geometry {
    int cylinders, heads;
    int minSectors, maxSectors;
    int minSize, maxSize;
    int maxTrackBytes;
};

Geometry geometryOfTracks() {
    Geometry g{};
    bool cylinders[256] = {}, heads[256] = {};
    for (const TrackSpan& s : trackSpans) {
        if (!s.listed || !s.formatted) continue;
        if (!cylinders[s.c]) ++g.cylinders;
        if (!heads[s.h]) ++g.heads;
        cylinders[s.c] = heads[s.h] = true;
        if (g.minSectors == 0 || s.count < g.minSectors) g.minSectors = s.count;
        g.maxSectors = std::max(g.maxSectors, s.count);
        if (s.minSize > 0 && (g.minSize == 0 || s.minSize < g.minSize)) g.minSize = s.minSize;
        g.maxSize = std::max(g.maxSize, s.maxSize);
        g.maxTrackBytes = std::max(g.maxTrackBytes, s.bytes);
    }
    return g;
}

void mediaWarning(const Geometry& g) {
    int type = image.mediaType();
    const MediaKind* kind = mediaKind(type);
    if (kind == nullptr) {
        setMessage(&diskWarnings[diskWarningCount++], "media_unknown", "media 0x%02x is none of 2D, 2DD, 2HD, 1D, 1DD",
                   type);
        return;
    }
    if (g.cylinders == 0) return;
    // Only what the medium cannot hold: a high-density disk may well be
    // formatted with small tracks.
    bool high = g.maxTrackBytes > kHighDensityTrackBytes;
    if (g.cylinders > kind->maxCylinders || g.heads > kind->heads || (high && !kind->highDensity))
        setMessage(&diskWarnings[diskWarningCount++], "media_mismatch",
                   "media %s does not fit %d cylinder%s, %d head%s, up to %d bytes a track", kind->name, g.cylinders,
                   plural(g.cylinders), g.heads, plural(g.heads), g.maxTrackBytes);
}

// "8" or "8-16".
void printRange(int low, int high) {
    print(stdout, "%d", low);
    if (high != low) print(stdout, "-%d", high);
}

void printGeometryText(const Geometry& g) {
    if (g.cylinders == 0) {
        print(stdout, "  geometry: no formatted track\n");
        return;
    }
    print(stdout, "  geometry: %d cylinder%s x %d head%s, ", g.cylinders, plural(g.cylinders), g.heads, plural(g.heads));
    printRange(g.minSectors, g.maxSectors);
    print(stdout, " sector%s of ", plural(g.maxSectors));
    printRange(g.minSize, g.maxSize);
    print(stdout, " bytes\n");
}

// ---- Disk A's files ----

struct FileCheck {
    int runBytes;       // read whole, as d88x counts them
    bool written;
    bool broken;        // the run breaks before its end
    int c, h, r;        // where it breaks
    bool shortSector;   // the sector there is present but short
    int kept;           // bytes of it copied before the zeros
    int faults[kFaultKinds];
    int faultC[kFaultKinds], faultH[kFaultKinds], faultR[kFaultKinds];  // first sector of each kind
    int track;          // the break's track
    int runSectors;     // sectors read whole, in runSector
};

// The sectors a file's run reads whole, in order: where its bytes come from.
struct SectorPlace {
    int track, c, h, r;
};
SectorPlace runSector[d88x::kTransferBufferSize / 128];

void noteSectorFaults(FileCheck* check, int track, int c, int h, int r, int n) {
    RecordHeader record;
    if (!image.findRecordHeader(track, c, h, r, n, &record)) return;
    bool kinds[kFaultKinds];
    faultsOf(record, kinds);
    for (int k = 0; k < kFaultKinds; ++k) {
        if (!kinds[k]) continue;
        if (check->faults[k]++ == 0) check->faultC[k] = c, check->faultH[k] = h, check->faultR[k] = r;
    }
}

// Reads the file as d88x does and finds where its run breaks and which of
// its sectors are damaged.
FileCheck checkFile(const d88x::PlannedFile& file) {
    FileCheck check{};
    check.runBytes = d88x::readPlannedFile(image, file, d88x::transferBuffer, d88x::kTransferBufferSize);
    check.written = d88x::isWritten(check.runBytes);
    int wanted = file.offset + file.length;
    if (file.length <= 0 || file.n < 0 || file.n > 23) return check;
    int track = file.track, c = file.c, h = file.h, r = file.r;
    int sectorSize = 128 << file.n;
    for (int done = 0; done < check.runBytes; done += sectorSize) {
        noteSectorFaults(&check, track, c, h, r, file.n);
        runSector[check.runSectors++] = SectorPlace{track, c, h, r};
        image.nextSector(&track, &c, &h, &r);
    }
    if (check.runBytes >= wanted) return check;
    check.broken = true;
    check.track = track;
    check.c = c, check.h = h, check.r = r;
    RecordHeader record;
    check.shortSector = image.findRecordHeader(track, c, h, r, file.n, &record);
    if (check.shortSector) {
        // What readSector copies of it before the zeros.
        static std::uint8_t copied[d88x::kTransferBufferSize];
        int copiedLength = image.readSector(track, c, h, r, file.n, copied, std::min(sectorSize, wanted - check.runBytes));
        check.kept = check.written ? copiedLength : 0;
        noteSectorFaults(&check, track, c, h, r, file.n);
    }
    return check;
}

// Where the zeros start in the file.
int zerosFrom(const d88x::PlannedFile& file, const FileCheck& check) {
    return std::max(0, check.runBytes - file.offset + check.kept);
}

const char* fileState(const d88x::PlannedFile& file, const FileCheck& check) {
    if (!check.written) return "not_written";
    return check.runBytes >= file.offset + file.length ? "complete" : "zero_filled";
}

constexpr int kMaxFileWarnings = kFaultKinds + 1;

int fileWarnings(const d88x::PlannedFile& file, const FileCheck& check, Warning* out) {
    int count = 0;
    if (check.broken) {
        const char* what = check.shortSector ? "short" : "missing";
        if (check.written)
            setMessage(&out[count++], "file_incomplete", "zeros from 0x%04x: C %02x H %02x R %02x %s",
                       zerosFrom(file, check), check.c, check.h, check.r, what);
        else
            setMessage(&out[count++], "file_not_written", "nothing to write: C %02x H %02x R %02x %s", check.c, check.h,
                       check.r, what);
    }
    for (int k = 0; k < kFaultKinds; ++k)
        if (check.faults[k] > 0)
            setMessage(&out[count++], kFaults[k].code, "%d %s from C %02x H %02x R %02x", check.faults[k],
                       check.faults[k] == 1 ? kFaults[k].one : kFaults[k].many, check.faultC[k], check.faultH[k],
                       check.faultR[k]);
    return count;
}

void printFileText(const d88x::PlannedFile& file, const FileCheck& check, const Warning* warnings, int count,
                   const Digest& digest) {
    Wrapped line(12);
    line.add("    %-7s C %02x H %02x R %02x  0x%04x ", file.name, file.c, file.h, file.r, file.length);
    if (file.length == 0) {
        line.add(" empty: not written");
    } else if (!check.broken) {
        line.add(" complete");
    } else {
        line.add(" C %02x H %02x R %02x %s:", check.c, check.h, check.r, check.shortSector ? "short" : "missing");
        if (check.written && check.kept > 0) line.add(" 0x%04x kept,", check.kept);
        if (check.written) line.add(" zeros from 0x%04x", zerosFrom(file, check));
        else line.add(" not written");
    }
    // The state above says how the file breaks; the faults follow it.
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (warnings[i].code == nullptr || std::strncmp(warnings[i].code, "file_", 5) == 0) continue;
        line.add("%s%s", first ? "  ! " : ", ", warnings[i].message);
        first = false;
    }
    line.finish();
    if (check.written) print(stdout, "            crc32 %s  sha1 %s\n", digest.crc32, digest.sha1);
}

void printFileJson(const d88x::PlannedFile& file, const FileCheck& check, const Warning* warnings, int count,
                   const Digest& digest, bool first) {
    print(stdout, "%s{\"name\":\"%s\",\"track\":%d,\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d,\"length\":%d,\"state\":\"%s\",",
          first ? "" : ",", file.name, file.track, file.c, file.h, file.r, file.n, file.length, fileState(file, check));
    if (check.broken)
        print(stdout, "\"break\":{\"track\":%d,\"c\":%d,\"h\":%d,\"r\":%d,\"reason\":\"%s\",\"kept\":%d},",
              check.track, check.c, check.h, check.r, check.shortSector ? "short" : "missing", check.kept);
    else
        print(stdout, "\"break\":null,");
    if (check.written && check.broken) print(stdout, "\"zeros_from\":%d,", zerosFrom(file, check));
    else print(stdout, "\"zeros_from\":null,");
    if (check.written) print(stdout, "\"crc32\":\"%s\",\"sha1\":\"%s\",", digest.crc32, digest.sha1);
    else print(stdout, "\"crc32\":null,\"sha1\":null,");
    print(stdout, "\"run\":[");
    for (int i = 0; i < check.runSectors; ++i)
        print(stdout, "%s[%d,%d,%d,%d]", i == 0 ? "" : ",", runSector[i].track, runSector[i].c, runSector[i].h, runSector[i].r);
    print(stdout, "],");
    printJsonWarnings(warnings, count);
    print(stdout, "}");
}

void showDiskAFiles(int disk) {
    d88x::planDiskA(image, &plan);
    if (mode == Mode::kText) print(stdout, "  d88x writes:\n");
    if (!plan.directoryFound) {
        Warning w;
        setMessage(&w, "directory_missing", "no music directory at C %02x H %02x R %02x: every entry reads as empty",
                   d88x::kDirectoryC, d88x::kDirectoryH, d88x::kDirectoryR);
        diskWarnings[diskWarningCount++] = w;
        Place place;
        place.disk = disk;
        note(place, &w, 1);
        if (mode == Mode::kText) print(stdout, "    (%s)\n", w.message);
    }
    if (mode == Mode::kJson) print(stdout, "\"files\":[");
    bool first = true;
    for (const d88x::PlannedFile& file : plan.files) {
        FileCheck check = checkFile(file);
        Digest digest{};
        if (check.written)
            digest = d88info::digestOf(d88x::transferBuffer + file.offset, static_cast<std::size_t>(file.length));
        Warning warnings[kMaxFileWarnings];
        int count = fileWarnings(file, check, warnings);
        Place place;
        place.disk = disk;
        place.file = file.name;
        note(place, warnings, count);
        if (mode == Mode::kText) printFileText(file, check, warnings, count, digest);
        if (mode == Mode::kJson) printFileJson(file, check, warnings, count, digest, first);
        first = false;
    }
    if (mode == Mode::kJson) print(stdout, "],");
}

// "starts \"TRK...\"": as many escaped bytes as fit the line, then "...".
void printIdentificationStart(int room) {
    int used = 0, i = 0;
    print(stdout, "\"");
    for (; i < d88x::kIdentificationTextLength; ++i) {
        std::uint8_t byte = sectorBuffer[i];
        int width = d88x::showsPlain(byte) ? 1 : 4;
        if (used + width > room - 3 && i + 1 < d88x::kIdentificationTextLength) break;
        d88x::printEscaped(stdout, reinterpret_cast<const char*>(&byte), 1);
        used += width;
    }
    print(stdout, "%s\"", i < d88x::kIdentificationTextLength ? "..." : "");
}

void showDisk(int index, bool firstDisk) {
    bool selected = image.selectDisk(index);
    image.setSectorRange(d88x::kFirstSector, d88x::kLastSector);
    diskWarningCount = 0;
    if (!selected) {
        if (mode == Mode::kText) print(stdout, "disk %d: header cannot be read\n", index);
        if (mode == Mode::kJson) print(stdout, "%s{\"index\":%d,\"error\":\"header cannot be read\"}", firstDisk ? "" : ",", index);
        return;
    }
    const Digest& digest = diskDigests[index];
    const char* media = mediaKind(image.mediaType()) != nullptr ? mediaKind(image.mediaType())->name : nullptr;
    bool diskA = d88x::identifyDiskA(image, sectorBuffer);
    RecordHeader identification;
    bool found = image.findRecordHeader(d88x::kIdentificationTrack, d88x::kIdentificationC, d88x::kIdentificationH,
                                        d88x::kIdentificationR, d88x::kIdentificationN, &identification);
    tableWarnings();
    Place place;
    place.disk = index;
    note(place, diskWarnings, diskWarningCount);

    if (mode == Mode::kText) {
        print(stdout, "disk %d  offset 0x%08x  size 0x%08x  media 0x%02x%s%s  write protect 0x%02x\n", index,
              static_cast<unsigned>(image.diskOffset()), static_cast<unsigned>(image.diskSize()), image.mediaType(),
              media != nullptr ? " " : "", media != nullptr ? media : "", image.writeProtect());
        print(stdout, "  name \"");
        d88x::printEscaped(stdout, image.diskName());
        print(stdout, "\"\n  crc32 %s  sha1 %s\n", digest.crc32, digest.sha1);
        if (diskA) {
            print(stdout, "  Disk A\n");
        } else if (!found) {
            print(stdout, "  not Disk A: no identification sector (track %d, C %02x H %02x R %02x N %02x)\n",
                  d88x::kIdentificationTrack, d88x::kIdentificationC, d88x::kIdentificationH, d88x::kIdentificationR,
                  d88x::kIdentificationN);
        } else {
            const char prefix[] = "  not Disk A: its identification sector starts ";
            print(stdout, "%s", prefix);
            printIdentificationStart(kColumns - static_cast<int>(sizeof prefix - 1) - 2);
            print(stdout, "\n");
        }
        printTextWarnings(2, diskWarnings, diskWarningCount);
    }
    if (mode == Mode::kJson) {
        print(stdout, "%s{\"index\":%d,\"offset\":%d,\"size\":%d,\"media\":%d,\"write_protect\":%d,\"name_hex\":\"",
              firstDisk ? "" : ",", index, image.diskOffset(), image.diskSize(), image.mediaType(), image.writeProtect());
        printHex(reinterpret_cast<const std::uint8_t*>(image.diskName()), static_cast<int>(std::strlen(image.diskName())));
        print(stdout, "\",\"crc32\":\"%s\",\"sha1\":\"%s\"", digest.crc32, digest.sha1);
        print(stdout, ",\"disk_a\":%s,\"identification\":{\"found\":%s,\"start_hex\":", diskA ? "true" : "false",
              found ? "true" : "false");
        if (found) {
            print(stdout, "\"");
            printHex(sectorBuffer, d88x::kIdentificationTextLength);
            print(stdout, "\"");
        } else {
            print(stdout, "null");
        }
        print(stdout, "},\"tracks\":[");
    }

    bool firstListed = true;
    for (int track = 0; track < d88::kTrackCount && !d88x::standardOutputFailed(); ++track)
        if (showTrack(index, track, firstListed)) firstListed = false;
    if (mode == Mode::kJson) print(stdout, "],");

    Geometry g = geometryOfTracks();
    int before = diskWarningCount;
    mediaWarning(g);
    note(place, diskWarnings + before, diskWarningCount - before);
    if (mode == Mode::kText) {
        printGeometryText(g);
        printTextWarnings(2, diskWarnings + before, diskWarningCount - before);
    }
    if (mode == Mode::kJson)
        print(stdout,
              "\"geometry\":{\"cylinders\":%d,\"heads\":%d,\"sectors_min\":%d,\"sectors_max\":%d,\"size_min\":%d,"
              "\"size_max\":%d,\"track_bytes_max\":%d},",
              g.cylinders, g.heads, g.minSectors, g.maxSectors, g.minSize, g.maxSize, g.maxTrackBytes);

    if (diskA) showDiskAFiles(index);
    else if (mode == Mode::kJson) print(stdout, "\"files\":null,");
    if (mode == Mode::kJson) {
        printJsonWarnings(diskWarnings, diskWarningCount);
        print(stdout, "}");
    }
}

// ---- One image ----

void reportFailure(const char* path, int reason) {
    d88x::flushStandardOutput();
    print(stderr, "d88info: ");
    d88x::printEscaped(stderr, path);
    print(stderr, ": %s\n", std::strerror(reason));
}

// An image that shows nothing: the error line, and in JSON its own object.
void reportOpenFailure(const char* path, int reason) {
    reportFailure(path, reason);
    if (mode != Mode::kJson) return;
    print(stdout, "{\"path\":");
    printJsonString(path);
    print(stdout, ",\"error\":");
    printJsonString(std::strerror(reason));
    print(stdout, "}\n");
}

// Shows one image; false when it could not be opened or read in full.
bool showImage(const char* path, bool firstImage) {
    imagePath = path;
    if (!image.open(path)) {
        reportOpenFailure(path, image.failureReason());
        return false;
    }
    int disks = image.diskCount();
    findDiskSpans(disks);
    // The checksums of the file and of each disk's bytes, in one pass
    // through a stream of their own.
    d88info::ByteRange ranges[d88::kMaxDisks];
    for (int i = 0; i < disks; ++i) ranges[i] = {spans[i].offset, std::max(0, spans[i].size)};
    errno = 0;
    std::FILE* raw = std::fopen(path, "rb");
    Digest whole{};
    fileSize = 0;
    if (raw == nullptr || !d88info::digestStream(raw, ranges, disks, &whole, diskDigests, &fileSize)) {
        // Without the file's own bytes nothing below would be right.
        int reason = errno != 0 ? errno : EIO;
        if (raw != nullptr) std::fclose(raw);
        image.open(nullptr);
        reportOpenFailure(path, reason);
        return false;
    }
    std::fclose(raw);
    scanImageWarnings(disks);
    Place place;
    note(place, imageWarnings, imageWarningCount);

    if (mode == Mode::kText) {
        if (!firstImage) print(stdout, "\n");
        d88x::printEscaped(stdout, path);
        print(stdout, ":\nsize %lld  crc32 %s  sha1 %s\n", fileSize, whole.crc32, whole.sha1);
        print(stdout, "%d disk%s\n", disks, disks == 1 ? "" : "s");
        printTextWarnings(0, imageWarnings, imageWarningCount);
    }
    if (mode == Mode::kJson) {
        print(stdout, "{\"path\":");
        printJsonString(path);
        print(stdout, ",\"size\":%lld,\"crc32\":\"%s\",\"sha1\":\"%s\",\"disks\":[", fileSize, whole.crc32, whole.sha1);
    }
    for (int i = 0; i < disks && !d88x::standardOutputFailed(); ++i) showDisk(i, i == 0);
    bool failed = image.readFailed();
    int reason = image.failureReason();
    if (mode == Mode::kJson) {
        print(stdout, "],");
        printJsonWarnings(imageWarnings, imageWarningCount);
        if (failed) {
            print(stdout, ",\"error\":");
            printJsonString(std::strerror(reason));
        }
        print(stdout, "}\n");
    }
    if (failed) reportFailure(path, reason);
    image.open(nullptr);
    return !failed;
}

const char kUsage[] = "Usage: %s [-v] [--json | --check] IMAGE...\n";

void printHelp(const char* program) {
    print(stdout, kUsage, program);
    print(stdout,
          "Shows what is in D88 floppy-disk images: their disks, tracks and records,\n"
          "what is damaged on them, checksums, and why each disk is or is not Disk A\n"
          "to d88x, with what d88x writes from it.\n"
          "\n"
          "  -v         also list every record of every track\n"
          "  --json     one JSON object per image, one a line\n"
          "  --check    only the warnings, one a line; exit status 2 when there are any\n"
          "  --help     show this text and exit\n"
          "  --version  show the version and exit\n"
          "  --         end of the options\n");
}

}  // namespace

int d88info::runD88info(int argc, char** argv) {
    d88x::clearStandardOutputFailure();
    verbose = false;
    warningCount = 0;
    const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88info";
    bool json = false, check = false, usageError = false;
    int first = argc;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            first = i + 1;
            break;
        }
        if (arg[0] != '-' || arg[1] == '\0') {
            first = i;
            break;
        }
        if (std::strcmp(arg, "-v") == 0) {
            verbose = true;
        } else if (std::strcmp(arg, "--json") == 0) {
            json = true;
        } else if (std::strcmp(arg, "--check") == 0) {
            check = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            printHelp(program);
            return d88x::finishStandardOutput("d88info") ? 0 : 1;
        } else if (std::strcmp(arg, "--version") == 0) {
            print(stdout, "d88info %s\n", D88X_VERSION);
            return d88x::finishStandardOutput("d88info") ? 0 : 1;
        } else {
            usageError = true;
        }
    }
    if (usageError || (json && check) || first >= argc) {
        print(stderr, kUsage, program);
        return 1;
    }
    mode = json ? Mode::kJson : check ? Mode::kCheck : Mode::kText;

    bool failed = false;
    for (int i = first; i < argc && !d88x::standardOutputFailed(); ++i)
        if (!showImage(argv[i], i == first)) failed = true;
    int status = failed ? 1 : mode == Mode::kCheck && warningCount > 0 ? 2 : 0;
    if (!d88x::finishStandardOutput("d88info")) status = 1;
    return status;
}
