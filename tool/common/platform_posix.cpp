#include "platform.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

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

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void showUtf8OnConsoles() {}

bool isUtf8Console(std::FILE*) { return false; }

bool writeToConsole(std::FILE*, const char*, std::size_t) { return false; }

int processorsForThreads() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;
#else
    // Asked once a run.
    static const int count = [] {
#if defined(__linux__)
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
        unsigned cores = std::thread::hardware_concurrency();
        return cores == 0 ? 1 : static_cast<int>(cores);
    }();
    return count;
#endif
}

}  // namespace d88io
