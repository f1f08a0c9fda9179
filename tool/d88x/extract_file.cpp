#include "extract_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "replace_file.h"

namespace d88x {

d88::DiskImage diskImage;
std::uint8_t transferBuffer[kTransferBufferSize];

namespace {

bool failed = false;

// The image being read, which no output file may replace.
bool imageKnown = false;
dev_t imageDevice;
ino_t imageInode;

bool isImage(const struct stat& info) {
    return imageKnown && info.st_dev == imageDevice && info.st_ino == imageInode;
}

// Why no new file may take the name's place, or nullptr when one may: only
// a regular file or a link is replaced, and never the image itself.
const char* reasonNotToReplace(const char* name) {
    struct stat info;
    if (lstat(name, &info) != 0) return errno == ENOENT ? nullptr : std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return "not a regular file";
    struct stat target;
    if (isImage(info) || (S_ISLNK(info.st_mode) && stat(name, &target) == 0 && isImage(target)))
        return "it is the image being read";
    return nullptr;
}

// One line on standard error, after what standard output holds so far.
void reportError(const char* format, const char* name, const char* reason) {
    flushStandardOutput();
    print(stderr, format, name, reason);
    failed = true;
}

}  // namespace

void protectImage(const char* path) {
    struct stat info;
    imageKnown = stat(path, &info) == 0;
    if (!imageKnown) return;
    imageDevice = info.st_dev;
    imageInode = info.st_ino;
}

bool outputFailed() { return failed; }

void clearOutputFailure() { failed = false; }

// A file that lacks data: said on standard error, after what standard
// output holds so far; the run goes on and its status is not changed.
void reportShortfall(const char* name, const char* state, const char* words) {
    flushStandardOutput();
    print(stderr, "d88x: %s: %s: %s\n", name, state, words);
}

bool extractFile(const PlannedFile& file) {
    RunBreak stop{};
    int runBytes = readPlannedFile(diskImage, file, transferBuffer, kTransferBufferSize, noteRunBreakOf, &stop);
    const char* name = file.name;
    char words[kBreakWordsSize];
    if (!isWritten(runBytes)) {
        // A slot that names no sector is empty, not damaged.
        if (!isEmptySlot(file) && stop.broken) {
            describeBreak(words, stop);
            reportShortfall(name, "not written", words);
        }
        return false;
    }

    print(stdout, "cutting ... %s\n", name);
    if (const char* reason = reasonNotToReplace(name)) {
        reportError("d88x: cannot create %s: %s\n", name, reason);
        return false;
    }
    ReplaceOutcome outcome = replaceFile(name, transferBuffer + file.offset, file.length);
    if (outcome.failedAt == ReplaceOutcome::kDone) {
        if (stop.broken) {
            describeZeros(words, file, runBytes, stop);
            reportShortfall(name, "incomplete", words);
        }
        return true;
    }
    reportError(outcome.failedAt == ReplaceOutcome::kWrite ? "d88x: cannot write %s: %s\n" : "d88x: cannot create %s: %s\n",
                name, std::strerror(outcome.reason));
    return false;
}

}  // namespace d88x
