// Every warning d88info gives, each once: its code as the views print it,
// where it is found, whether it is damage to the data (what the disk holds
// is not all there, or not as it was written) rather than an oddity of the
// layout, whether d88conv --repair mends it, and the words for what it
// counts. The inspection, the views and
// the manual page's WARNINGS section (a test holds them alike) read this.
#pragma once

namespace d88rules {

enum class WarningCode {
    kTrailingBytes, kTruncated, kMoreDisks, kSizeZero, kSizeNegative, kBadDump, kUnknownDump, kNotD88,
    kMediaMismatch, kMediaUnknown, kTrackInHeader, kTrackPastEnd, kDirectoryMissing,
    kUnformatted, kTrackCutOff, kTrackOverlap, kCrcError, kFdcError, kDeletedData, kOtherId, kDuplicateId,
    kLengthNotN, kSectorCount,
    kFileIncomplete, kFileNotWritten,
};

// Where a warning may be found: of the image, a disk, a track, a file d88x writes.
enum WarningScope : unsigned { kOfImage = 1, kOfDisk = 2, kOfTrack = 4, kOfFile = 8 };

struct WarningKind {
    WarningCode code;
    const char* name;  // "duplicate_id"
    unsigned scopes;   // WarningScope bits
    bool damage;
    // It says how a file's run breaks, which a file's state words say too.
    bool fileState;
    // d88conv --repair mends it, where the warning says it can (Warning::mended).
    bool repair;
    // For what it counts: "duplicate ID", "duplicate IDs"; nullptr where it
    // counts nothing, or its words are the fault kinds'.
    const char* one;
    const char* many;
};

constexpr int kWarningKindCount = 25;
extern const WarningKind kWarningKinds[kWarningKindCount];
const WarningKind& warningKind(WarningCode code);

}  // namespace d88rules
