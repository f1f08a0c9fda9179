// d88fs's command line: the files of each disk's own file system.
#include "d88fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <d88/d88_disk.h>
#include <d88/disk_image.h>
#include <d88/file_kind.h>
#include <d88/file_systems.h>

#include "console.h"
#include "disk_survey.h"
#include "file_system.h"
#include "json_writer.h"
#include "platform.h"
#include "replace_file.h"
#include "shown_text.h"
#include "text_encoding.h"

namespace d88fs {

namespace {

using d88io::print;

// Help sends this to stdout, and parse's complaints send it to stderr. The text has three %s, so
// program is passed three times; a new usage line with a name in it needs another.
void usage(std::FILE* to, const char* program) {
    print(to,
          "Usage: %s list [--disk N]... [--fs NAME] [--deleted] [--json [--sectors]] IMAGE...\n"
          "       %s get [--disk N]... [--fs NAME] [-C DIR] IMAGE [NAME...]\n"
          "       %s --fs list\n",
          program, program, program);
}

void help(const char* program) {
    usage(stdout, program);
    print(stdout,
          "The files of each disk's own file system in D88 images. list: for each disk a\n"
          "line naming the file system found and why, then a line a file (kind, size,\n"
          "date, name, attributes, and what is wrong where its sectors are damaged or its\n"
          "chain is broken). get: writes every file (or those named, as list shows them)\n"
          "under DIR, folders as on the disk, each disk of several in disk-N/.\n"
          "\n"
          "  --disk N     only disk N (from 0, as d88info numbers them); again for more\n"
          "  --fs NAME    read each disk as that file system (d88fs --fs list names them)\n"
          "  --deleted    list: deleted entries too\n"
          "  --json       list: one JSON object an image, a line each\n"
          "  --sectors    list --json: each file's sectors, in the order they are read\n"
          "  -C DIR       get: write under DIR (default: the current folder)\n"
          "  -h, --help   show this text and exit\n"
          "  --version    show the version and exit\n");
}

// parse fills this and the rest only read it. The char pointers are argv's own, so the options are
// good for as long as argv is. A default left in place means the option was not given.
struct Options {
    bool get = false;
    const char* folder = nullptr;
    // Empty stands for every disk of the image. The numbers keep the order given and are not freed
    // of repeats, so --disk 1 --disk 1 counts as two disks and gets the disk-N/ folders.
    std::vector<int> disks;
    // Null leaves findFileSystem to detect the system; variant is filled together with this by
    // fileSystemNamed.
    const FileSystem* fs = nullptr;
    std::string variant;
    bool deleted = false;
    bool json = false;
    bool sectors = false;
    std::vector<const char*> images;  // get: the image, then the names
};

// A JSON string of the bytes, as d88info writes them.
std::string jsonString(const std::string& bytes) { return d88io::jsonStringOf(bytes); }

// A name of a machine's one-byte set: printable ASCII as it is, katakana
// (0xA1-0xDF) decoded as JIS X 0201, every other byte in the escape's form
// ("\\x%02x"); whole says whether no byte needed it.
std::string singleByteText(const std::string& bytes, const char* escape, bool* whole = nullptr) {
    // Works a byte at a time, so no two bytes are ever joined as a Shift_JIS pair. With the escape
    // "_x%02X", the bytes 41 B1 80 become "A", the half-width katakana for B1, then "_x80", and
    // whole turns false because of the last.
    std::string out;
    if (whole != nullptr) *whole = true;
    for (unsigned char byte : bytes) {
        std::string utf8;
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
        } else if (byte >= 0xA1 && byte <= 0xDF && d88io::decodeShiftJis(std::string(1, static_cast<char>(byte)), &utf8)) {
            out += utf8;
        } else {
            char hex[8];
            // escape is used as a format string, so it has to hold exactly one conversion for an
            // int, and its result has to fit hex: seven characters and the ending zero.
            std::snprintf(hex, sizeof hex, escape, byte);
            out += hex;
            if (whole != nullptr) *whole = false;
        }
    }
    return out;
}

// A name from the disk as d88info shows names: Shift_JIS (or the
// machine's one-byte set) decoded where the console takes UTF-8, else
// every byte but printable ASCII escaped.
std::string shownName(const std::string& bytes, bool singleByte = false) {
    // A console without UTF-8 gets escapes for both kinds of name. getDisk compares the names
    // asked for with this very form, so a change here also changes what a user can type after get.
    std::string utf8;
    if (d88io::consoleTakesUtf8() && singleByte) return d88io::shownText(singleByteText(bytes, "\\x%02x"));
    if (d88io::consoleTakesUtf8() && d88io::decodeShiftJis(bytes, &utf8)) return d88io::shownText(utf8);
    return d88io::escapedText(bytes);
}

// A name's text in JSON: decoded where it decodes whole, else its bytes
// (which the writer escapes).
std::string nameText(const std::string& bytes, bool singleByte) {
    std::string utf8;
    bool whole = false;
    // The escape form does not matter here: once a byte has needed it, whole is false and the text
    // is dropped for the raw bytes.
    if (singleByte) utf8 = singleByteText(bytes, "%02x", &whole);
    else whole = d88io::decodeShiftJis(bytes, &utf8);
    return whole ? utf8 : bytes;
}

void listFile(const FileEntry& f) {
    std::string line = "  ";
    char head[64];
    // The columns take 42 characters when each value fits its width, well within head. Longer
    // values push the columns along, and snprintf cuts the text at the buffer's end. The path is
    // added afterwards to the string, so its length has no limit here.
    std::snprintf(head, sizeof head, "%-9s %9lld  %-19s  ", fileKindWord(f.kind), f.size, f.date.empty() ? "-" : f.date.c_str());
    line += head;
    line += shownName(f.path, f.singleByteName);
    std::vector<std::string> notes;
    char address[32];
    // A negative address means the file has none. Zero is a real address and shows as "load
    // 0x0000".
    if (f.load >= 0) {
        std::snprintf(address, sizeof address, "load 0x%04llx", f.load);
        notes.push_back(address);
    }
    if (f.exec >= 0) {
        std::snprintf(address, sizeof address, "exec 0x%04llx", f.exec);
        notes.push_back(address);
    }
    notes.insert(notes.end(), f.attributes.begin(), f.attributes.end());
    // The addresses and attributes share one pair of brackets, as in "  (load 0x8000, exec
    // 0x8010)". With no notes there are no brackets at all.
    for (std::size_t i = 0; i < notes.size(); ++i) line += (i == 0 ? "  (" : ", ") + notes[i];
    if (!notes.empty()) line += ")";
    // Faults are shown just where the state is not whole: the state's word, then ": " before the
    // first fault and ", " before the others.
    if (f.state != FileState::kWhole) {
        line += std::string("  ") + fileStateWord(f.state);
        for (std::size_t i = 0; i < f.faults.size(); ++i) line += (i == 0 ? ": " : ", ") + f.faults[i];
    }
    line += "\n";
    d88io::printBytes(stdout, line.data(), line.size());
}

// A name the system can make from a part of a file's path on the disk:
// its Shift_JIS decoded where it is Shift_JIS, else each byte but
// printable ASCII as _xNN; a separator or control character as '_'; a
// name the system bars (a device's, "..") changed until it is none.
std::string writableName(const std::string& disk, bool singleByte) {
    // Takes one part of a path, not a path: a '/' in it is turned into '_' below. writtenPaths
    // splits off the folders first.
    std::string name;
    if (singleByte) {
        name = singleByteText(disk, "_x%02X");
    } else if (!d88io::decodeShiftJis(disk, &name)) {
        // Starts afresh, so that nothing a failed decoding may have put in name is mixed with the
        // escapes.
        name.clear();
        for (unsigned char byte : disk) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "_x%02X", byte);
            name += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : std::string(hex);
        }
    }
    // Has to follow the decoding. In Shift_JIS the second byte of a character can be 0x5C, the
    // code of the backslash, and changing it beforehand would break the character. In UTF-8 the
    // bytes of a longer character are all 0x80 or above, so this loop leaves them be.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\') c = '_';
    // A barred name ending in a dot or space has that last character changed, so ".." becomes
    // "._". Another barred name gets a '_' in front, and an empty one becomes "_". The test is
    // made again after each change, for three changes at most.
    for (int tries = 0; tries < 3 && d88io::nameIsBarred(name); ++tries) {
        if (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.back() = '_';
        else name = "_" + name;
    }
    return name;
}

