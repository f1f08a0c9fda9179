/*
 * Opens a path as a binary read stream only if it is a regular file, and stamps it with size and
 * modification time. Both openRegularFile and stampOf build stamps through fill, so an earlier and
 * a later one compare field by field. After the open, checks use the descriptor, so replacing the
 * path cannot switch files.
 */
#include <d88/image_file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <d88/disk_image.h>

namespace d88 {

namespace {

void fill(const struct stat& info, FileStamp* stamp) {
    stamp->size = static_cast<long long>(info.st_size);
    stamp->modifiedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
    stamp->modifiedNanoseconds = static_cast<long>(info.st_mtim.tv_nsec);
}

}  // namespace

std::FILE* openRegularFile(const char* path, FileStamp* stamp, int* reason) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before its type could be checked.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *reason = errno;
        return nullptr;
    }
    struct stat info;
    // The reason arrives by value, so close cannot overwrite the errno being reported.
    auto refuse = [fd, reason](int why) -> std::FILE* {
        ::close(fd);
        *reason = why;
        return nullptr;
    };
    if (fstat(fd, &info) != 0) return refuse(errno);
    if (S_ISDIR(info.st_mode)) return refuse(EISDIR);
    if (!S_ISREG(info.st_mode)) return refuse(kNotRegularFile);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(errno);
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) return refuse(errno);
    // The stream now owns fd: fclose closes it, and refuse must no longer run.
    fill(info, stamp);
    return stream;
}

bool seekTo(std::FILE* stream, long long position) {
    // A system whose offsets are narrower cannot reach such a position.
    if (position < 0 || position > std::numeric_limits<off_t>::max()) {
        errno = EOVERFLOW;
        return false;
    }
    // With a 32-bit off_t, 2147483648 would not survive this cast, hence the check above.
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool stampOf(std::FILE* stream, FileStamp* stamp) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) return false;
    fill(info, stamp);
    return true;
}

}  // namespace d88
