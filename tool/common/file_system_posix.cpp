/*
 * Does the output file work with POSIX calls, where failures leave their reason in errno for the
 * caller. A name is first judged by what it leads to: devices, FIFOs, sockets and names in system
 * folders are opened and written into, while other names are meant to be replaced by renaming a
 * new file over them. Interruption handling stands apart: a registered cleanup runs inside a
 * signal handler, so it may do only what is allowed there.
 */
#include "file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace d88io {

namespace {

// Every catchable signal whose default action ends the process, but
// SIGXFSZ: a file-size limit is a failed write, said as such.
const int kInterruptions[] = {SIGINT,   SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU,   SIGVTALRM, SIGPROF};
void (*interruptionCleanup)() = nullptr;

// Puts the default action back and raises the same signal again, so that the parent sees the
// process ended by it. The signal is blocked while its handler runs, so the raised one takes
// effect when the handler returns.
extern "C" void cleanUpAndDie(int signal) {
    if (interruptionCleanup != nullptr) interruptionCleanup();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

}  // namespace

// getentropy gives at most 256 bytes a call and fails for a larger count.
bool randomBytes(unsigned char* bytes, int count) { return getentropy(bytes, static_cast<std::size_t>(count)) == 0; }

FileHandle createNewFile(const char* name) {
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool writeWhole(FileHandle file, const std::uint8_t* bytes, int length) {
    for (int done = 0; done < length;) {
        // write may take fewer bytes than asked, so each round goes on from done; a signal that
        // came before any byte was written just repeats the round.
        ssize_t wrote = write(static_cast<int>(file), bytes + done, static_cast<std::size_t>(length - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller to report.
            if (wrote == 0) errno = EIO;
            return false;
        }
        done += static_cast<int>(wrote);
    }
    return true;
}

bool closeFile(FileHandle file) { return close(static_cast<int>(file)) == 0; }

bool renameOver(const char* from, const char* to) { return std::rename(from, to) == 0; }

void removeName(const char* name) { unlink(name); }

EntryFacts entryAt(const char* name) {
    struct stat info;
    // lstat looks at a link itself rather than at its target. Any error but ENOENT, such as
    // EACCES, gives kUnknown with errno kept.
    if (lstat(name, &info) != 0) return {errno == ENOENT ? Entry::kNothing : Entry::kUnknown, false, {}};
    if (S_ISDIR(info.st_mode)) return {Entry::kDirectory, false, {}};
    if (S_ISLNK(info.st_mode)) return {Entry::kLink, false, {}};
    if (!S_ISREG(info.st_mode)) return {Entry::kOther, false, {}};
    return {Entry::kFile, true, {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)}};
}

namespace {

// /dev and /proc hold the system's devices and links, which no output
// replaces; /dev/shm is a folder for files like any other.
bool underSystemFolders(const char* path) {
    // Has to come before the /dev test, which would match too. The slash in the prefix keeps a
    // name such as /dev/shmem out of the exception.
    if (std::strcmp(path, "/dev/shm") == 0 || std::strncmp(path, "/dev/shm/", 9) == 0) return false;
    return std::strncmp(path, "/dev/", 5) == 0 || std::strcmp(path, "/dev") == 0 || std::strncmp(path, "/proc/", 6) == 0 ||
           std::strcmp(path, "/proc") == 0;
}

}  // namespace

bool inSystemFolders(const char* name) {
    if (underSystemFolders(name)) return true;
    // Cuts off the last part of the name: "out.bin" gives ".", "/out.bin" gives "/" and
    // "/dev/fd/1" gives "/dev/fd".
    const char* slash = std::strrchr(name, '/');
    char folder[PATH_MAX];
    if (slash == nullptr || slash == name) {
        std::strcpy(folder, slash == nullptr ? "." : "/");
    } else {
        auto length = static_cast<std::size_t>(slash - name);
        if (length >= sizeof folder) return false;
        std::memcpy(folder, name, length);
        folder[length] = '\0';
    }
    // The answer for the folder asked about last: a run's many files in one
    // folder cost one look.
    static std::mutex guard;
    static char last[PATH_MAX];
    static bool known = false, lastAnswer = false;
    // The remembered folder and its answer belong together, so one lock covers both the look and
    // the update.
    std::lock_guard<std::mutex> lock(guard);
    if (known && std::strcmp(last, folder) == 0) return lastAnswer;
    char real[PATH_MAX];
    // realpath resolves links, so a folder that is a link into /dev is recognised. A folder that
    // cannot be resolved counts as outside.
    lastAnswer = realpath(folder, real) != nullptr && underSystemFolders(real);
    std::strcpy(last, folder);
    known = true;
    return lastAnswer;
}

OutputTarget outputTargetOf(const char* name) {
    struct stat info;
    // stat follows links, so a link to a FIFO is a stream too. A name nothing holds yet is judged
    // by its folder alone.
    if (stat(name, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        return OutputTarget::kStream;
    return inSystemFolders(name) ? OutputTarget::kStream : OutputTarget::kReplace;
}

FileHandle openStream(const char* name) {
    int file = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    // open gives ENXIO for a socket's name.
    if (file < 0 && errno == ENXIO) {
        // A socket is not opened but connected to.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The name and its ending 0 must fit in sun_path; otherwise errno is still the ENXIO from
        // open.
        if (std::strlen(name) >= sizeof address.sun_path) return kNoFile;
        std::strcpy(address.sun_path, name);
        file = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (file >= 0 && connect(file, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // close may change errno, so the reason for the failed connect is put back after it.
            int reason = errno;
            close(file);
            errno = reason;
            return kNoFile;
        }
        return file < 0 ? kNoFile : file;
    }
    if (file < 0) return kNoFile;
    struct stat info;
    // A name like /dev/stdout can lead to a regular file, whose old bytes would otherwise remain
    // after a shorter output.
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(file, 0) != 0) {
        int reason = errno;
        close(file);
        errno = reason;
        return kNoFile;
    }
    return file;
}

FileHandle standardOutputFile() { return STDOUT_FILENO; }

bool makeFolder(const char* name) {
    if (mkdir(name, 0777) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat info;
    // lstat refuses a link even when it leads to a folder. It may also change errno, hence EEXIST
    // is set again below.
    if (lstat(name, &info) == 0 && S_ISDIR(info.st_mode)) return true;
    errno = EEXIST;
    return false;
}

bool fileIdOf(const char* path, FileId* id) {
    struct stat info;
    if (stat(path, &info) != 0) return false;
    *id = FileId{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
    return true;
}

void callOnInterruption(void (*cleanup)()) {
    // Set before the handlers are installed, as a signal may arrive right after.
    interruptionCleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = cleanUpAndDie;
    sigemptyset(&action.sa_mask);
    // Blocks the other listed signals while the handler runs, so that none of them interrupts the
    // cleanup.
    for (int s : kInterruptions) sigaddset(&action.sa_mask, s);
    for (int s : kInterruptions) {
        struct sigaction old {};
        // A signal ignored at start, such as SIGHUP under nohup, keeps being ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

}  // namespace d88io
