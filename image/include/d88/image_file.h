// The one place the reader meets its platform: opening an image file only
// when it is a regular file, moving in it by 64-bit positions, and telling
// whether it changed since. The path is UTF-8 on Windows (opened through
// the wide API), bytes as they are elsewhere.
#pragma once

#include <cstdio>

namespace d88 {

// What a file was when it was looked at: its size and modification time.
struct FileStamp {
    long long size;
    long long modifiedSeconds;
    long modifiedNanoseconds;
};

// Opens the file for binary reading without waiting on it (a FIFO with no
// writer, a device), and keeps it open only when it is a regular file;
// then the stream blocks as any other. On failure gives nullptr and the
// reason: an errno value, or kNotRegularFile.
std::FILE* openRegularFile(const char* path, FileStamp* stamp, int* reason);
// The stream's file as it is now; false when it cannot be looked at.
bool stampOf(std::FILE* stream, FileStamp* stamp);
// fseek to a position from the start, beyond what a long reaches.
bool seekTo(std::FILE* stream, long long position);

}  // namespace d88