std::string lowered(std::string text) {
    // Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters stay
    // whole.
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Where get writes each of the files, relative to the disk's folder:
// their names made writable, each in its folder's place.
std::vector<std::string> writtenPaths(const std::vector<FileEntry>& files) {
    // The result runs parallel to files: paths[i] belongs to files[i], and diskJson and getDisk
    // index both with the same i. A folder has to come before what it holds, as its written path
    // is looked up among the folders already passed.
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> folders;  // a folder's path on the disk, and written
    std::vector<std::string> madeLower;  // the paths made, where case is ignored
    for (const FileEntry& f : files) {
        std::size_t slash = f.path.rfind('/');
        std::string parent = slash == std::string::npos ? "" : f.path.substr(0, slash);
        std::string leaf = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
        std::string into;
        // The parent is looked up by its path on the disk but gives its written path, so files
        // follow a folder that had to be renamed. Where two folders have the same path, the later
        // one is used.
        for (const auto& [diskPath, made] : folders)
            if (diskPath == parent) into = made;
        std::string name = writableName(leaf, f.singleByteName);
        std::string out = (into.empty() ? "" : into + "/") + name;
        // Where case is ignored, a second file would land on the first. With README and Readme in
        // one folder, the second is written as Readme~2, and a third such name ends in ~3. The
        // number goes after the extension, as in A.TXT~2.
        if (d88io::namesIgnoreCase()) {
            for (int n = 2; std::find(madeLower.begin(), madeLower.end(), lowered(out)) != madeLower.end(); ++n)
                out = (into.empty() ? "" : into + "/") + name + "~" + std::to_string(n);
            madeLower.push_back(lowered(out));
        }
        // Recorded after the renaming above, so that the folder's files go under the name it
        // really gets.
        if (f.kind == FileKind::kDirectory) folders.emplace_back(f.path, out);
        paths.push_back(out);
    }
    return paths;
}

// A sector a file's data is read from: its track's index and its ID's C, H, R.
struct SectorRead {
    int track, c, h, r;
    bool operator==(const SectorRead& o) const { return track == o.track && c == o.c && h == o.h && r == o.r; }
};

// A disk that notes each sector read through it, in order (the same sector
// read again at once noted once), for list --sectors; all else as the disk
// beneath it.
class LoggedDisk : public d88::Disk {
public:
    // Keeps a reference and owns nothing: the disk beneath has to outlive this one.
    explicit LoggedDisk(d88::Disk& disk) : disk_(disk) {}
    // Hands over the reads noted so far and leaves the list empty. A caller can therefore use it
    // to start a new count, as listImage does before each file.
    std::vector<SectorRead> taken() { return std::move(read_); }

    int mediaType() const override { return disk_.mediaType(); }
    bool writeProtected() const override { return disk_.writeProtected(); }
    d88::TrackMap trackMap() const override { return disk_.trackMap(); }
    int recordCount(int track) override { return disk_.recordCount(track); }
    int listRecords(int track, int first, d88::DiskRecord* destination, int capacity) override {
        return disk_.listRecords(track, first, destination, capacity);
    }
    int readRecordData(int track, int index, std::uint8_t* destination, int maxLength) override {
        d88::DiskRecord record{};
        // The caller gives a place on the track, not an ID, so the record is looked up first to
        // learn its C, H and R. Where that fails nothing is noted, but the read still goes ahead.
        if (disk_.listRecords(track, index, &record, 1) == 1) note(track, record.id);
        return disk_.readRecordData(track, index, destination, maxLength);
    }
    int readSector(int track, const d88::SectorId& id, std::uint8_t* destination, int maxLength) override {
        // Noted before the read and whatever its result, by the ID asked for.
        note(track, id);
        return disk_.readSector(track, id, destination, maxLength);
    }
    int readRun(const d88::SectorPlace& first, const d88::SectorRange& range, std::uint8_t* destination, int length,
                d88::RunVisitor visitor, void* context) override {
        // The disk beneath takes one visitor, and that place is used for noting. The caller's own
        // visitor and context travel in passed, which lives on this call's stack and so is good
        // just until the run has been read.
        Passed passed{this, visitor, context};
        return disk_.readRun(first, range, destination, length, &LoggedDisk::visited, &passed);
    }

private:
    struct Passed {
        LoggedDisk* self;
        d88::RunVisitor visitor;
        void* context;
    };
    // Static, as the visitor is a plain function pointer; the object comes back through context.
    // Sectors not found are not noted but are still passed on, so the caller's visitor sees the
    // same run as without the log. A null visitor is allowed.
    static void visited(void* context, const d88::RunSector& sector) {
        auto* passed = static_cast<Passed*>(context);
        if (sector.found) passed->self->note(sector.place.track, sector.place.id);
        if (passed->visitor != nullptr) passed->visitor(passed->context, sector);
    }
    void note(int track, const d88::SectorId& id) {
        SectorRead one{track, id.c, id.h, id.r};
        // Compares with the last entry alone. Reads of A, A, B, A are noted as A, B, A, so a
        // sector that is returned to later shows again.
        if (read_.empty() || !(read_.back() == one)) read_.push_back(one);
    }
    d88::Disk& disk_;
    std::vector<SectorRead> read_;
};

// A disk's object in list --json: its file system, why, its files with
// where get writes them (prefix: "disk-N/" where several disks go out).
// With sectors, each file's (one list a file, in the files' order).
std::string diskJson(int disk, const Found& found, const std::vector<FileEntry>& files, const std::string& prefix,
                     const std::vector<std::vector<SectorRead>>* sectors) {
    // Builds the object by hand, key by key. A disk with no file system still gets every key: null
    // for fs, variant and free, and empty lists for files and warnings.
    std::string out;
    // For text that has no one-byte flag of its own: Shift_JIS where it decodes whole, else the
    // bytes.
    auto string = [&out](const std::string& bytes) { out += jsonString(nameText(bytes, false)); };
    out += "{\"disk\":" + std::to_string(disk) + ",\"fs\":";
    if (found.family == nullptr) out += "null";
    else string(found.family->name);
    out += ",\"variant\":";
    if (found.family == nullptr || found.detection.variant.empty()) out += "null";
    else string(found.detection.variant);
    out += ",\"why\":";
    string(found.detection.why);
    out += ",\"files\":[";
    // The same naming that getDisk uses, which is what makes "path" agree with the files get
    // writes.
    std::vector<std::string> paths = writtenPaths(files);
    // Every list has a separator of its own, so the commas of an inner list do not disturb those
    // of the list around it.
    d88io::JsonSeparator comma;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileEntry& f = files[i];
        out += comma.next();
        out += "{\"name\":";
        out += jsonString(nameText(f.path, f.singleByteName));
        out += ",\"path\":";
        out += jsonString(prefix + paths[i]);
        out += ",\"size\":" + std::to_string(f.size) + ",\"kind\":\"" + fileKindWord(f.kind) + "\",\"attributes\":[";
        d88io::JsonSeparator inner;
        for (const std::string& a : f.attributes) out += inner.next() + jsonString(a);
        out += "],\"date\":" + (f.date.empty() ? std::string("null") : jsonString(f.date));
        // Negative means no address and becomes null; an address of 0 is written as 0.
        out += ",\"load\":" + (f.load < 0 ? std::string("null") : std::to_string(f.load));
        out += ",\"exec\":" + (f.exec < 0 ? std::string("null") : std::to_string(f.exec));
        out += ",\"state\":\"" + std::string(fileStateWord(f.state)) + "\",\"faults\":[";
        d88io::JsonSeparator faults;
        for (const std::string& fault : f.faults) out += faults.next() + jsonString(fault);
        out += "]";
        // Without --sectors the key is left out. With it every file has the key, and a folder or
        // deleted entry has an empty list. A read of track index 3 with C 1, H 1, R 5 is written
        // as [3,1,1,5].
        if (sectors != nullptr) {
            out += ",\"sectors\":[";
            d88io::JsonSeparator taken;
            for (const SectorRead& s : (*sectors)[i])
                out += std::string(taken.next()) + "[" + std::to_string(s.track) + "," + std::to_string(s.c) + "," + std::to_string(s.h) + "," +
                       std::to_string(s.r) + "]";
            out += "]";
        }
        out += "}";
    }
    out += "],\"warnings\":[";
    d88io::JsonSeparator warned;
    if (found.volume != nullptr)
        for (const std::string& w : found.volume->warnings()) out += warned.next() + jsonString(w);
    out += "],\"free\":";
    // Negative stands for not known and gives null, while a full disk gives 0.
    long long free = found.volume != nullptr ? found.volume->freeBytes() : -1;
    out += free < 0 ? "null" : std::to_string(free);
    out += "}";
    return out;
}

