#include "platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace d88io {

bool prepareStandardStreams() {
    // A write past the file size limit fails with EFBIG, to be reported as
    // any other write error, rather than ending the program without a word.
    signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor, which is this one.
        if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) return false;
    }
    return true;
}

bool argumentsInUtf8(int*, char***) { return true; }

std::FILE* openForReading(const char* path) { return std::fopen(path, "rb"); }

bool backslashSeparatesFolders() { return false; }

bool namesIgnoreCase() { return false; }

bool nameIsBarred(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\0') != std::string::npos;
}

// A terminal here takes the same bytes as a file.
const char* textForStream(std::FILE*, const char* utf8, char*, std::size_t) { return utf8; }

int writeFailureReason(int reason) { return reason; }

// A terminal here takes the bytes and shows them by its own character set.
bool isConsole(std::FILE*) { return false; }

void showUtf8OnConsoles() {}

bool isUtf8Console(std::FILE*) { return false; }

bool writeToConsole(std::FILE*, const char*, std::size_t) { return false; }

bool threadsAvailable() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return false;
#else
    return true;
#endif
}

}  // namespace d88io
