// The table of families, and finding a disk's.
#include <d88/file_systems.h>

namespace d88fs {

// Each family's row, in its own file.
extern const FileSystem kFat12, kHuman68k, kN88Basic, kFBasic, kHuBasic, kCpm;

// CP/M last: its directory has no mark of its own, and an empty one reads
// as any formatted disk's.
const FileSystem* const kFileSystems[kFileSystemCount] = {&kHuman68k, &kFat12, &kN88Basic, &kFBasic, &kHuBasic, &kCpm};

// With no default, a compiler that checks switches over enums can point out a kind added later.
// Values not listed fall through to "file".
const char* fileKindWord(FileKind kind) {
    switch (kind) {
        case FileKind::kDirectory: return "directory";
        case FileKind::kAscii: return "ascii";
        case FileKind::kBinary: return "binary";
        case FileKind::kBasic: return "basic";
        case FileKind::kData: return "data";
        case FileKind::kSystem: return "system";
        case FileKind::kFile: break;
    }
    return "file";
}

// Built like fileKindWord(), with "whole" for what is not listed.
const char* fileStateWord(FileState state) {
    switch (state) {
        case FileState::kDamaged: return "damaged";
        case FileState::kBroken: return "broken";
        case FileState::kDeleted: return "deleted";
        case FileState::kWhole: break;
    }
    return "whole";
}

// Takes a family's name or the family, a hyphen and one of its variants. Returns null if neither
// fits, and then leaves variant as it was.
const FileSystem* fileSystemNamed(const std::string& name, std::string* variant) {
    for (const FileSystem* fs : kFileSystems) {
        std::string family = fs->name;
        if (name == family) {
            *variant = "";
            return fs;
        }
        // The hyphen is part of the comparison, so a name that merely begins like a family's is
        // passed over. "fat12-x" fails too, as that row has no variants.
        if (name.compare(0, family.size() + 1, family + "-") != 0 || fs->variants == nullptr) continue;
        for (const char* const* v = fs->variants; *v != nullptr; ++v)
            if (name.substr(family.size() + 1) == *v) {
                *variant = *v;
                return fs;
            }
    }
    return nullptr;
}

// Tries the named family alone, or all of them when named is null. The caller owns the volume
// found; with none, family is null and the detection's reason joins those collected.
Found findFileSystem(d88::Disk& disk, const FileSystem* named, const std::string& variant) {
    Found best;
    std::string whyNot;
    for (const FileSystem* fs : kFileSystems) {
        if (named != nullptr && fs != named) continue;
        Detection d;
        std::unique_ptr<Volume> volume = fs->open(disk, named != nullptr ? variant : "", &d);
        if (volume == nullptr || d.sure == Sureness::kNo) {
            // Reasons marked foreign are left out of a general search, but kept when that family
            // was asked for.
            if (!d.foreign || named != nullptr) whyNot += (whyNot.empty() ? "" : "; ") + std::string(fs->name) + ": " + d.why;
            continue;
        }
        // Strictly greater, so on equal sureness the earlier row in kFileSystems stays.
        if (best.family == nullptr || d.sure > best.detection.sure) {
            best.family = fs;
            best.detection = std::move(d);
            best.volume = std::move(volume);
        }
    }
    if (best.family == nullptr) best.detection.why = whyNot;
    return best;
}

}  // namespace d88fs