// Where every disk was asked for and the image holds more than are read:
// false after saying how many.
bool saidDisksPast(const Options& o, const char* path, d88::DiskImage& image) {
    // With --disk the user chose the disks, so the others are not looked for and this is true.
    // Both callers turn false into exit status 1, though the disks that could be read have been
    // dealt with by then.
    int more = o.disks.empty() ? d88rules::disksPastTheLast(image, d88rules::kDisksPastCounted) : 0;
    if (more == 0) return true;
    d88io::flushStandardOutput();
    print(stderr, "d88fs: %s: %s\n", d88io::shownPath(path).c_str(), d88rules::disksPastWords(more, d88rules::kDisksPastCounted).c_str());
    return false;
}

// The image, open and recognised as a D88 image; false after saying why not.
bool openImage(const char* path, d88::DiskImage& image) {
    d88::Recognition kind{};
    // Each step runs only if the one before it succeeded. The three ways to fail are told apart
    // below: not opened, opened but not readable, and read but of another kind.
    bool opened = image.open(path);
    bool recognized = opened && d88::recognizeImage(image, &kind);
    if (recognized && kind.kind == d88::FileKind::kD88) return true;
    // Output waiting in stdout goes out before the message, so the two keep their order where both
    // reach the same console or file. The other error messages after output do the same.
    d88io::flushStandardOutput();
    if (!opened) {
        print(stderr, "d88fs: %s: %s\n", d88io::shownPath(path).c_str(), d88io::reasonText(image.failureReason()));
    } else if (!recognized) {
        // Recognition can fail with no reason recorded; EIO stands in, as an error number of 0
        // would name no error.
        int reason = image.failureReason() != 0 ? image.failureReason() : EIO;
        print(stderr, "d88fs: cannot read %s: %s\n", d88io::shownPath(path).c_str(), d88io::reasonText(reason));
    } else {
        char words[d88::kRecognitionWordsSize];
        d88::describeRecognition(kind, words);
        print(stderr, "d88fs: %s: not a D88 image: %s\n", d88io::shownPath(path).c_str(), words);
    }
    return false;
}

