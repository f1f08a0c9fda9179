// The listing people read. Every line but the path's fits 80 columns:
// long lines wrap between their pieces.
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "console.h"
#include "shown_text.h"
#include "text_encoding.h"
#include "views.h"

namespace d88info {

using d88io::shownText;
using d88io::escapedText;
using d88io::shownPath;
using d88io::consoleTakesUtf8;

namespace {

using d88io::print;

// Sets an image's facts out as an indented listing. Lines that may grow long are gathered in
// Wrapped, which holds back the current line until a piece no longer fits; fixed lines and the
// verbose record lines go straight to the stream. TextView prints the heading in imageStart and a
// block for each disk, and both add to a tally of mendable warnings that imageEnd sums up and the
// next imageStart clears. A Wrapped must be finished before anything else is printed, or the lines
// would come out in the wrong order.
constexpr int kColumns = 80;

// Zero takes the plural too, as in "0 disks".
const char* plural(int n) { return n == 1 ? "" : "s"; }

// A text line that wraps between its pieces at kColumns, going on at an indent.
class Wrapped {
public:
    Wrapped(std::FILE* out, int indent) : out_(out), indent_(indent) {}
    // The piece is formatted into a buffer of one line, so whatever goes past 80 bytes is cut.
    // Text of unknown length belongs in addWords or addPiece.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[kColumns + 1];
        va_list args;
        va_start(args, format);
        std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        addPiece(piece, static_cast<int>(std::strlen(piece)));
    }
    // A piece of any length: one longer than a line goes on a line of its own, whole.
    void addPiece(const char* text, int length) {
        // The line is broken only when it holds something: an untouched first line has used_ at 0
        // and a later one at the indent, and breaking there would print a blank line.
        if (!fits(length) && used_ > (firstLine_ ? 0 : indent_)) breakLine();
        // A piece's leading spaces part it from the one before; a new line needs none.
        if (!firstLine_ && used_ == indent_)
            while (length > 0 && *text == ' ') ++text, --length;
        // Even a fresh line is too short for this piece, so it is written whole and runs over.
        // With an indent of 4, a piece of 90 bytes makes a line of 94.
        if (!fits(length)) {
            print(out_, "%.*s%.*s\n", used_, line_, length, text);
            startLine();
            return;
        }
        std::memcpy(line_ + used_, text, static_cast<std::size_t>(length));
        used_ += length;
    }
    // Word by word, so that long words wrap.
    void addWords(const std::string& words) {
        // Each word carries the space before it, which addPiece drops when the word begins a
        // wrapped line. "a b" is added as " a" and " b".
        std::size_t from = 0;
        while (from < words.size()) {
            std::size_t end = words.find(' ', from);
            if (end == std::string::npos) end = words.size();
            std::string word = " " + words.substr(from, end - from);
            addPiece(word.data(), static_cast<int>(word.size()));
            from = end + 1;
        }
    }
    // Filling exactly 80 is allowed. Length is counted in bytes, so a line of UTF-8 text beyond
    // ASCII wraps earlier than its width on screen would need.
    bool fits(int length) const { return used_ + length <= kColumns; }
    void breakLine() {
        print(out_, "%.*s\n", used_, line_);
        startLine();
    }
    // Nothing else prints the last line, so every use must end with this call. A first line is
    // printed even when empty; a later one holding only its indent is dropped, as after a piece
    // written whole.
    void finish() {
        if (firstLine_ || used_ > indent_) print(out_, "%.*s\n", used_, line_);
    }

private:
    // The indent is stored as real spaces and counted in used_, which is why an empty later line
    // is recognised by used_ being equal to indent_.
    void startLine() {
        std::memset(line_, ' ', static_cast<std::size_t>(indent_));
        used_ = indent_;
        firstLine_ = false;
    }

