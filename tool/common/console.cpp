#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <d88/disk_image.h>

namespace d88x {

namespace {

int outputFailure = 0;  // errno of the first failed write to standard output, 0 when none
bool outputFailureReported = false;

void noteOutputFailure(int reason) {
    if (outputFailure == 0) outputFailure = reason != 0 ? reason : EIO;
}

bool reportOutputFailure(const char* program) {
    if (outputFailure == 0) return true;
    if (!outputFailureReported)
        std::fprintf(stderr, "%s: write error on standard output: %s\n", program, std::strerror(outputFailure));
    outputFailureReported = true;
    return false;
}

}  // namespace

bool openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor, which is this one.
        if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) return false;
    }
    return true;
}

void print(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = std::vfprintf(stream, format, args);
    int reason = errno;
    va_end(args);
    if (stream == stdout && (result < 0 || std::ferror(stdout))) noteOutputFailure(reason);
}

void printBytes(std::FILE* stream, const char* bytes, std::size_t length) {
    std::size_t wrote = std::fwrite(bytes, 1, length, stream);
    if (stream == stdout && (wrote < length || std::ferror(stdout))) noteOutputFailure(errno);
}

bool showsPlain(unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\'; }

void printEscaped(std::FILE* stream, const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (showsPlain(byte)) print(stream, "%c", byte);
        else print(stream, "\\x%02x", byte);
    }
}

void printEscaped(std::FILE* stream, const char* text) { printEscaped(stream, text, std::strlen(text)); }

const char* reasonText(int reason) {
    return reason == d88::kNotRegularFile ? "not a regular file" : std::strerror(reason);
}

void flushStandardOutput() {
    if (std::fflush(stdout) != 0) noteOutputFailure(errno);
}

bool standardOutputFailed() { return outputFailure != 0; }

void clearStandardOutputFailure() {
    outputFailure = 0;
    outputFailureReported = false;
    std::clearerr(stdout);
}

bool finishStandardOutput(const char* program) {
    flushStandardOutput();
    return reportOutputFailure(program);
}

bool closeStandardOutput(const char* program) {
    if (std::fclose(stdout) != 0) noteOutputFailure(errno);
    return reportOutputFailure(program);
}

}  // namespace d88x
