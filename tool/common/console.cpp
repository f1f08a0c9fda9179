#include "console.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include <d88/disk_image.h>

#include "platform.h"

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

void print(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (isUtf8Console(stream)) {
        // Only d88info writes to such a console: its text is put together first.
        va_list again;
        va_copy(again, args);
        int length = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
        va_end(args);
        printBytes(stream, text.data(), text.size());
        return;
    }
    int result = std::vfprintf(stream, format, args);
    int reason = errno;
    va_end(args);
    if (stream == stdout && (result < 0 || std::ferror(stdout))) noteOutputFailure(reason);
}

void printBytes(std::FILE* stream, const char* bytes, std::size_t length) {
    if (isUtf8Console(stream)) {
        if (!writeToConsole(stream, bytes, length) && stream == stdout) noteOutputFailure(EIO);
        return;
    }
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