    std::FILE* out_;
    char line_[kColumns + 1];
    int used_ = 0;
    int indent_;
    bool firstLine_ = true;
};

void printPath(std::FILE* out, const std::string& path) {
    std::string shown = shownPath(path);
    d88io::printBytes(out, shown.data(), shown.size());
}

// "catalogue: SET / ROM: DESCRIPTION (YEAR, PUBLISHER)", with the
// catalogue's file first when there are several and the status after the
// rom when it is not a good dump; wrapped as other long lines.
void printCatalogue(std::FILE* out, int indent, const std::vector<CatalogueMatch>& matches, int catalogues) {
    for (const CatalogueMatch& m : matches) {
        Wrapped line(out, indent + 4);
        // The star width pads an empty string to the indent, which gives that many spaces and none
        // for 0.
        line.add("%*scatalogue:", indent, "");
        if (catalogues > 1) line.addWords(shownPath(m.dat->file) + ":");
        std::string words = shownText(entryName(m.entry));
        // A status is worth showing only when it is other than "good".
        if (m.entry.status != "good") words += " (" + shownText(m.entry.status) + ")";
        std::string description = entryDescription(m.entry);
        if (!description.empty()) words += ": " + shownText(description);
        line.addWords(words);
        line.finish();
    }
}

void printWarnings(std::FILE* out, int indent, const std::vector<Warning>& warnings) {
    for (const Warning& w : warnings) {
        // Going on two further in puts wrapped words under the first word of the message, past the
        // "!" and its space.
        Wrapped line(out, indent + 2);
        line.add("%*s!", indent, "");
        line.addWords(w.message);
        line.finish();
    }
}

// "01-10,f7": the values present, as ranges, a piece each.
void addRanges(Wrapped& line, const char* label, const bool present[256]) {
    // The label is its own piece and its two leading spaces vanish if it starts a new line.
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
        // Looks ahead for another value, since the comma has to be printed with this range. With
        // 01 to 10 and f7 present, the pieces are " 01-10," and "f7".
        for (int w = end + 1; w < 256 && !more; ++w) more = present[w];
        line.add("%s%s%s", first ? " " : "", range, more ? "," : "");
        first = false;
        // Goes on from the end of the range; the loop's own step then moves past it.
        v = end;
    }
}

// -v's record lines are most of a long listing: each is put together by
// hand and written in one piece.
void addHex(char*& at, unsigned long long value, int digits) {
    // Fills the digits from the last to the first, so leading zeros come by themselves: 0x1f in 4
    // digits is "001f". Higher digits that do not fit are dropped, so the caller must choose a
    // sufficient width.
    for (int i = digits - 1; i >= 0; --i) at[i] = "0123456789abcdef"[value & 0xF], value >>= 4;
    at += digits;
}

// Moves the caller's pointer on and writes no terminating null; the room left is for the caller to
// see to.
void addText(char*& at, const char* text) {
    while (*text != '\0') *at++ = *text++;
}

void printRecord(std::FILE* out, const d88::RecordHeader& r) {
    // The labels take 46 characters and the hex fields at their widest 38, which with the newline
    // leaves 11 for the decimal count. A longer label or another field needs a larger buffer.
    char line[96];
    char* at = line;
    addText(at, "    ");
    // Positions past 32 bits take the digits they need.
    addHex(at, static_cast<unsigned long long>(r.position), r.position >> 32 ? 16 : 8);
    addText(at, "  C ");
    addHex(at, r.c, 2);
    addText(at, " H ");
    addHex(at, r.h, 2);
    addText(at, " R ");
    addHex(at, r.r, 2);
    addText(at, " N ");
    addHex(at, r.n, 2);
    addText(at, "  len ");
    // Four digits cover lengths up to ffff; a larger one takes eight, so that nothing is cut off.
    addHex(at, static_cast<unsigned>(r.dataLength), r.dataLength >> 16 ? 8 : 4);
    addText(at, "  count ");
    at = std::to_chars(at, line + sizeof line, r.sectorCount).ptr;
    addText(at, "  den ");
    addHex(at, r.density, 2);
    addText(at, " del ");
    addHex(at, r.deleted, 2);
    addText(at, " st ");
    addHex(at, r.status, 2);
    *at++ = '\n';
    // The line has no terminating null, so its length comes from the pointer.
    d88io::printBytes(out, line, static_cast<std::size_t>(at - line));
}

constexpr int kTrackIndent = 16;

