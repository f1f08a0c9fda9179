// d88info: shows what is in a D88 image, and why each disk is or is not
// Disk A to d88x. Uses the reader and d88x's own Disk A rules.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "d88x.h"
#include "extract_file.h"
#include "fixed_files.h"
#include "music_directory.h"

namespace {

using d88::RecordHeader;

constexpr int kMaxRecords = 65536;  // more than a 16-bit sector count can claim
// Refilled by each printTrack call. The verbose listing reads it again after the summary line, so
// nothing in between may reorder it; sorting is done on sortedIds instead.
RecordHeader records[kMaxRecords];
std::uint32_t sortedIds[kMaxRecords];
// Indexed by C * 256 + H. printTrack relies on finding every entry zero when it starts.
int pairCounts[256 * 256];  // records per C/H pair; cleared after each track
std::uint8_t runBuffer[d88x::kTransferBufferSize];
std::uint8_t sectorBuffer[d88x::kIdentificationReadLength];

// One shared object with a current disk: printDisk selects it, and the functions that list tracks
// and runs then read from that selection.
d88::DiskImage& image = d88x::diskImage;

// One line of output, built piece by piece.
struct Line {
    // Not initialised, so it holds no string until the first add; used tells whether there has
    // been one.
    char text[2048];
    int used = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int room = static_cast<int>(sizeof text) - used;
        int wrote = std::vsnprintf(text + used, static_cast<std::size_t>(room), format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, not what fitted, so the advance is capped. With
        // used at 2040 and 20 more characters to add, room is 8 and used stops at 2047, on the
        // terminating null. Room therefore never falls below 1, and later adds to a full line
        // change nothing.
        if (wrote > 0) used += std::min(wrote, room - 1);
    }
};

// Gives nullptr for any other code; printDisk then shows the hex byte alone.
const char* mediaName(int type) {
    switch (type) {
        case 0x00: return "2D";
        case 0x10: return "2DD";
        case 0x20: return "2HD";
        case 0x30: return "1D";
        case 0x40: return "1DD";
        default: return nullptr;
    }
}

// Text from the image, escaped so that no byte of a file can drive the terminal.
void printQuoted(const std::uint8_t* bytes, int length) {
    d88x::print(stdout, "\"");
    d88x::printEscaped(stdout, reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    d88x::print(stdout, "\"");
}

// "01-10,f7": the values present, as ranges.
void addRanges(Line& line, const bool present[256]) {
    bool first = true;
    for (int v = 0; v < 256; ++v) {
        if (!present[v]) continue;
        int end = v;
        while (end + 1 < 256 && present[end + 1]) ++end;
        line.add(first ? "%02x" : ",%02x", v);
        if (end > v) line.add("-%02x", end);
        first = false;
        // The loop's own step then moves past the range. With 01 to 10 present, v goes from 01 to
        // 10 and on to 11, which is already known to be absent.
        v = end;
    }
}

bool lengthFitsSizeCode(const RecordHeader& record) {
    // The test of n comes first because N is a byte from the image and a large one would shift out
    // of range. N 2 needs a length of 512; N 8 or more counts as a mismatch whatever its length.
    return record.n <= 7 && record.dataLength == (128 << record.n);
}

std::uint32_t idOf(const RecordHeader& record) {
    // Packs the four bytes so that equal IDs are equal numbers: C 01 H 00 R 05 N 01 gives
    // 0x01000501. C is widened to unsigned first, since 80 or more shifted by 24 would not fit an
    // int.
    return (static_cast<std::uint32_t>(record.c) << 24) | (static_cast<std::uint32_t>(record.h) << 16) |
           (static_cast<std::uint32_t>(record.r) << 8) | record.n;
}

// One line for a present track: its records' IDs in short, and what is odd about them.
void printTrack(int track, bool verbose) {
    int count = image.listRecordHeaders(track, records, kMaxRecords);
    if (count == 0) return;

    int commonPair = 0;
    bool rPresent[256] = {}, nPresent[256] = {};
    int badLengths = 0, oddCounts = 0;
    for (int i = 0; i < count; ++i) {
        const RecordHeader& record = records[i];
        int pair = record.c * 256 + record.h;
        if (++pairCounts[pair] > pairCounts[commonPair]) commonPair = pair;
        rPresent[record.r] = nPresent[record.n] = true;
        if (!lengthFitsSizeCode(record)) ++badLengths;
        // Each record carries its own count of the track's sectors, compared here with the number
        // of records listed.
        if (record.sectorCount != count) ++oddCounts;
        sortedIds[i] = idOf(record);
    }
    // Records outside the track's most frequent C/H pair: 16 records with 15 sharing one pair give
    // 1. This must be taken before the next loop clears the counts.
    int offPair = count - pairCounts[commonPair];
    // Only the entries this track touched are cleared, which spares a pass over all 65536 for each
    // track.
    for (int i = 0; i < count; ++i) pairCounts[records[i].c * 256 + records[i].h] = 0;
    std::sort(sortedIds, sortedIds + count);
    // Counts the repeats after the first of each ID, so three records with the same ID give 2.
    // Sorting has put equal IDs side by side.
    int duplicates = 0;
    for (int i = 1; i < count; ++i)
        if (sortedIds[i] == sortedIds[i - 1]) ++duplicates;

    Line line;
    // A single record gets a space in place of the plural s, which keeps the columns aligned.
    line.add("  track %3d: %3d record%s  C %02x H %02x  R ", track, count, count == 1 ? " " : "s", commonPair / 256,
             commonPair % 256);
    addRanges(line, rPresent);
    line.add("  N ");
    addRanges(line, nPresent);
    Line flags;
    auto plural = [](int n) { return n == 1 ? "" : "s"; };
    if (offPair > 0) flags.add(", %d other C/H", offPair);
    if (duplicates > 0) flags.add(", %d duplicate ID%s", duplicates, plural(duplicates));
    if (badLengths > 0) flags.add(", %d length%s not N", badLengths, plural(badLengths));
    if (oddCounts > 0) flags.add(", %d sector count%s not %d", oddCounts, plural(oddCounts), count);
    if (flags.used > 0) {
        // Past 80 columns the flags go on a line of their own.
        if (line.used + 2 + flags.used > 79) line.add("\n              ");
        // Each flag begins with a comma and a space; skipping one character drops the leading
        // comma, giving for example "! 2 duplicate IDs". The text added is flags.used + 2
        // characters long, the figure the width test uses.
        line.add("  !%s", flags.text + 1);
    }
    d88x::print(stdout, "%s\n", line.text);

    if (!verbose) return;
    // A failed standard output ends the listing: it may be long.
    for (int i = 0; i < count && !d88x::standardOutputFailed(); ++i) {
        const RecordHeader& record = records[i];
        d88x::print(stdout, "      C %02x H %02x R %02x N %02x  length 0x%04x  count %d\n", record.c, record.h, record.r, record.n,
                    record.dataLength, record.sectorCount);
    }
}

// One line for a file d88x would write: where its run starts, its length
// and whether the whole run is there, or which sector it breaks at.
void printRun(const char* name, int track, int c, int h, int r, int n, int offset, int length) {
    d88x::print(stdout, "    %-7s C %02x H %02x R %02x  0x%04x  ", name, c, h, r, length);
    if (length == 0) {
        d88x::print(stdout, "empty: not written\n");
        return;
    }
    // The read begins at the run's first sector, so the bytes before offset are included in both
    // the request and got.
    int got = image.readSectors(track, c, h, r, n, runBuffer, offset + length);
    if (got == offset + length) {
        d88x::print(stdout, "complete\n");
        return;
    }
    // Steps from the run's first sector to the one where reading stopped, one sector size at a
    // time: with n 1 and got 0x300, three steps. The parameters are local copies, so the caller's
    // values stay as they were.
    for (int done = 0; done < got; done += 128 << n) image.nextSector(&track, &c, &h, &r);
    std::uint8_t probe[1];
    // One byte is enough to tell a sector that has some data from one that gives none.
    const char* what = image.readSector(track, c, h, r, n, probe, 1) > 0 ? "short" : "missing";
    d88x::print(stdout, "C %02x H %02x R %02x %s: ", c, h, r, what);
    if (got == 0) d88x::print(stdout, "not written\n");
    else d88x::print(stdout, "zeros from 0x%04x\n", got);
}

void printDiskAFiles() {
    d88x::print(stdout, "  d88x writes:\n");
    for (const d88x::FixedFile& f : d88x::kFixedFiles) printRun(f.name, f.track, f.c, f.h, f.r, f.n, f.offset, f.length);
    // Zeroed because the slots below are decoded even when the directory read gives nothing.
    std::uint8_t directory[d88x::kDirectorySize] = {};
    if (image.readSector(d88x::kDirectoryTrack, d88x::kDirectoryC, d88x::kDirectoryH, d88x::kDirectoryR,
                         d88x::kDirectoryN, directory, d88x::kDirectorySize) == 0)
        d88x::print(stdout, "    (no music directory: C %02x H %02x R %02x; every entry reads as empty)\n", d88x::kDirectoryC,
                    d88x::kDirectoryH, d88x::kDirectoryR);
    // Counts the slots used rather than following slot, so file numbers stay consecutive across
    // the skipped one. An empty entry still takes its number.
    int number = 0;
    for (int slot = 0; slot < d88x::kMusicSlotCount; ++slot) {
        if (slot == d88x::kUnusedMusicSlot) continue;
        d88x::MusicEntry entry = d88x::decodeMusicSlot(directory, slot);
        char name[d88x::kMusicNameSize];
        d88x::musicFileName(name, number++);
        printRun(name, d88x::musicTrack(entry), entry.c, entry.h, entry.r, 1, 0, entry.length);
    }
}

void printDisk(int index, bool verbose) {
    bool selected = image.selectDisk(index);
    image.setSectorRange(d88x::kFirstSector, d88x::kLastSector);
    d88x::print(stdout, "disk %d", index);
    if (!selected) {
        d88x::print(stdout, ": header cannot be read\n");
        return;
    }
    d88x::print(stdout, "  offset 0x%08x  size 0x%08x  media 0x%02x", static_cast<unsigned>(image.diskOffset()),
                static_cast<unsigned>(image.diskSize()), image.mediaType());
    if (const char* media = mediaName(image.mediaType())) d88x::print(stdout, " %s", media);
    d88x::print(stdout, "\n  name ");
    printQuoted(reinterpret_cast<const std::uint8_t*>(image.diskName()), static_cast<int>(std::strlen(image.diskName())));
    d88x::print(stdout, "\n");

    // The answer is only yes or no. On a no, the one-byte probe below separates an absent sector
    // from one with other contents, whose start is then printed from sectorBuffer.
    bool diskA = d88x::identifyDiskA(image, sectorBuffer);
    std::uint8_t probe[1];
    if (diskA) {
        d88x::print(stdout, "  Disk A\n");
    } else if (image.readSector(d88x::kIdentificationTrack, d88x::kIdentificationC, d88x::kIdentificationH,
                                d88x::kIdentificationR, d88x::kIdentificationN, probe, 1) == 0) {
        d88x::print(stdout, "  not Disk A: no identification sector (track %d, C %02x H %02x R %02x N %02x)\n",
                    d88x::kIdentificationTrack, d88x::kIdentificationC, d88x::kIdentificationH, d88x::kIdentificationR,
                    d88x::kIdentificationN);
    } else {
        d88x::print(stdout, "  not Disk A: its identification sector starts ");
        printQuoted(sectorBuffer, d88x::kIdentificationTextLength);
        d88x::print(stdout, "\n");
    }
    for (int track = 0; track < d88::kTrackCount && !d88x::standardOutputFailed(); ++track) printTrack(track, verbose);
    if (diskA) printDiskAFiles();
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the image is opened: on POSIX systems a new file takes the lowest free
    // descriptor, so with standard output closed it could become the target of the listing.
    if (!d88x::openClosedStandardDescriptors()) return 1;
    bool verbose = argc == 3 && std::strcmp(argv[1], "-v") == 0;
    // The count is tested first, so argv[argc - 1] is not read when argc is 0. A lone "-v" also
    // ends in the usage text, as the last argument may not begin with a dash.
    if (argc != 2 + (verbose ? 1 : 0) || argv[argc - 1][0] == '-') {
        const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88info";
        d88x::print(stderr, "Usage: %s [-v] IMAGE.d88\n", program);
        return 1;
    }
    const char* path = argv[argc - 1];
    // The path is escaped like names from an image: it may hold any bytes.
    auto reportFailure = [path](const char* what, int reason) {
        // Sends the listing so far ahead of the message, so the two appear in order when they
        // share a terminal.
        d88x::flushStandardOutput();
        d88x::print(stderr, "d88info: cannot %s ", what);
        d88x::printEscaped(stderr, path);
        d88x::print(stderr, ": %s\n", std::strerror(reason));
    };
    if (!image.open(path)) {
        reportFailure("open", image.failureReason());
        return 1;
    }
    int disks = image.diskCount();
    d88x::print(stdout, "%d disk%s\n", disks, disks == 1 ? "" : "s");
    for (int i = 0; i < disks && !d88x::standardOutputFailed(); ++i) printDisk(i, verbose);
    int status = d88x::finishStandardOutput("d88info") ? 0 : 1;
    // Read failures do not stop the listing, where an unreadable sector may look like an absent
    // one. They are reported once here, and the exit status becomes 1 even if all output was
    // written.
    if (image.readFailed()) {
        reportFailure("read", image.failureReason());
        status = 1;
    }
    // Closing can be the first point at which a write error shows, so its failure overrides a good
    // status.
    return d88x::closeStandardOutput("d88info") ? status : 1;
}
