#include <d88/image_file.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include <d88/disk_image.h>

#include "win32_text.h"

namespace d88 {

namespace {

void fill(const BY_HANDLE_FILE_INFORMATION& info, FileStamp* stamp) {
    stamp->size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    // 100 ns units since 1601: seconds and nanoseconds, as elsewhere.
    unsigned long long ticks =
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    stamp->modifiedSeconds = static_cast<long long>(ticks / 10000000u);
    stamp->modifiedNanoseconds = static_cast<long>(ticks % 10000000u) * 100;
}

}  // namespace

std::FILE* openRegularFile(const char* path, FileStamp* stamp, int* reason) {
    wchar_t wide[d88win::kWidePathSize];
    if (!d88win::toWide(path, wide, d88win::kWidePathSize)) {
        *reason = errno;
        return nullptr;
    }
    // Backup semantics opens a directory too, so that it can be told apart;
    // others may go on writing, which changedSinceOpen then sees.
    HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = d88win::errnoOf(GetLastError());
        return nullptr;
    }
    auto refuse = [file, reason](int why) -> std::FILE* {
        CloseHandle(file);
        *reason = why;
        return nullptr;
    };
    // A pipe, a console or a device such as NUL is no image.
    if (GetFileType(file) != FILE_TYPE_DISK) return refuse(kNotRegularFile);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return refuse(d88win::errnoOf(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return refuse(EISDIR);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) return refuse(errno);
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        *reason = errno;
        _close(fd);  // and the handle with it
        return nullptr;
    }
    fill(info, stamp);
    return stream;
}

bool seekTo(std::FILE* stream, long long position) { return _fseeki64(stream, position, SEEK_SET) == 0; }

bool stampOf(std::FILE* stream, FileStamp* stamp) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return false;
    fill(info, stamp);
    return true;
}

}  // namespace d88