void printTrack(std::FILE* out, const TrackFacts& t, bool verbose) {
    Wrapped line(out, kTrackIndent);
    line.add("  track %3d:", t.index);
    if (t.unformatted) {
        line.add(" unformatted");
        line.finish();
        return;
    }
    // A track of none but shared records says only which.
    if (t.ownCount == 0) {
        // The warnings themselves say whose records these are, so they are printed plainly,
        // without the "!".
        for (const Warning& w : t.warnings) line.addWords(w.message);
        line.finish();
        return;
    }
    // The extra space after a single record keeps the C and H columns in line with those of other
    // tracks.
    line.add(" %3d record%s", t.ownCount, t.ownCount == 1 ? " " : "s");
    line.add("  C %02x H %02x", t.c, t.h);
    addRanges(line, "R", t.rPresent);
    addRanges(line, "N", t.nPresent);
    // What is only noted, then what is wrong, after a "!".
    for (const std::string& note : t.notes) line.add("  %s", note.c_str());
    // The room all the warnings need on one line: "  ! " before the first, and a comma and a space
    // between them. One message of 20 characters makes 2 + 2 + 20 = 24, which is 4 for the mark
    // and 20 for the text.
    int length = 2;
    for (const Warning& w : t.warnings) length += 2 + static_cast<int>(w.message.size());
    // Warnings that do not fit after the IDs go on a line of their own.
    if (!t.warnings.empty() && !line.fits(length)) line.breakLine();
    for (std::size_t i = 0; i < t.warnings.size(); ++i) {
        const std::string& message = t.warnings[i].message;
        bool more = i + 1 < t.warnings.size();
        // Up to 59 characters, a message with its "  ! " and comma takes at most 64, what a
        // wrapped line has after the indent, so it stays in one piece. A longer one is split into
        // words.
        if (message.size() + 4 < static_cast<std::size_t>(kColumns - kTrackIndent)) {
            line.add("%s%s%s", i == 0 ? "  ! " : " ", message.c_str(), more ? "," : "");
        } else {
            line.add("%s", i == 0 ? "  !" : "");
            line.addWords(message + (more ? "," : ""));
        }
    }
    line.finish();
    if (!t.order.empty()) {
        // "order" and a space take six columns, so wrapped values stand under the first one.
        Wrapped order(out, kTrackIndent + 6);
        order.add("%*sorder", kTrackIndent, "");
        for (std::uint8_t r : t.order) order.add(" %02x", r);
        order.finish();
    }
    if (!verbose) return;
    // A failed standard output ends the listing: it may be long.
    int at = 0;
    // The counter takes in shared records as well: after 3 own records and a shared run of 5, the
    // next entry begins at 8.
    for (const TrackEntry& entry : t.entries) {
        if (d88io::standardOutputFailed()) return;
        if (!entry.shared) {
            printRecord(out, entry.record.header);
            ++at;
            continue;
        }
        print(out, "    %s\n", sharedRecordsWords(at, entry.as).c_str());
        at += entry.as.count;
    }
}

// Unformatted tracks after the last formatted one, a line for each run of them.
std::size_t printTrailingTracks(std::FILE* out, const std::vector<TrackFacts>& tracks, std::size_t from) {
    // The caller has checked that tracks[from] is trailing. A run also needs consecutive indexes:
    // 80, 81 and 83 give "tracks 80-81" and then a line for 83.
    std::size_t end = from;
    while (end + 1 < tracks.size() && tracks[end + 1].trailing && tracks[end + 1].index == tracks[end].index + 1) ++end;
    if (end == from) print(out, "  track %3d: unformatted\n", tracks[from].index);
    else print(out, "  tracks %d-%d: unformatted\n", tracks[from].index, tracks[end].index);
    // A position in the vector, not a track index, so that the caller can go on from it directly.
    return end + 1;
}

void printGeometry(std::FILE* out, const Geometry& g) {
    // With no cylinders the smallest and largest values below have nothing to describe, so they
    // are not printed.
    if (g.cylinders == 0) {
        print(out, "  geometry: no formatted track\n");
        return;
    }
    // Equal ends are shown once: 16 and 16 give "16", 8 and 16 give "8-16".
    auto range = [out](int low, int high) {
        print(out, "%d", low);
        if (high != low) print(out, "-%d", high);
    };
    print(out, "  geometry: %d cylinder%s x %d head%s, ", g.cylinders, plural(g.cylinders), g.heads, plural(g.heads));
    range(g.minSectors, g.maxSectors);
    print(out, " sector%s of ", plural(g.maxSectors));
    range(g.minSize, g.maxSize);
    print(out, " bytes\n");
}

// "file system: fat12, 10 files", as d88fs finds it, where it finds one;
// verbose, why it was taken for one.
void printFileSystem(std::FILE* out, const FileSystemFacts& fs, bool verbose) {
    if (fs.family.empty()) return;
    Wrapped line(out, 4);
    // The variant is joined on with a hyphen only when there is one, so no name ends in a bare
    // hyphen.
    std::string name = fs.family + (fs.variant.empty() ? "" : "-" + fs.variant);
    line.add("  file system: %s%s,", name.c_str(), fs.sure ? "" : " (likely)");
    if (fs.files == 0) line.add(" no files");
    else line.add(" %d file%s", fs.files, plural(fs.files));
    if (verbose) line.addWords("(" + fs.why + ")");
    line.finish();
}