// One image's disks; false when it cannot be read.
bool listImage(const Options& o, const char* path, d88::DiskImage& image) {
    if (!openImage(path, image)) return false;
    if (!o.json) print(stdout, "%s\n", d88io::shownPath(path).c_str());
    std::vector<int> disks = o.disks;
    if (disks.empty())
        for (int i = 0; i < image.diskCount(); ++i) disks.push_back(i);
    bool ok = true;
    // The whole object is gathered and printed in one go at the end, so one image gives one line.
    // An image that cannot be opened has returned above and gives no line.
    std::string json = "{\"image\":" + jsonString(path) + ",\"disks\":[";
    d88io::JsonSeparator comma;
    for (int disk : disks) {
        // A disk that is not there makes the result false but does not stop the others. In JSON it
        // has no object.
        if (disk >= image.diskCount() || !image.selectDisk(disk)) {
            d88io::flushStandardOutput();
            print(stderr, "d88fs: %s: no disk %d (the image has %d)\n", d88io::shownPath(path).c_str(), disk, image.diskCount());
            ok = false;
            continue;
        }
        // The order of these three matters: found's volume reads through the disk it was given,
        // and locals are destroyed in reverse, so the volume goes before the disks beneath it.
        d88::D88Disk current(image);
        LoggedDisk logged(current);
        // The cast gives both arms of the choice a common type; LoggedDisk and D88Disk are not
        // related to each other except through Disk. Without --sectors nothing passes through the
        // log.
        Found found = findFileSystem(o.sectors ? static_cast<d88::Disk&>(logged) : current, o.fs, o.variant);
        if (o.json) {
            std::vector<FileEntry> files;
            if (found.volume != nullptr) files = found.volume->list(o.deleted);
            // A file's sectors are those its reading takes, as get reads it.
            std::vector<std::vector<SectorRead>> sectors(files.size());
            for (std::size_t i = 0; o.sectors && i < files.size(); ++i) {
                if (files[i].kind == FileKind::kDirectory || files[i].state == FileState::kDeleted) continue;
                std::vector<std::uint8_t> bytes;
                std::vector<std::string> faults;
                // Throws away what was noted by the detection and the listing, so that the next
                // call gives this file's reads alone.
                logged.taken();
                // Run for its reads: the bytes and faults are dropped, and the log is what counts.
                found.volume->read(files[i], &bytes, &faults);
                sectors[i] = logged.taken();
            }
            // The folder prefix depends on how many disks are read, not on how many the image has:
            // --disk 2 alone gives no "disk-2/". getImage decides its folders by the same rule,
            // and the two have to stay alike for "path" to be true.
            json += comma.next() + diskJson(disk, found, files, disks.size() > 1 ? "disk-" + std::to_string(disk) + "/" : "",
                                            o.sectors ? &sectors : nullptr);
            continue;
        }
        // Not an error: ok stays as it was, and the line says why nothing was found.
        if (found.family == nullptr) {
            print(stdout, "disk %d: no file system: %s\n", disk, found.detection.why.c_str());
            continue;
        }
        // The family and variant are joined with '-', the form in which --fs list prints them.
        std::string name = found.family->name;
        if (!found.detection.variant.empty()) name += "-" + found.detection.variant;
        print(stdout, "disk %d: %s (%s: %s)\n", disk, name.c_str(),
              found.detection.sure == Sureness::kSure ? "sure" : "likely", found.detection.why.c_str());
        std::vector<FileEntry> files = found.volume->list(o.deleted);
        // A warning may hold a name from the disk: shown as names are.
        for (const std::string& w : found.volume->warnings()) print(stdout, "  ! %s\n", d88io::shownText(w).c_str());
        std::string label = found.volume->label();
        if (!label.empty()) print(stdout, "  label %s\n", shownName(label).c_str());
        for (const FileEntry& f : files) listFile(f);
        long long free = found.volume->freeBytes();
        if (free >= 0) print(stdout, "  free %lld bytes\n", free);
    }
    if (o.json) {
        json += "]}\n";
        d88io::printBytes(stdout, json.data(), json.size());
    }
    if (!saidDisksPast(o, path, image)) ok = false;
    // Asked once after all the disks, since a failed read does not end the loop. What was listed
    // has been printed, and the result turns false.
    if (image.readFailed()) {
        d88io::flushStandardOutput();
        print(stderr, "d88fs: cannot read %s: %s\n", d88io::shownPath(path).c_str(), d88io::reasonText(image.failureReason()));
        ok = false;
    }
    return ok;
}

