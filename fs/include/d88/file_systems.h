// The disks' own file systems, read through the disk (d88/disk.h) by
// sector ID, never by a file's offsets, so that a disk from any form
// serves: a table of families, one file each, each able to say whether a
// disk is one of its own (how sure, and why), list its files and read one.
//
// Every walk is bounded: a crafted disk is slow to read, never slow to
// list, and what is listed is in proportion to the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <d88/disk.h>

namespace d88fs {

// How sure a family is that a disk is its own.
enum class Sureness { kNo, kLikely, kSure };

struct Detection {
    Sureness sure = Sureness::kNo;
    std::string variant;  // the machine or medium ("pc8801"), "" where the family has none
    std::string why;      // "parameter block: 1232 sectors of 1024 bytes, ..."
    // Plainly of another kind (another machine's boot sector): why is said
    // only where the family was named.
    bool foreign = false;
};

enum class FileKind { kDirectory, kAscii, kBinary, kBasic, kData, kSystem, kFile };
enum class FileState { kWhole, kDamaged, kBroken, kDeleted };

// The words of a kind and a state, as the program and JSON give them.
const char* fileKindWord(FileKind kind);
const char* fileStateWord(FileState state);

// A file's attributes, as words the family gives ("read-only", "hidden").
struct FileEntry {
    std::string path;  // the name as the disk has it, folders joined with '/' (its bytes, Shift_JIS)
    long long size = 0;  // the bytes a reader of it gets
    FileKind kind = FileKind::kFile;
    std::vector<std::string> attributes;
    std::string date;  // "YYYY-MM-DD hh:mm:ss", "" where the system keeps none
    long long load = -1, exec = -1;  // addresses, -1 where the system keeps none
    FileState state = FileState::kWhole;
    std::vector<std::string> faults;  // d88info's words: "data CRC error at C 01 H 00 R 03", "chain loops"
    // Where the family finds its data: its first allocation unit, and
    // what else it needs (a CP/M user area, an entry's index).
    long long first = -1;
    int extra = 0;
    // The name's bytes are each a character of the machine's one-byte
    // set (ASCII, JIS X 0201 katakana, its own graphics), not Shift_JIS.
    bool singleByteName = false;
};

// One disk's file system as its family reads it.
class Volume {
public:
    virtual ~Volume() = default;
    // The files, folders before what they hold; deleted entries too when
    // asked (state kDeleted, never read).
    virtual std::vector<FileEntry> list(bool deleted) = 0;
    // The file's bytes as far as they can be read into out (its size, or
    // less where its chain breaks); faults noted in the entry's words.
    virtual void read(const FileEntry& file, std::vector<std::uint8_t>* out, std::vector<std::string>* faults) = 0;
    // After list: the label the disk carries, "" where none; free bytes,
    // -1 where unknown.
    virtual std::string label() { return ""; }
    virtual long long freeBytes() { return -1; }
    // After list: what of the file system itself could not be read whole
    // ("folder SUB: C 00 H 01 R 03 missing: its entries there are not
    // listed"), a line each.
    virtual std::vector<std::string> warnings() { return {}; }
};

struct FileSystem {
    const char* name;  // "fat12", as --fs names it
    const char* const* variants;  // nullptr-ended; nullptr where the family has none
    // The disk's volume when it is this family's (variant "" to find it
    // from the disk), else nullptr; detection says how sure and why.
    std::unique_ptr<Volume> (*open)(d88::Disk& disk, const std::string& variant, Detection* detection);
};

// The families, a row each, in the order a disk is tried.
constexpr int kFileSystemCount = 6;
extern const FileSystem* const kFileSystems[kFileSystemCount];

// A family by name ("fat12", "cpm-x1": the family and a variant); nullptr
// when there is none.
const FileSystem* fileSystemNamed(const std::string& name, std::string* variant);

// The disk's file system: the family that is surest of it (the first in
// the table among equals), or, with one named, that family alone. Gives
// nullptr with why none was found.
struct Found {
    const FileSystem* family = nullptr;
    Detection detection;
    std::unique_ptr<Volume> volume;
};
Found findFileSystem(d88::Disk& disk, const FileSystem* named, const std::string& variant);

}  // namespace d88fs