// "starts \"TRK...\"": as many escaped bytes as fit the line, then "...".
void printIdentificationStart(std::FILE* out, const std::uint8_t* text, int room) {
    int used = 0, i = 0;
    print(out, "\"");
    for (; i < diska::kIdentificationTextLength; ++i) {
        std::uint8_t byte = text[i];
        // An escaped byte takes four columns on screen and a plain one a single column.
        int width = d88io::showsPlain(byte) ? 1 : 4;
        // Any byte but the last must leave three columns for the "..."; after the last there is
        // nothing to cut, so it is let through.
        if (used + width > room - 3 && i + 1 < diska::kIdentificationTextLength) break;
        d88io::printEscaped(out, reinterpret_cast<const char*>(&byte), 1);
        used += width;
    }
    print(out, "%s\"", i < diska::kIdentificationTextLength ? "..." : "");
}

void printFile(std::FILE* out, const FileFacts& f) {
    const diska::PlannedFile& file = f.plan;
    Wrapped line(out, 12);
    line.add("    %-7s C %02x H %02x R %02x  0x%04x ", file.name, file.first.id.c, file.first.id.h, file.first.id.r,
             file.length);
    // An empty file is told apart before the break is looked at, so its line never speaks of kept
    // bytes or zeros.
    if (f.empty) {
        line.add(" empty: not written");
    } else if (!f.stop.broken) {
        line.add(" complete");
    } else {
        char where[diska::kBreakWordsSize];
        diska::describeBreak(where, f.stop);
        line.add(" %s:", where);
        if (f.written && f.stop.kept > 0) line.add(" 0x%04x kept,", f.stop.kept);
        if (f.written) line.add(" zeros from 0x%04x", f.zerosFrom);
        else line.add(" not written");
    }
    // The state above says how the file breaks; the faults follow it.
    bool first = true;
    for (const Warning& w : f.warnings) {
        // These kinds repeat what the state has already said. Skipping them is why "first" is
        // tracked by a flag: the first warning shown need not be the first in the list.
        if (warningKind(w.code).fileState) continue;
        line.add("%s%s", first ? "  ! " : ", ", w.message.c_str());
        first = false;
    }
    line.finish();
    // Only a written file has digests to show. They take two lines because all three side by side
    // would go past 80 columns.
    if (f.written) print(out, "            crc32 %s  sha1 %s\n            md5 %s\n", f.digest.crc32, f.digest.sha1, f.digest.md5);
}

class TextView : public View {
public:
    TextView(std::FILE* out, bool verbose) : out_(out), verbose_(verbose) {}

    void imageStart(const ImageFacts& image) override {
        std::FILE* out = out_;
        // Puts the blank line between images and not after the last; notD88 shares the counter, so
        // both kinds of entry are parted alike.
        if (images_++ > 0) print(out, "\n");
        printPath(out, image.path);
        print(out, ":\nsize %lld  crc32 %s  sha1 %s\nmd5 %s\n", image.size, image.digest.crc32, image.digest.sha1,
              image.digest.md5);
        printCatalogue(out, 0, image.catalogue, image.catalogues);
        if (image.unknownDump) print(out, "catalogue: no entry for the file or any of its disks\n");
        print(out, "%d disk%s\n", image.diskCount, plural(image.diskCount));
        printWarnings(out, 0, image.warnings);
        // The tally belongs to one image, so it is cleared before that image's own warnings are
        // counted.
        std::fill(std::begin(mended_), std::end(mended_), 0);
        for (const Warning& w : image.warnings) countMended(w);
    }