// What get makes of one disk's files under base; false where a file could
// not be written or was damaged.
bool getDisk(int disk, Volume& volume, const d88::DiskImage& image, const std::string& base, const std::vector<std::string>& names,
             std::vector<bool>* taken) {
    bool ok = true;
    // Reports and marks the result but does not leave: the callers go on with the next file.
    auto fail = [&](const std::string& what, const std::string& words) {
        d88io::flushStandardOutput();
        print(stderr, "d88fs: disk %d: %s: %s\n", disk, what.c_str(), words.c_str());
        ok = false;
    };
    // An empty base or "." is the current folder, which needs no making. Without its folder
    // nothing of this disk can be written, so this failure ends the disk.
    if (!base.empty() && base != "." && !d88io::makeFolder(base.c_str()))
        return fail(d88io::shownPath(base), std::string("cannot create the folder: ") + d88io::reasonText(errno)), false;
    std::vector<FileEntry> files = volume.list(false);
    // What of the file system could not be read: files there may be missing.
    for (const std::string& w : volume.warnings()) fail("!", d88io::shownText(w));
    std::vector<std::string> paths = writtenPaths(files);
    // Holds paths as on the disk, not as written, because it is compared with parent, which is cut
    // from f.path.
    std::vector<std::string> made;  // the folders on the disk made so far
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileEntry& f = files[i];
        std::string shown = shownName(f.path, f.singleByteName);
        std::size_t slash = f.path.rfind('/');
        std::string parent = slash == std::string::npos ? "" : f.path.substr(0, slash);
        // A name asks for its file, or its folder and all in it; the folders
        // on the way to what is asked for are made too.
        auto under = [](const std::string& path, const std::string& folder) {
            // The slash is part of the comparison. "A/B.TXT" is under "A", as its first two
            // characters are "A/", but "AB/C" is not. A path shorter than the folder, or equal to
            // it, compares unequal.
            return path.compare(0, folder.size() + 1, folder + "/") == 0;
        };
        bool asked = names.empty();
        // Runs through all the names without stopping at a match, as each name that fits has to be
        // marked in taken. A name may be given in the form list shows or as the disk's own bytes.
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (names[k] == shown || names[k] == f.path || under(f.path, names[k]) || under(shown, names[k])) {
                asked = true;
                (*taken)[k] = true;
            } else if (f.kind == FileKind::kDirectory && (under(names[k], f.path) || under(names[k], shown))) {
                // A folder on the way does not mark the name as found. For "A/NONE" the folder A
                // is made, but if no file fits, getImage still says that there is no such file.
                asked = true;
            }
        }
        // Where a folder was not made, its contents are passed over without a message each; the
        // folder's own failure has been told already.
        bool parentMade = parent.empty() || std::find(made.begin(), made.end(), parent) != made.end();
        if (!asked || !parentMade) continue;
        std::string out = (base.empty() ? "" : base + "/") + paths[i];
        std::string leaf = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
        std::size_t outSlash = paths[i].rfind('/');
        std::string outName = outSlash == std::string::npos ? paths[i] : paths[i].substr(outSlash + 1);
        // Compares just the last part, so a renamed folder is told of at its own entry and not
        // again for each file in it. The bytes are compared, so a name decoded from Shift_JIS to
        // UTF-8 counts as changed too.
        if (outName != leaf) {
            d88io::flushStandardOutput();
            print(stderr, "d88fs: disk %d: %s: written as %s, a name this system can make\n", disk, shown.c_str(),
                  d88io::shownPath(outName).c_str());
        }
        if (f.kind == FileKind::kDirectory) {
            if (!d88io::makeFolder(out.c_str())) {
                fail(shown, "cannot create the folder " + d88io::shownPath(out) + ": " + d88io::reasonText(errno));
                continue;
            }
            made.push_back(f.path);
            continue;
        }
        // Asked before the file is read, so no disk reads are spent on a destination that is
        // refused. Null means there is no reason against it.
        if (const char* reason = d88io::reasonNotToReplace(out.c_str())) {
            fail(shown, "cannot create " + d88io::shownPath(out) + ": " + reason);
            continue;
        }
        std::vector<std::string> faults;
        // A damaged file does not stop here: the bytes that were got are written, and the faults
        // are reported after that.
        volume.read(f, &bytes, &faults);
        d88io::ReplaceOutcome outcome = d88io::replaceFile(out.c_str(), bytes.data(), static_cast<int>(bytes.size()), &image);
        // Kept apart from the other outcomes, as the trouble here is with the image and not with
        // the destination.
        if (outcome.failedAt == d88io::ReplaceOutcome::kChanged) {
            fail(shown, "not written: the image changed while it was read");
            continue;
        }
        if (outcome.failedAt != d88io::ReplaceOutcome::kDone) {
            fail(shown, std::string(outcome.failedAt == d88io::ReplaceOutcome::kWrite ? "cannot write " : "cannot create ") +
                            d88io::shownPath(out) + ": " + d88io::reasonText(outcome.reason));
            continue;
        }
        print(stdout, "disk %d: %s -> %s\n", disk, shown.c_str(), d88io::shownPath(out).c_str());
        d88io::flushStandardOutput();
        if (!faults.empty()) {
            std::string words = std::to_string(bytes.size()) + " of " + std::to_string(f.size) + " bytes written";
            for (const std::string& fault : faults) words += ", " + fault;
            // The file is there but not as it should be, so the result is false. 1000 bytes got of
            // 1200 reads "broken: 1000 of 1200 bytes written" and then the faults; all 1200 with
            // faults reads "damaged:".
            fail(shown, (bytes.size() < static_cast<std::size_t>(f.size) ? "broken: " : "damaged: ") + words);
        }
    }
    return ok;
}

