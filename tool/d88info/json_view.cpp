// One JSON object per image, one a line, streamed disk by disk. Numbers
// are decimal; text from outside is a string when it is UTF-8 (or decodes
// from Shift_JIS, for names), and its bytes in hex besides.
#include <cstring>

#include "console.h"
#include "json_writer.h"
#include "text_encoding.h"
#include "views.h"

namespace d88info {

using d88io::printJsonString;
using d88io::printJsonHex;
using d88io::jsonBoolean;
using d88io::addJsonNumber;
using d88io::JsonSeparator;

using d88io::isUtf8;

namespace {

using d88io::print;

// Writes each image as one line of JSON straight to the stream, without building the document in
// memory. An image that is read goes through imageStart, which opens its object and the disks
// array, then one disk call per element, then imageEnd, which closes both; imageFailed and notD88
// each write a complete object alone. The calls must come in that order, since each continues the
// text the last one left open. The free functions write one nested value each and mostly leave the
// comma before it to their caller. Between calls only the stream and the count of disks are kept.
void printWarnings(std::FILE* out, const std::vector<const std::vector<Warning>*>& lists) {
    print(out, "\"warnings\":[");
    // One separator serves all the lists, so they join into a single array: a later list goes on
    // with a comma, and an empty one leaves no stray comma behind.
    JsonSeparator comma;
    for (const std::vector<Warning>* list : lists) {
        for (const Warning& w : *list) {
            const WarningKind& kind = warningKind(w.code);
            // The damage flag belongs to the kind of warning, while repair is told of this one
            // warning, so two warnings with the same code can differ in it.
            print(out, "%s{\"code\":\"%s\",\"damage\":%s,\"repair\":%s,\"message\":", comma.next(), kind.name,
                  jsonBoolean(kind.damage), jsonBoolean(w.mended));
            printJsonString(out, w.message);
            print(out, "}");
        }
    }
    print(out, "]");
}

// Records are most of a long listing: each is put together by hand and
// written in one piece.
void printRecord(std::FILE* out, const RecordFacts& facts, std::string& piece) {
    const d88::RecordHeader& r = facts.header;
    // The caller lends the same string for every record, so its storage is used again instead of
    // being allocated for each.
    piece.clear();
    addJsonNumber(piece, "{\"c\":", r.c);
    addJsonNumber(piece, ",\"h\":", r.h);
    addJsonNumber(piece, ",\"r\":", r.r);
    addJsonNumber(piece, ",\"n\":", r.n);
    addJsonNumber(piece, ",\"count\":", r.sectorCount);
    addJsonNumber(piece, ",\"length\":", r.dataLength);
    addJsonNumber(piece, ",\"density\":", r.density);
    addJsonNumber(piece, ",\"deleted\":", r.deleted);
    addJsonNumber(piece, ",\"status\":", r.status);
    addJsonNumber(piece, ",\"position\":", r.position);
    // The "deleted" number above is the header's own byte; this is the conclusion drawn from it,
    // kept under a key of its own.
    piece += ",\"deleted_data\":";
    piece += jsonBoolean(facts.faults[kDeletedFault]);
    piece += ",\"cut_off\":";
    piece += jsonBoolean(facts.cutOff);
    piece += ",\"faults\":[";
    JsonSeparator comma;
    for (int k = 0; k < kFaultKinds; ++k) {
        // The deleted fault is left out because deleted_data has already told it: a record with
        // that fault alone gets an empty faults array.
        if (k == kDeletedFault || !facts.faults[k]) continue;
        piece += comma.next();
        piece += '"';
        piece += kFaults[k].one;
        piece += '"';
    }
    piece += "]}";
    d88io::printBytes(out, piece.data(), piece.size());
}

void printTrack(std::FILE* out, const TrackFacts& t) {
    print(out, "{\"index\":%d,\"position\":%lld,\"count\":%d,", t.index, t.position, t.count);
    // The C and H most of its own records carry, as the text gives them.
    if (t.ownCount > 0 && !t.unformatted) print(out, "\"c\":%d,\"h\":%d,", t.c, t.h);
    else print(out, "\"c\":null,\"h\":null,");
    // A track that repeats another whole gives that track's index and null records. An empty array
    // would instead say that it has no records.
    if (t.sameAs >= 0) {
        print(out, "\"same_as\":%d,\"records\":null,", t.sameAs);
    } else {
        print(out, "\"same_as\":null,\"records\":[");
        std::string piece;
        // A long track stops early once standard output has failed; the closing text below is
        // still sent, so the flow stays the same either way.
        for (std::size_t i = 0; i < t.entries.size() && !d88io::standardOutputFailed(); ++i) {
            if (i > 0) print(out, ",");
            const TrackEntry& entry = t.entries[i];
            // A shared entry stands for a run of records told under another track. With track 3,
            // first 0 and count 16 it becomes the single element
            // {"same_as":3,"first":0,"count":16}, not sixteen records.
            if (entry.shared)
                print(out, "{\"same_as\":%d,\"first\":%d,\"count\":%d}", entry.as.track, entry.as.first, entry.as.count);
            else
                printRecord(out, entry.record, piece);
        }
        print(out, "],");
    }
    printWarnings(out, {&t.warnings});
    print(out, "}");
}

// Whether the file was written is asked first, so a file with a break that was not written is
// "not_written"; "zero_filled" is a broken one that was written all the same.
const char* fileState(const FileFacts& f) {
    if (!f.written) return "not_written";
    return f.stop.broken ? "zero_filled" : "complete";
}

void printFile(std::FILE* out, const FileFacts& f) {
    const diska::PlannedFile& file = f.plan;
    print(out, "{\"name\":\"%s\",\"track\":%d,\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d,\"length\":%d,\"state\":\"%s\",",
          file.name, file.first.track, file.first.id.c, file.first.id.h, file.first.id.r, file.first.id.n, file.length,
          fileState(f));
    // The break is told whether or not the file was written; it names the sector where the run
    // stops and how much was kept before it.
    const diska::RunBreak& b = f.stop;
    if (b.broken)
        print(out, "\"break\":{\"track\":%d,\"c\":%d,\"h\":%d,\"r\":%d,\"reason\":\"%s\",\"kept\":%d},", b.at.track,
              b.at.id.c, b.at.id.h, b.at.id.r, b.shortSector ? "short" : "missing", b.kept);
    else
        print(out, "\"break\":null,");
    // An offset where zeros begin exists only for a file that was both written and broken, so a
    // complete file gets null here, as does one not written.
    if (f.written && b.broken) print(out, "\"zeros_from\":%d,", f.zerosFrom);
    else print(out, "\"zeros_from\":null,");
    if (f.written) print(out, "\"crc32\":\"%s\",\"md5\":\"%s\",\"sha1\":\"%s\",", f.digest.crc32, f.digest.md5, f.digest.sha1);
    else print(out, "\"crc32\":null,\"md5\":null,\"sha1\":null,");
    print(out, "\"run\":[");
    // Each sector of the run is a bare array in the order track, C, H, R, which keeps long runs
    // short; a reader depends on that order.
    for (std::size_t i = 0; i < f.run.size(); ++i)
        print(out, "%s[%d,%d,%d,%d]", i == 0 ? "" : ",", f.run[i].track, f.run[i].id.c, f.run[i].id.h, f.run[i].id.r);
    print(out, "],");
    printWarnings(out, {&f.warnings});
    print(out, "}");
}

// The quotes are part of the returned text, so that the default, which takes in a real Disk A, can
// give a bare null through the same %s.
const char* notDiskA(DiskAVerdict verdict) {
    switch (verdict) {
        case DiskAVerdict::kNoIdentificationSector: return "\"no_identification_sector\"";
        case DiskAVerdict::kIdentificationDiffers: return "\"identification_differs\"";
        default: return "null";
    }
}

// ,"catalogue":[{"dat":FILE,"set":SET,"rom":ROM,"status":STATUS,
// "description":...,"year":...,"publisher":...},...] when catalogues are
// given; the last three null when the catalogue does not give them.
void printCatalogue(std::FILE* out, const std::vector<CatalogueMatch>& matches, int catalogues) {
    // Without catalogues the key is missing altogether, while an empty array means that they were
    // searched and nothing matched. The comma before the key is written here, so callers add none.
    if (catalogues == 0) return;
    print(out, ",\"catalogue\":[");
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const CatalogueMatch& m = matches[i];
        print(out, i > 0 ? ",{\"dat\":" : "{\"dat\":");
        printJsonString(out, m.dat->file);
        print(out, ",\"set\":");
        printJsonString(out, m.entry.set);
        print(out, ",\"rom\":");
        printJsonString(out, m.entry.rom);
        print(out, ",\"status\":");
        printJsonString(out, m.entry.status);
        // Pointers to the strings avoid copying them; the loop ends before the match they belong
        // to goes away.
        const std::pair<const char*, const std::string*> words[] = {
            {"description", &m.entry.description}, {"year", &m.entry.year}, {"publisher", &m.entry.publisher}};
        for (const auto& [key, value] : words) {
            print(out, ",\"%s\":", key);
            if (value->empty()) print(out, "null");
            else printJsonString(out, *value);
        }
        print(out, "}");
    }
    print(out, "]");
}

void printDisk(std::FILE* out, const DiskReport& d, int catalogues) {
    // An unreadable disk still takes its place in the array, with only its index and the error, so
    // a reader must look for "error" before the other keys.
    if (!d.readable) {
        print(out, "{\"index\":%d,\"error\":\"header cannot be read\"}", d.index);
        return;
    }
    print(out, "{\"index\":%d,\"offset\":%d,\"size\":%d,\"media\":%d,\"write_protect\":%d,\"name\":", d.index,
          d.offset, d.size, d.media, d.writeProtect);
    // A name that could not be decoded is null, and name_hex below gives its bytes in either case.
    if (d.nameDecoded) printJsonString(out, d.nameUtf8);
    else print(out, "null");
    print(out, ",\"name_hex\":\"");
    printJsonHex(out, d.name);
    print(out, "\",\"crc32\":\"%s\",\"md5\":\"%s\",\"sha1\":\"%s\"", d.digest.crc32, d.digest.md5, d.digest.sha1);
    printCatalogue(out, d.catalogue, catalogues);
    bool diskA = d.verdict == DiskAVerdict::kDiskA;
    // True for a Disk A and also where the sector is there but differs. Only then does
    // d.identification go out as start_hex; otherwise that is null.
    bool found = d.verdict != DiskAVerdict::kNoIdentificationSector;
    // Where the identification sector is looked for and what it must start with, as the Disk A plan says.
    print(out, ",\"disk_a\":%s,\"not_disk_a\":%s,\"identification\":{\"track\":%d,\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d,"
               "\"text\":",
          jsonBoolean(diskA), notDiskA(d.verdict), diska::kIdentification.track, diska::kIdentification.id.c,
          diska::kIdentification.id.h, diska::kIdentification.id.r, diska::kIdentification.id.n);
    printJsonString(out, diska::kIdentificationText);
    print(out, ",\"found\":%s,\"start_hex\":", jsonBoolean(found));
    if (found) {
        print(out, "\"");
        printJsonHex(out, d.identification, sizeof d.identification);
        print(out, "\"");
    } else {
        print(out, "null");
    }
    print(out, "},\"tracks\":[");
    // Tracks stop as records do when standard output has failed. The array is closed by the
    // geometry text further down, so nothing may be written between the two.
    for (std::size_t i = 0; i < d.tracks.size() && !d88io::standardOutputFailed(); ++i) {
        if (i > 0) print(out, ",");
        printTrack(out, d.tracks[i]);
    }
    const Geometry& g = d.geometry;
    print(out,
          "],\"geometry\":{\"cylinders\":%d,\"heads\":%d,\"sectors_min\":%d,\"sectors_max\":%d,\"size_min\":%d,"
          "\"size_max\":%d,\"track_bytes_max\":%d},",
          g.cylinders, g.heads, g.minSectors, g.maxSectors, g.minSize, g.maxSize, g.maxTrackBytes);
    // The disk's own file system, as d88fs finds it.
    const FileSystemFacts& fs = d.fileSystem;
    print(out, "\"fs\":");
    if (fs.family.empty()) print(out, "null");
    else printJsonString(out, fs.family);
    print(out, ",\"variant\":");
    if (fs.variant.empty()) print(out, "null");
    else printJsonString(out, fs.variant);
    print(out, ",");
    // Files are planned for a Disk A only: null says the question does not arise, and an empty
    // array that the plan holds none.
    if (diskA) {
        print(out, "\"files\":[");
        for (std::size_t i = 0; i < d.files.size(); ++i) {
            if (i > 0) print(out, ",");
            printFile(out, d.files[i]);
        }
        print(out, "],");
    } else {
        print(out, "\"files\":null,");
    }
    // Only the warnings about the disk as a whole are joined here, in this order; those of a track
    // or a file stand inside its own object.
    printWarnings(out, {&d.catalogueWarnings, &d.tableWarnings, &d.mediaWarnings, &d.directoryWarnings});
    print(out, "}");
}

// The path as a string, and its bytes too when it is not UTF-8.
void printPath(std::FILE* out, const std::string& path) {
    // Leaves the object open: each caller goes on with a comma and its next key, and must see that
    // the brace is closed.
    print(out, "{\"path\":");
    printJsonString(out, path);
    if (!isUtf8(path)) {
        print(out, ",\"path_hex\":\"");
        printJsonHex(out, path);
        print(out, "\"");
    }
}

// One view serves many images in turn, each ending with its own newline.
class JsonView : public View {
public:
    explicit JsonView(std::FILE* out) : out_(out) {}