    void disk(const ImageFacts& image, const DiskReport& d) override {
        std::FILE* out = out_;
        // Counted before the early return, so that warnings of a disk with an unreadable header
        // still reach the tally.
        forEachWarning(d, [this](const Warning& w) { countMended(w); });
        if (!d.readable) {
            print(out, "disk %d: header cannot be read\n", d.index);
            return;
        }
        print(out, "disk %d  offset 0x%08x  size 0x%08x  media 0x%02x%s%s  write protect 0x%02x\n", d.index,
              static_cast<unsigned>(d.offset), static_cast<unsigned>(d.size), d.media, d.mediaName != nullptr ? " " : "",
              d.mediaName != nullptr ? d.mediaName : "", d.writeProtect);
        print(out, "  name \"");
        // The decoded name is used only if there is one and the console can show it; otherwise the
        // raw bytes are escaped.
        std::string name = d.nameDecoded && consoleTakesUtf8() ? shownText(d.nameUtf8) : escapedText(d.name);
        d88io::printBytes(out, name.data(), name.size());
        print(out, "\"\n  crc32 %s  sha1 %s\n  md5 %s\n", d.digest.crc32, d.digest.sha1, d.digest.md5);
        printCatalogue(out, 2, d.catalogue, image.catalogues);
        printWarnings(out, 2, d.catalogueWarnings);
        if (d.verdict == DiskAVerdict::kDiskA) {
            print(out, "  Disk A\n");
        } else if (d.verdict == DiskAVerdict::kNoIdentificationSector) {
            const d88::SectorPlace& at = diska::kIdentification;
            print(out, "  not Disk A: no identification sector (track %d, C %02x H %02x R %02x N %02x)\n", at.track,
                  at.id.c, at.id.h, at.id.r, at.id.n);
        } else {
            const char prefix[] = "  not Disk A: its identification sector starts ";
            print(out, "%s", prefix);
            // The prefix is 47 characters without its terminating null and the quotes take 2,
            // which leaves 31 columns for the text.
            printIdentificationStart(out, d.identification, kColumns - static_cast<int>(sizeof prefix - 1) - 2);
            print(out, "\n");
        }
        printWarnings(out, 2, d.tableWarnings);
        // The loop has no step of its own, because a run of trailing tracks moves i on by several
        // at once.
        for (std::size_t i = 0; i < d.tracks.size() && !d88io::standardOutputFailed();) {
            if (d.tracks[i].trailing) {
                i = printTrailingTracks(out, d.tracks, i);
                continue;
            }
            printTrack(out, d.tracks[i++], verbose_);
        }
        printGeometry(out, d.geometry);
        printWarnings(out, 2, d.mediaWarnings);
        printFileSystem(out, d.fileSystem, verbose_);
        // What follows tells which files would be extracted, which only a Disk A has.
        if (d.verdict != DiskAVerdict::kDiskA) return;
        print(out, "  d88x writes:\n");
        for (const Warning& w : d.directoryWarnings) print(out, "    (%s)\n", w.message.c_str());
        for (const FileFacts& f : d.files) printFile(out, f);
    }

    // Which of the warnings d88conv --repair mends, by code, in the table's order.
    void imageEnd(const ImageFacts&, int, bool) override {
        int total = 0;
        for (int count : mended_) total += count;
        if (total == 0) return;
        Wrapped line(out_, 2);
        line.add("d88conv --repair mends %d of the warnings:", total);
        // The total is above zero here, so some count is too and the search downwards must stop.
        // Knowing the last name lets the commas end before it: counts 0, 2, 0, 1, 0 print two
        // names with one comma.
        int last = kWarningKindCount - 1;
        while (mended_[last] == 0) --last;
        for (int k = 0; k <= last; ++k)
            if (mended_[k] > 0) line.add(" %s (%d)%s", kWarningKinds[k].name, mended_[k], k < last ? "," : "");
        line.finish();
    }
    // This listing has no entry for an image that failed, and the counter stays as it was.
    void imageFailed(const std::string&, int) override {}
    void notD88(const ImageFacts& image) override {
        if (images_++ > 0) print(out_, "\n");
        // The path's line, wrapped after it as any other.
        Wrapped line(out_, 2);
        std::string path = shownPath(image.path) + ":";
        // The path goes in as a ready piece because add would cut a long one; here it is printed
        // whole, and the words after it wrap.
        line.addPiece(path.data(), static_cast<int>(path.size()));
        line.addWords("not a D88 image: " + image.notD88);
        line.finish();
    }

private:
    void countMended(const Warning& w) {
        // The kind's place in the table is its index in the tally, so warningKind has to return a
        // reference into kWarningKinds itself and not to a copy.
        if (w.mended) ++mended_[&warningKind(w.code) - kWarningKinds];
    }

    std::FILE* out_;
    bool verbose_;
    int images_ = 0;
    int mended_[kWarningKindCount] = {};
};

}  // namespace

// The view keeps the stream pointer without owning it, so the caller keeps the stream open while
// the view is in use.
std::unique_ptr<View> textView(std::FILE* out, bool verbose) { return std::make_unique<TextView>(out, verbose); }

}  // namespace d88info
