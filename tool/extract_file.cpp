#include "extract_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace d88x {

d88::DiskImage diskImage;
std::uint8_t transferBuffer[kTransferBufferSize];

namespace {

bool failed = false;

// Removes a partly written output file, but never what was in the way:
// a directory, a device or a link to elsewhere.
void removePartialFile(const char* name) {
    struct stat info;
    if (lstat(name, &info) == 0 && S_ISREG(info.st_mode)) std::remove(name);
}

// One line on standard error, after what standard output holds so far.
void reportError(const char* format, const char* name, const char* reason) {
    std::fflush(stdout);
    std::fprintf(stderr, format, name, reason);
}

}  // namespace

bool outputFailed() { return failed; }

void clearOutputFailure() { failed = false; }

bool extractFile(const char* name, int track, int c, int h, int r, int n, int offset, int length) {
    if (offset < 0 || length < 0 || static_cast<long long>(offset) + length > kTransferBufferSize) return false;
    // Bytes this run does not reach must not be those of an earlier read.
    std::memset(transferBuffer, 0, static_cast<std::size_t>(offset + length));
    if (diskImage.readSectors(track, c, h, r, n, transferBuffer, offset + length) == 0) return false;

    std::printf("cutting ... %s\n", name);
    std::FILE* out = std::fopen(name, "wb");
    if (out == nullptr) {
        reportError("d88x: cannot create %s: %s\n", name, std::strerror(errno));
        failed = true;
        return false;
    }
    // One write for the whole file; a stdio buffer would only add copies and calls.
    std::setvbuf(out, nullptr, _IONBF, 0);
    bool written = std::fwrite(transferBuffer + offset, 1, static_cast<std::size_t>(length), out) ==
                   static_cast<std::size_t>(length);
    int writeError = errno;
    bool closed = std::fclose(out) == 0;
    if (written && closed) return true;
    reportError("d88x: cannot write %s: %s\n", name, std::strerror(written ? errno : writeError));
    removePartialFile(name);
    failed = true;
    return false;
}

}  // namespace d88x