    void imageStart(const ImageFacts& image) override {
        std::FILE* out = out_;
        printPath(out, image.path);
        print(out, ",\"d88\":true,\"size\":%lld,\"crc32\":\"%s\",\"md5\":\"%s\",\"sha1\":\"%s\"", image.size, image.digest.crc32,
              image.digest.md5, image.digest.sha1);
        printCatalogue(out, image.catalogue, image.catalogues);
        print(out, ",\"disks\":[");
        // The count starts afresh for each image; left over from the last one, it would put a
        // comma before the first disk.
        disks_ = 0;
    }

    void disk(const ImageFacts& image, const DiskReport& d) override {
        std::FILE* out = out_;
        if (disks_++ > 0) print(out, ",");
        printDisk(out, d, image.catalogues);
    }

    void imageEnd(const ImageFacts& image, int reason, bool changed) override {
        std::FILE* out = out_;
        print(out, "],");
        printWarnings(out, {&image.warnings});
        // The error key appears only when there is something to tell, and a read failure takes
        // precedence over a change noticed during reading.
        if (reason != 0 || changed) {
            print(out, ",\"error\":");
            printJsonString(out, reason != 0 ? d88io::reasonText(reason) : "changed while it was read");
        }
        print(out, "}\n");
    }

    // There is no "d88" key here, since a file that could not be opened has not been judged to be
    // an image or not.
    void imageFailed(const std::string& path, int reason) override {
        std::FILE* out = out_;
        printPath(out, path);
        print(out, ",\"error\":");
        printJsonString(out, d88io::reasonText(reason));
        print(out, "}\n");
    }

    void notD88(const ImageFacts& image) override {
        std::FILE* out = out_;
        printPath(out, image.path);
        print(out, ",\"d88\":false,\"size\":%lld,\"looks_like\":\"%s\",\"reason\":", image.size,
              d88::fileKindWords(image.kind).code);
        printJsonString(out, image.notD88);
        print(out, "}\n");
    }

private:
    // Borrowed: the view never closes it, so it must stay open for as long as the view is used.
    std::FILE* out_;
    int disks_ = 0;
};

}  // namespace

std::unique_ptr<View> jsonView(std::FILE* out) { return std::make_unique<JsonView>(out); }

}  // namespace d88info
