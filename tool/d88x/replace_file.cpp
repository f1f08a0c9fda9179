#include "replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace d88x {

namespace {

// Temporary names are tried in turn: ".d88x-NAME-PID-K".
constexpr int kNameAttempts = 100;
int nextAttempt = 0;

// Creates a temporary file, writing its name into temp; -1 on failure.
int createTemporary(const char* name, char (&temp)[96]) {
    for (int i = 0; i < kNameAttempts; ++i) {
        // The process ID keeps two runs in one directory apart; the count, the files of one run.
        static const long pid = static_cast<long>(getpid());
        std::snprintf(temp, sizeof temp, ".d88x-%.32s-%ld-%d", name, pid, nextAttempt++);
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool writeAll(int fd, const std::uint8_t* bytes, int length) {
    for (int done = 0; done < length;) {
        ssize_t wrote = write(fd, bytes + done, static_cast<std::size_t>(length - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return false;
        }
        done += static_cast<int>(wrote);
    }
    return true;
}

}  // namespace

ReplaceOutcome replaceFile(const char* name, const std::uint8_t* bytes, int length) {
    char temp[96];
    int fd = createTemporary(name, temp);
    if (fd < 0) return {ReplaceOutcome::kCreate, errno};
    bool written = writeAll(fd, bytes, length);
    int reason = errno;
    if (close(fd) != 0 && written) {
        written = false;
        reason = errno;
    }
    ReplaceOutcome outcome{ReplaceOutcome::kDone, 0};
    if (!written) outcome = {ReplaceOutcome::kWrite, reason};
    else if (std::rename(temp, name) != 0) outcome = {ReplaceOutcome::kCreate, errno};
    if (outcome.failedAt != ReplaceOutcome::kDone) unlink(temp);
    return outcome;
}

}  // namespace d88x
