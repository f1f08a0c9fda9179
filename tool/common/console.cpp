/*
 * Carries text to the standard streams and keeps the reason of the first failed write to standard
 * output. Short formatted text and escaped bytes go through printBytes, which hands them to the
 * console or to the C stream. A failure stays in state shared by these functions until it is
 * cleared; finishing or closing standard output turns it into one message and a false result, so a
 * program should end with one of these to learn of a late failure.
 */
#include "console.h"

#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <string>

#include <d88/disk_image.h>

#include "platform.h"

namespace d88io {

namespace {

void (*beforeText)() = nullptr;
int outputFailure = 0;  // errno of the first failed write to standard output, 0 when none
bool outputFailureReported = false;

// The first reason is kept, as later failures often only follow from it. A reason of 0 becomes
// EIO, because 0 in outputFailure means that nothing failed.
void noteOutputFailure(int reason) {
    reason = writeFailureReason(reason);
    if (outputFailure == 0) outputFailure = reason != 0 ? reason : EIO;
}

// The message comes once, but the result stays false on later calls until the failure is cleared.
bool reportOutputFailure(const char* program) {
    if (outputFailure == 0) return true;
    if (!outputFailureReported)
        std::fprintf(stderr, "%s: write error on standard output: %s\n", program, std::strerror(outputFailure));
    outputFailureReported = true;
    return false;
}

}  // namespace

void callBeforeEachText(void (*hook)()) { beforeText = hook; }

bool parseDiskNumber(const char* value, int* disk) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(value, &end, 10);
    // Three tests catch what strtol lets through: *value an empty text, *end trailing characters
    // as in "1x", errno a number too large for long. *disk is left alone on failure.
    if (*value == '\0' || *end != '\0' || errno != 0 || n < 0 || n >= d88::kMaxDisks) return false;
    *disk = static_cast<int>(n);
    return true;
}

void print(std::FILE* stream, const char* format, ...) {
    // Each text goes out in one piece, so that a console that decodes what
    // it is given (code page 932 on Windows) never gets half a character.
    char text[1024];
    // vsnprintf uses up args, so a second formatting needs its own copy.
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf gives the length the whole text needs: 1023 fits with its ending 0, 1024 would be
    // cut.
    if (length >= 0 && length < static_cast<int>(sizeof text)) {
        va_end(again);
        printBytes(stream, text, static_cast<std::size_t>(length));
        return;
    }
    if (length > 0 && isUtf8Console(stream)) {
        // Only d88info writes to such a console: its longer texts are put together first.
        std::string longer(static_cast<std::size_t>(length), '\0');
        // The extra 1 lets the ending 0 fall on the string's own terminator.
        std::vsnprintf(&longer[0], longer.size() + 1, format, again);
        va_end(again);
        printBytes(stream, longer.data(), longer.size());
        return;
    }
    // This path goes past printBytes, so it has to call the hook itself.
    if (beforeText != nullptr) beforeText();
    int result = std::vfprintf(stream, format, again);
    // Saved at once, since later calls may change errno.
    int reason = errno;
    va_end(again);
    if (stream == stdout && (result < 0 || std::ferror(stdout))) noteOutputFailure(reason);
}

void printBytes(std::FILE* stream, const char* bytes, std::size_t length) {
    if (beforeText != nullptr) beforeText();
    if (isConsole(stream)) {
        // writeToConsole tells only that it failed, not why, so EIO stands in.
        if (!writeToConsole(stream, bytes, length) && stream == stdout) noteOutputFailure(EIO);
        return;
    }
    std::size_t wrote = std::fwrite(bytes, 1, length, stream);
    if (stream == stdout && (wrote < length || std::ferror(stdout))) noteOutputFailure(errno);
}

bool showsPlain(unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\'; }

int escapeByte(unsigned char byte, char (&out)[5]) {
    if (!showsPlain(byte)) return std::snprintf(out, sizeof out, "\\x%02x", byte);
    out[0] = static_cast<char>(byte);
    out[1] = '\0';
    return 1;
}

void printEscaped(std::FILE* stream, const char* bytes, std::size_t length) {
    // Put together in pieces, each written at once.
    char piece[256];
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // A byte takes up to 4 characters, so the piece is written out once 253 of its 256 are
        // used.
        if (used + 4 > sizeof piece) {
            printBytes(stream, piece, used);
            used = 0;
        }
        char shown[5];
        int length = escapeByte(static_cast<unsigned char>(bytes[i]), shown);
        std::memcpy(piece + used, shown, static_cast<std::size_t>(length));
        used += static_cast<std::size_t>(length);
    }
    printBytes(stream, piece, used);
}

void printEscaped(std::FILE* stream, const char* text) { printEscaped(stream, text, std::strlen(text)); }

const char* reasonText(int reason) {
    // kNotRegularFile is the reader's own value, for which strerror has no words.
    return reason == d88::kNotRegularFile ? "not a regular file" : std::strerror(reason);
}

void flushStandardOutput() {
    if (std::fflush(stdout) != 0) noteOutputFailure(errno);
}

bool standardOutputFailed() { return outputFailure != 0; }

void clearStandardOutputFailure() {
    outputFailure = 0;
    outputFailureReported = false;
    // Without this the stream's error flag would make the next write count as failed again.
    std::clearerr(stdout);
}

bool finishStandardOutput(const char* program) {
    flushStandardOutput();
    return reportOutputFailure(program);
}

bool startProgram(const char* program, int* argc, char*** argv) {
    // Cleared so that an errno left from before is not reported as the reason.
    errno = 0;
    const char* step = !prepareStandardStreams()          ? "set up the standard streams"
                       : !argumentsInUtf8(argc, argv) ? "read the command line"
                                                      : nullptr;
    if (step == nullptr) return true;
    int reason = errno != 0 ? errno : EIO;
    print(stderr, "%s: cannot %s: %s\n", program, step, reasonText(reason));
    return false;
}

bool closeStandardOutput(const char* program) {
    // Buffered bytes may fail only now, so the result of fclose counts as a write; nothing may be
    // written to stdout afterwards.
    if (std::fclose(stdout) != 0) noteOutputFailure(errno);
    return reportOutputFailure(program);
}

}  // namespace d88io
