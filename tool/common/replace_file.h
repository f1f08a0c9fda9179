// Replacing a file in the current directory without ever losing the one
// that was there.
#pragma once

#include <d88/disk_image.h>

#include <cstddef>
#include <cstdint>

namespace d88io {

// What replaceFile did: done, or the step that failed and the system's reason.
// kChanged: the image the bytes came from changed since it was opened,
// so the file, which may mix two of its versions, is removed, not renamed.
struct ReplaceOutcome {
    enum Step { kDone, kCreate, kWrite, kRead, kChanged } failedAt;
    int reason;  // errno of the failure, 0 when done
    long long bytes = 0;  // the file's, when done
};

// Writes the bytes to a new file under a temporary name in the name's own
// folder, the current one for a bare name (".d88x-NAME-" and a random part, created exclusively so that
// it opens nothing that exists, tried afresh when the name is taken), and
// renames it over the name only once it is written and closed. So a link
// in the way is replaced, never followed, and whatever held the name stays
// exactly as it was when anything fails; no temporary file is left. The
// new file's permissions are those of any new file (0666 less the umask).
// With source, the image the bytes come from, checked just before the rename.
ReplaceOutcome replaceFile(const char* name, const std::uint8_t* bytes, int length, const d88::DiskImage* source = nullptr);

// The same, with the bytes from source in pieces: it fills up to size
// bytes at buffer and gives how many, 0 at the end, or -1 with errno, and
// then nothing replaces the name (kRead).
using ByteSource = int (*)(void* context, std::uint8_t* buffer, int size);
ReplaceOutcome replaceFileFrom(const char* name, ByteSource source, void* context, const d88::DiskImage* image = nullptr);

// An output name a user gave that is written into as a stream, not
// replaced: "-" (standard output), or one leading to a character device,
// FIFO or socket, or lying under /dev or /proc (see outputTargetOf).
bool isStreamOutput(const char* name);
// Writes into that stream what the source gives, as it comes: no temporary
// name and no rename (failedAt kCreate where it cannot be opened, kWrite,
// kRead as replaceFileFrom).
ReplaceOutcome writeStreamFrom(const char* name, ByteSource source, void* context);
// Why not to write into that stream, nullptr where nothing stands in the
// way: "it is the image being read" (through links, /dev/stdout too).
const char* reasonNotToStream(const char* name);
ReplaceOutcome writeStream(const char* name, const std::uint8_t* bytes, int length);

// Where a caller that wants no files (a fuzz target) takes what would be
// written: each name and its bytes in place of a file, from any thread
// that writes one; nullptr for files again. The name is then never in the
// way (reasonNotToReplace gives nullptr).
using OutputSink = void (*)(void* context, const char* name, const std::uint8_t* bytes, std::size_t length);
void takeOutputsInstead(OutputSink sink, void* context);

// The image file at path (found through links), so that no output file
// replaces it: reasonNotToReplace says so. Up to kProtectedImages of them
// are held, each call adding one; false where no more are.
constexpr int kProtectedImages = 256;
bool protectImage(const char* path);
// Why no new file may take the name's place, or nullptr when one may: only
// a regular file or a link is replaced, and never the image protected (by
// that name, a link or a hard link).
const char* reasonNotToReplace(const char* name);

// Where the file's own name starts in the path, after its folders (and on
// Windows a drive): the path itself for a bare name.
const char* nameAfterFolders(const char* path);

// Makes an interruption (a signal whose default ends the process; on Windows Ctrl+C,
// Ctrl+Break, a closed console) remove the temporary file being written
// before it ends the process as it would have; one already ignored stays
// ignored. A file size limit becomes a write failure like any other.
void removeTemporaryOnInterruption();

}  // namespace d88io