// 0 when every file asked for was written whole, 1 when the image cannot
// be read, 2 where a file could not be written or was damaged.
int getImage(const Options& o, d88::DiskImage& image) {
    // parse refuses an empty list, so images[0] exists. Status 1 outweighs 2: the places that set
    // 2 do so while status is still 0, and those that set 1 overwrite it.
    const char* path = o.images[0];
    if (!openImage(path, image)) return 1;
    d88io::protectImage(path);
    std::vector<std::string> names(o.images.begin() + 1, o.images.end());
    // One flag a name, shared by all the disks, so a name found on any of them counts as found.
    std::vector<bool> taken(names.size(), false);
    std::vector<int> disks = o.disks;
    if (disks.empty())
        for (int i = 0; i < image.diskCount(); ++i) disks.push_back(i);
    std::string folder = o.folder != nullptr ? o.folder : "";
    int status = 0;
    // With several disks the files go to DIR/disk-N, so DIR has to be there first. With one disk
    // DIR is itself the base, and getDisk makes it.
    if (!folder.empty() && disks.size() > 1 && !d88io::makeFolder(folder.c_str())) {
        d88io::flushStandardOutput();
        print(stderr, "d88fs: %s: cannot create the folder: %s\n", d88io::shownPath(folder).c_str(), d88io::reasonText(errno));
        return 2;
    }
    for (int disk : disks) {
        if (disk >= image.diskCount() || !image.selectDisk(disk)) {
            d88io::flushStandardOutput();
            print(stderr, "d88fs: %s: no disk %d (the image has %d)\n", d88io::shownPath(path).c_str(), disk, image.diskCount());
            status = 1;
            continue;
        }
        d88::D88Disk current(image);
        Found found = findFileSystem(current, o.fs, o.variant);
        if (found.family == nullptr) {
            print(stdout, "disk %d: no file system: %s\n", disk, found.detection.why.c_str());
            continue;
        }
        // With -C out and disks 0 and 2 the bases are out/disk-0 and out/disk-2; without -C they
        // are disk-0 and disk-2. A single disk goes straight into out, or into the current folder
        // when base is empty.
        std::string base = disks.size() > 1 ? (folder.empty() ? "" : folder + "/") + "disk-" + std::to_string(disk) : folder;
        if (!getDisk(disk, *found.volume, image, base, names, &taken) && status == 0) status = 2;
    }
    if (!saidDisksPast(o, path, image)) status = 1;
    // Waits until every disk is done, since a name missing from one disk may be on another.
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (taken[k]) continue;
        d88io::flushStandardOutput();
        print(stderr, "d88fs: %s: no file %s\n", d88io::shownPath(path).c_str(), d88io::escapedText(names[k]).c_str());
        if (status == 0) status = 2;
    }
    if (image.readFailed()) {
        d88io::flushStandardOutput();
        print(stderr, "d88fs: cannot read %s: %s\n", d88io::shownPath(path).c_str(), d88io::reasonText(image.failureReason()));
        status = 1;
    }
    return status;
}

