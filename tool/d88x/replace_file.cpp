#include "replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace d88x {

namespace {

// A temporary name with a random part is tried afresh when it exists, as
// mkstemp does, a bounded number of times.
constexpr int kNameAttempts = 100;
constexpr int kNameSize = 96;

// The temporary file being written, for the signal handler: its name is
// made before the file is, and it counts only while the file exists.
char pendingName[kNameSize];
volatile sig_atomic_t pending = 0;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the temporary file, then ends the process by the same signal.
extern "C" void removePendingAndDie(int signal) {
    if (pending) unlink(pendingName);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

// The signals that remove the temporary file, blocked or let through: the
// file and the mark that it exists come and go together.
void holdCleanupSignals(bool hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// 16 hex digits from the system's random source; false when it has none.
bool randomPart(char (&out)[17]) {
    unsigned char bytes[8];
    if (getentropy(bytes, sizeof bytes) != 0) return false;
    for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
    return true;
}

// Creates a temporary file ".d88x-NAME-RANDOM", marked pending; -1 on failure.
int createTemporary(const char* name) {
    for (int i = 0; i < kNameAttempts; ++i) {
        char random[17];
        if (!randomPart(random)) return -1;
        std::snprintf(pendingName, sizeof pendingName, ".d88x-%.32s-%s", name, random);
        holdCleanupSignals(true);
        int fd = open(pendingName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        int reason = errno;
        if (fd >= 0) pending = 1;
        holdCleanupSignals(false);
        errno = reason;
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Renames or removes the temporary file, which is then no longer pending.
bool settle(const char* name) {
    holdCleanupSignals(true);
    bool renamed = name != nullptr && std::rename(pendingName, name) == 0;
    int reason = errno;
    if (!renamed) unlink(pendingName);
    pending = 0;
    holdCleanupSignals(false);
    errno = reason;
    return renamed;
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

void removeTemporaryOnSignals() {
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
    for (int s : kCleanupSignals) {
        // A signal the caller's parent set to be ignored stays ignored.
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

ReplaceOutcome replaceFile(const char* name, const std::uint8_t* bytes, int length) {
    int fd = createTemporary(name);
    if (fd < 0) return {ReplaceOutcome::kCreate, errno != 0 ? errno : EEXIST};
    bool written = writeAll(fd, bytes, length);
    int reason = errno;
    if (close(fd) != 0 && written) {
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
