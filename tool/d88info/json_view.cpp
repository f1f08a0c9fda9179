// One JSON object per image, one a line, streamed disk by disk. Numbers
// are decimal; text from outside is a string when it is UTF-8 (or decodes
// from Shift_JIS, for names), and its bytes in hex besides.
#include <charconv>
#include <cstring>

#include "console.h"
#include "text_encoding.h"
#include "views.h"

namespace d88info {

namespace {

using d88x::print;

// A JSON string: UTF-8 as it is, but for control characters, the quote
// and the backslash; bytes that are not UTF-8 one by one as \u00NN.
void printString(const std::string& bytes) {
    bool utf8 = isUtf8(bytes);
    print(stdout, "\"");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        auto next = static_cast<unsigned char>(i + 1 < bytes.size() ? bytes[i + 1] : 0);
        if (byte == '"' || byte == '\\') {
            print(stdout, "\\%c", byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            print(stdout, "%c", byte);
        } else if (utf8 && isC1Control(byte, next)) {
            print(stdout, "\\u%04x", next);
            ++i;
        } else if (utf8 && byte >= 0x80) {
            print(stdout, "%c", byte);
        } else {
            print(stdout, "\\u%04x", byte);
        }
    }
    print(stdout, "\"");
}

void printHex(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) print(stdout, "%02x", bytes[i]);
}

void printHex(const std::string& bytes) { printHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }

const char* boolean(bool value) { return value ? "true" : "false"; }

void printWarnings(const std::vector<const std::vector<Warning>*>& lists) {
    print(stdout, "\"warnings\":[");
    const char* separator = "";
    for (const std::vector<Warning>* list : lists) {
        for (const Warning& w : *list) {
            print(stdout, "%s{\"code\":\"%s\",\"message\":", separator, w.code);
            printString(w.message);
            print(stdout, "}");
            separator = ",";
        }
    }
    print(stdout, "]");
}

// Records are most of a long listing: each is put together by hand and
// written in one piece.
void addNumber(std::string& out, const char* name, long long value) {
    char digits[24];
    out += name;
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

void printRecord(const RecordFacts& facts, std::string& out) {
    const d88::RecordHeader& r = facts.header;
    out.clear();
    addNumber(out, "{\"c\":", r.c);
    addNumber(out, ",\"h\":", r.h);
    addNumber(out, ",\"r\":", r.r);
    addNumber(out, ",\"n\":", r.n);
    addNumber(out, ",\"count\":", r.sectorCount);
    addNumber(out, ",\"length\":", r.dataLength);
    addNumber(out, ",\"density\":", r.density);
    addNumber(out, ",\"deleted\":", r.deleted);
    addNumber(out, ",\"status\":", r.status);
    addNumber(out, ",\"position\":", r.position);
    out += ",\"deleted_data\":";
    out += boolean(facts.faults[kDeletedFault]);
    out += ",\"cut_off\":";
    out += boolean(facts.cutOff);
    out += ",\"faults\":[";
    const char* separator = "";
    for (int k = 0; k < kFaultKinds; ++k) {
        if (k == kDeletedFault || !facts.faults[k]) continue;
        out += separator;
        out += '"';
        out += kFaults[k].one;
        out += '"';
        separator = ",";
    }
    out += "]}";
    d88x::printBytes(stdout, out.data(), out.size());
}

void printTrack(const TrackFacts& t) {
    print(stdout, "{\"index\":%d,\"position\":%lld,\"count\":%d,", t.index, t.position, t.count);
    if (t.sameAs >= 0) {
        print(stdout, "\"same_as\":%d,\"records\":null,", t.sameAs);
    } else {
        print(stdout, "\"same_as\":null,\"records\":[");
        std::string piece;
        for (std::size_t i = 0; i < t.parts.size() && !d88x::standardOutputFailed(); ++i) {
            if (i > 0) print(stdout, ",");
            const TrackPart& part = t.parts[i];
            if (part.shared)
                print(stdout, "{\"same_as\":%d,\"first\":%d,\"count\":%d}", part.as.track, part.as.first, part.as.count);
            else
                printRecord(part.record, piece);
        }
        print(stdout, "],");
    }
    printWarnings({&t.warnings});
    print(stdout, "}");
}

const char* fileState(const FileFacts& f) {
    if (!f.written) return "not_written";
    return f.stop.broken ? "zero_filled" : "complete";
}

void printFile(const FileFacts& f) {
    const d88x::PlannedFile& file = f.plan;
    print(stdout, "{\"name\":\"%s\",\"track\":%d,\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d,\"length\":%d,\"state\":\"%s\",",
          file.name, file.track, file.c, file.h, file.r, file.n, file.length, fileState(f));
    const d88x::RunBreak& b = f.stop;
    if (b.broken)
        print(stdout, "\"break\":{\"track\":%d,\"c\":%d,\"h\":%d,\"r\":%d,\"reason\":\"%s\",\"kept\":%d},", b.track,
              b.c, b.h, b.r, b.shortSector ? "short" : "missing", b.kept);
    else
        print(stdout, "\"break\":null,");
    if (f.written && b.broken) print(stdout, "\"zeros_from\":%d,", f.zerosFrom);
    else print(stdout, "\"zeros_from\":null,");
    if (f.written) print(stdout, "\"crc32\":\"%s\",\"sha1\":\"%s\",", f.digest.crc32, f.digest.sha1);
    else print(stdout, "\"crc32\":null,\"sha1\":null,");
    print(stdout, "\"run\":[");
    for (std::size_t i = 0; i < f.run.size(); ++i)
        print(stdout, "%s[%d,%d,%d,%d]", i == 0 ? "" : ",", f.run[i].track, f.run[i].c, f.run[i].h, f.run[i].r);
    print(stdout, "],");
    printWarnings({&f.warnings});
    print(stdout, "}");
}

const char* notDiskA(DiskAVerdict verdict) {
    switch (verdict) {
        case DiskAVerdict::kNoIdentificationSector: return "\"no_identification_sector\"";
        case DiskAVerdict::kIdentificationDiffers: return "\"identification_differs\"";
        default: return "null";
    }
}

void printDisk(const DiskFacts& d) {
    if (!d.readable) {
        print(stdout, "{\"index\":%d,\"error\":\"header cannot be read\"}", d.index);
        return;
    }
    print(stdout, "{\"index\":%d,\"offset\":%d,\"size\":%d,\"media\":%d,\"write_protect\":%d,\"name\":", d.index,
          d.offset, d.size, d.media, d.writeProtect);
    if (d.nameDecoded) printString(d.nameUtf8);
    else print(stdout, "null");
    print(stdout, ",\"name_hex\":\"");
    printHex(d.name);
    print(stdout, "\",\"crc32\":\"%s\",\"sha1\":\"%s\"", d.digest.crc32, d.digest.sha1);
    bool diskA = d.verdict == DiskAVerdict::kDiskA;
    bool found = d.verdict != DiskAVerdict::kNoIdentificationSector;
    print(stdout, ",\"disk_a\":%s,\"not_disk_a\":%s,\"identification\":{\"found\":%s,\"start_hex\":", boolean(diskA),
          notDiskA(d.verdict), boolean(found));
    if (found) {
        print(stdout, "\"");
        printHex(d.identification, sizeof d.identification);
        print(stdout, "\"");
    } else {
        print(stdout, "null");
    }
    print(stdout, "},\"tracks\":[");
    for (std::size_t i = 0; i < d.tracks.size() && !d88x::standardOutputFailed(); ++i) {
        if (i > 0) print(stdout, ",");
        printTrack(d.tracks[i]);
    }
    const Geometry& g = d.geometry;
    print(stdout,
          "],\"geometry\":{\"cylinders\":%d,\"heads\":%d,\"sectors_min\":%d,\"sectors_max\":%d,\"size_min\":%d,"
          "\"size_max\":%d,\"track_bytes_max\":%d},",
          g.cylinders, g.heads, g.minSectors, g.maxSectors, g.minSize, g.maxSize, g.maxTrackBytes);
    if (diskA) {
        print(stdout, "\"files\":[");
        for (std::size_t i = 0; i < d.files.size(); ++i) {
            if (i > 0) print(stdout, ",");
            printFile(d.files[i]);
        }
        print(stdout, "],");
    } else {
        print(stdout, "\"files\":null,");
    }
    printWarnings({&d.tableWarnings, &d.mediaWarnings, &d.directoryWarnings});
    print(stdout, "}");
}

// The path as a string, and its bytes too when it is not UTF-8.
void printPath(const std::string& path) {
    print(stdout, "{\"path\":");
    printString(path);
    if (!isUtf8(path)) {
        print(stdout, ",\"path_hex\":\"");
        printHex(path);
        print(stdout, "\"");
    }
}

class JsonView : public View {
public:
    void imageStart(const ImageFacts& image) override {
        printPath(image.path);
        print(stdout, ",\"size\":%lld,\"crc32\":\"%s\",\"sha1\":\"%s\",\"disks\":[", image.size, image.digest.crc32,
              image.digest.sha1);
        disks_ = 0;
    }

    void disk(const ImageFacts&, const DiskFacts& d) override {
        if (disks_++ > 0) print(stdout, ",");
        printDisk(d);
    }

    void imageEnd(const ImageFacts& image, int reason, bool changed) override {
        print(stdout, "],");
        printWarnings({&image.warnings});
        if (reason != 0 || changed) {
            print(stdout, ",\"error\":");
            printString(reason != 0 ? d88x::reasonText(reason) : "changed while it was read");
        }
        print(stdout, "}\n");
    }

    void imageFailed(const std::string& path, int reason) override {
        printPath(path);
        print(stdout, ",\"error\":");
        printString(d88x::reasonText(reason));
        print(stdout, "}\n");
    }

private:
    int disks_ = 0;
};

}  // namespace

std::unique_ptr<View> jsonView() { return std::make_unique<JsonView>(); }

}  // namespace d88info