// 0 to go on, else the exit status.
int parse(int argc, char** argv, const char* program, Options* o) {
    // Three kinds of result: 0 to go on, 1 for a wrong command line, and -1 where the answer has
    // been printed and there is nothing more to do. runD88fs turns -1 into status 0 if the output
    // went out well.
    if (argc < 2) {
        print(stderr, "d88fs: no command given: list or get\n");
        usage(stderr, program);
        return 1;
    }
    std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        help(program);
        return -1;
    }
    if (command == "--version") {
        print(stdout, "d88fs %s\n", D88X_VERSION);
        return -1;
    }
    // Taken before the commands are checked, and in just this form: with anything more on the
    // line, "--fs" is refused as an unknown command.
    if (command == "--fs" && argc == 3 && std::strcmp(argv[2], "list") == 0) {
        for (const FileSystem* fs : kFileSystems) {
            print(stdout, "%s\n", fs->name);
            // variants may be null for a family without any; otherwise a null pointer ends the
            // list.
            for (const char* const* v = fs->variants; v != nullptr && *v != nullptr; ++v) print(stdout, "%s-%s\n", fs->name, *v);
        }
        return -1;
    }
    if (command != "list" && command != "get") {
        print(stderr, "d88fs: no command '%s': list or get\n", d88io::escapedText(command).c_str());
        usage(stderr, program);
        return 1;
    }
    o->get = command == "get";
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Checked here once so that the branches below can take argv[++i] without looking. -C
        // belongs to get; with list it falls through to the unknown options. The value is taken as
        // it stands, even if it begins with '-'.
        bool takesValue = arg == "--disk" || arg == "--fs" || (o->get && arg == "-C");
        if (takesValue && i + 1 >= argc) {
            print(stderr, "d88fs: %s needs a value\n", arg.c_str());
            usage(stderr, program);
            return 1;
        }
        if (arg == "--disk") {
            int disk = 0;
            if (!d88io::parseDiskNumber(argv[++i], &disk)) {
                print(stderr, "d88fs: --disk takes a disk's number, 0 to %d\n", d88::kMaxDisks - 1);
                usage(stderr, program);
                return 1;
            }
            o->disks.push_back(disk);
        } else if (arg == "--fs") {
            // A later --fs replaces an earlier one, unlike --disk, which adds up. i has moved on
            // to the value by the time the message uses argv[i].
            o->fs = fileSystemNamed(argv[++i], &o->variant);
            if (o->fs == nullptr) {
                print(stderr, "d88fs: no file system '%s' (d88fs --fs list names them)\n", d88io::escapedText(argv[i]).c_str());
                return 1;
            }
        } else if (arg == "-C" && o->get) {
            o->folder = argv[++i];
        } else if (arg == "--json" && !o->get) {
            o->json = true;
        } else if (arg == "--sectors" && !o->get) {
            o->sectors = true;
        } else if (arg == "--deleted" && !o->get) {
            o->deleted = true;
        } else if (arg == "--") {
            // Everything after "--" is a path or name, even if it begins with '-'. The inner loop
            // uses up the arguments, which ends the outer one too.
            for (++i; i < argc; ++i) o->images.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            print(stderr, "d88fs: unknown option '%s'\n", d88io::escapedText(arg).c_str());
            usage(stderr, program);
            return 1;
        } else {
            o->images.push_back(argv[i]);
        }
    }
    // Tested after all the arguments are read, so --sectors and --json may come in either order.
    if (o->sectors && !o->json) {
        print(stderr, "d88fs: --sectors goes with --json\n");
        usage(stderr, program);
        return 1;
    }
    if (o->images.empty()) {
        print(stderr, "d88fs: no image given\n");
        usage(stderr, program);
        return 1;
    }
    return 0;
}

}  // namespace

int runD88fs(int argc, char** argv) {
    // The failure is kept outside this function, so it is cleared at the start, lest a failed
    // earlier call in the same process count against this one.
    d88io::clearStandardOutputFailure();
    // argv[0] can be missing, null or empty, depending on how the program was started; the usage
    // text needs a name in any case.
    const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88fs";
    Options o;
    int parsed = parse(argc, argv, program, &o);
    if (parsed > 0) return parsed;
    int status = 0;
    if (parsed == 0 && o.get) {
        auto image = std::make_unique<d88::DiskImage>();
        status = getImage(o, *image);
    } else if (parsed == 0) {
        // One image object is opened anew for each path. An image that fails sets the status to 1,
        // and the following ones are still listed.
        auto image = std::make_unique<d88::DiskImage>();
        for (const char* path : o.images)
            if (!listImage(o, path, *image)) status = 1;
    }
    // Reached by --help, --version and --fs list as well, so output that could not be written
    // gives status 1 for them too, and replaces a 2 from get.
    if (!d88io::finishStandardOutput("d88fs")) status = 1;
    return status;
}

}  // namespace d88fs
