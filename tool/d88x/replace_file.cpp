#include "replace_file.h"

#include <cerrno>
#include <cstdio>

#include "file_system.h"

namespace d88x {

namespace {

// A temporary name with a random part is tried afresh when it exists, as
// mkstemp does, a bounded number of times.
constexpr int kNameAttempts = 100;
constexpr int kNameSize = 96;

// The temporary file being written, for the interruption handler: its
// name is made before the file is, and it counts only while the file exists.
char pendingName[kNameSize];
volatile bool pending = false;

void removePending() {
    if (pending) removeName(pendingName);
}

// 16 hex digits from the system's random source; false when it has none.
bool randomPart(char (&out)[17]) {
    unsigned char bytes[8];
    if (!randomBytes(bytes, sizeof bytes)) return false;
    for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
    return true;
}

// Creates a temporary file ".d88x-NAME-RANDOM", marked pending; kNoFile on failure.
FileHandle createTemporary(const char* name) {
    for (int i = 0; i < kNameAttempts; ++i) {
        char random[17];
        if (!randomPart(random)) return kNoFile;
        std::snprintf(pendingName, sizeof pendingName, ".d88x-%.32s-%s", name, random);
        holdInterruptions(true);
        FileHandle file = createNewFile(pendingName);
        int reason = errno;
        if (file != kNoFile) pending = true;
        holdInterruptions(false);
        errno = reason;
        if (file != kNoFile || errno != EEXIST) return file;
    }
    return kNoFile;
}

// Renames or removes the temporary file, which is then no longer pending.
bool settle(const char* name) {
    holdInterruptions(true);
    bool renamed = name != nullptr && renameOver(pendingName, name);
    int reason = errno;
    if (!renamed) removeName(pendingName);
    pending = false;
    holdInterruptions(false);
    errno = reason;
    return renamed;
}

}  // namespace

void removeTemporaryOnInterruption() { callOnInterruption(removePending); }

ReplaceOutcome replaceFile(const char* name, const std::uint8_t* bytes, int length) {
    FileHandle file = createTemporary(name);
    if (file == kNoFile) return {ReplaceOutcome::kCreate, errno != 0 ? errno : EEXIST};
    bool written = writeWhole(file, bytes, length);
    int reason = errno;
    if (!closeFile(file) && written) {
        written = false;
        reason = errno;
    }
    if (!written) {
        settle(nullptr);
        return {ReplaceOutcome::kWrite, reason};
    }
    if (!settle(name)) return {ReplaceOutcome::kCreate, errno};
    return {ReplaceOutcome::kDone, 0};
}

}  // namespace d88x
