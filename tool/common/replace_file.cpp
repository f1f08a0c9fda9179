#include "replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "file_system.h"
#include "platform.h"

namespace d88io {

namespace {

// A temporary name with a random part is tried afresh when it exists, as
// mkstemp does, a bounded number of times.
constexpr int kNameAttempts = 100;
constexpr int kFolderRoom = 4096;  // for a folder before the name
constexpr int kNameSize = kFolderRoom + 96;

// The temporary file being written, for the interruption handler: the
// name is made first, then marked pending before the file is created, and
// unmarked after its rename. A handler that removes the name when there is
// no such file, or no longer, harms nothing: no one else's file has it,
// for its 64 random bits. So nothing is masked or locked around a file.
char pendingName[kNameSize];
std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the mark");

void removePending() {
    if (pending.load(std::memory_order_acquire)) removeName(pendingName);
}

// 64 random bits for each name: the system's random source seeds a
// generator once a run, so that a file costs no system call for them.
bool randomPart(char (&out)[17]) {
    static std::mt19937_64 generator;
    static bool seeded = false;
    if (!seeded) {
        std::uint64_t seed = 0;
        unsigned char bytes[8];
        if (!randomBytes(bytes, sizeof bytes)) return false;
        for (unsigned char b : bytes) seed = seed << 8 | b;
        generator.seed(seed);
        seeded = true;
    }
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(generator()));
    return true;
}

// Creates a temporary file ".d88x-NAME-RANDOM", marked pending; kNoFile on failure.
FileHandle createTemporary(const char* name) {
    // In the name's own folder, so that the rename stays on its file system.
    const char* base = nameAfterFolders(name);
    int folder = static_cast<int>(base - name);
    if (folder > kFolderRoom) {
        errno = ENAMETOOLONG;
        return kNoFile;
    }
    for (int i = 0; i < kNameAttempts; ++i) {
        char random[17];
        if (!randomPart(random)) return kNoFile;
        std::snprintf(pendingName, sizeof pendingName, "%.*s.d88x-%.32s-%s", folder, name, base, random);
        pending.store(true, std::memory_order_release);
        FileHandle file = createNewFile(pendingName);
        if (file != kNoFile) return file;
        int reason = errno;
        pending.store(false, std::memory_order_release);
        errno = reason;
        if (errno != EEXIST) return kNoFile;
    }
    return kNoFile;
}

// Renames or removes the temporary file, which is then no longer pending.
bool settle(const char* name) {
    bool renamed = name != nullptr && renameOver(pendingName, name);
    int reason = errno;
    if (!renamed) removeName(pendingName);
    pending.store(false, std::memory_order_release);
    errno = reason;
    return renamed;
}

OutputSink outputSink = nullptr;
void* outputContext = nullptr;

// The images being read, which no output file may replace.
FileId images[kProtectedImages];
int imagesKnown = 0;

}  // namespace

const char* nameAfterFolders(const char* path) {
    const char* name = path;
    bool windows = backslashSeparatesFolders();
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || (windows && (*p == '\\' || *p == ':'))) name = p + 1;
    return name;
}

void removeTemporaryOnInterruption() { callOnInterruption(removePending); }

void takeOutputsInstead(OutputSink sink, void* context) {
    outputSink = sink;
    outputContext = context;
}

bool protectImage(const char* path) {
    if (imagesKnown == kProtectedImages) return false;
    if (fileIdOf(path, &images[imagesKnown])) ++imagesKnown;
    return true;
}

namespace {

// One of the images protectImage was given.
bool isImageRead(const FileId& target) {
    for (int i = 0; i < imagesKnown; ++i)
        if (target.device == images[i].device && target.file == images[i].file) return true;
    return false;
}

}  // namespace

const char* reasonNotToReplace(const char* name) {
    if (outputSink != nullptr) return nullptr;
    EntryFacts entry = entryAt(name);
    switch (entry.kind) {
        case Entry::kNothing: break;
        case Entry::kUnknown: return std::strerror(errno);
        case Entry::kDirectory: return std::strerror(EISDIR);
        case Entry::kOther: return "not a regular file";
        case Entry::kFile:
        case Entry::kLink: break;
    }
    // The system's own folders: nothing there is made, replaced or removed.
    if (inSystemFolders(name)) return "it lies under /dev or /proc, where nothing is replaced";
    if (entry.kind == Entry::kNothing) return nullptr;
    FileId target = entry.id;
    if (imagesKnown > 0 && (entry.idKnown || fileIdOf(name, &target)) && isImageRead(target)) return "it is the image being read";
    return nullptr;
}

namespace {

// The source's bytes into the file, written in pieces of size, whatever the
// pieces the source gives: kDone, kRead or kWrite, and the bytes it gave.
ReplaceOutcome copyInto(FileHandle file, ByteSource source, void* context, std::uint8_t* piece, int size) {
    ReplaceOutcome outcome{ReplaceOutcome::kDone, 0, 0};
    for (bool end = false; !end && outcome.failedAt == ReplaceOutcome::kDone;) {
        int used = 0;
        while (used < size) {
            int got = source(context, piece + used, size - used);
            if (got <= 0) {
                end = true;
                if (got < 0) outcome = {ReplaceOutcome::kRead, errno != 0 ? errno : EIO, outcome.bytes};
                break;
            }
            used += got;
        }
        if (outcome.failedAt == ReplaceOutcome::kDone && used > 0 && !writeWhole(file, piece, used))
            outcome = {ReplaceOutcome::kWrite, errno != 0 ? errno : EIO, outcome.bytes};
        outcome.bytes += used;
    }
    return outcome;
}

// Closes the temporary file, then renames it over the name when all was
// written (failedAt kDone), or removes it.
ReplaceOutcome finish(FileHandle file, const char* name, ReplaceOutcome::Step failedAt, int reason, long long bytes,
                      const d88::DiskImage* source) {
    if (!closeFile(file) && failedAt == ReplaceOutcome::kDone) {
        failedAt = ReplaceOutcome::kWrite;
        reason = errno;
    }
    if (failedAt == ReplaceOutcome::kDone && source != nullptr && source->changedWhileRead()) {
        settle(nullptr);
        return {ReplaceOutcome::kChanged, 0};
    }
    if (failedAt != ReplaceOutcome::kDone) {
        settle(nullptr);
        return {failedAt, reason != 0 ? reason : EIO};
    }
    if (!settle(name)) return {ReplaceOutcome::kCreate, errno};
    return {ReplaceOutcome::kDone, 0, bytes};
}

}  // namespace

ReplaceOutcome replaceFileFrom(const char* name, ByteSource source, void* context, const d88::DiskImage* image) {
    if (outputSink != nullptr) {
        std::vector<std::uint8_t> bytes(1 << 16);
        std::size_t used = 0;
        for (;;) {
            if (bytes.size() - used < (1 << 16)) bytes.resize(2 * bytes.size());
            int got = source(context, bytes.data() + used, 1 << 16);
            if (got < 0) return {ReplaceOutcome::kRead, errno != 0 ? errno : EIO};
            if (got == 0) break;
            used += static_cast<std::size_t>(got);
        }
        outputSink(outputContext, name, bytes.data(), used);
        return {ReplaceOutcome::kDone, 0, static_cast<long long>(used)};
    }
    FileHandle file = createTemporary(name);
    if (file == kNoFile) return {ReplaceOutcome::kCreate, errno != 0 ? errno : EEXIST};
    static std::uint8_t piece[1 << 20];
    ReplaceOutcome copied = copyInto(file, source, context, piece, static_cast<int>(sizeof piece));
    return finish(file, name, copied.failedAt, copied.reason, copied.bytes, image);
}

ReplaceOutcome replaceFile(const char* name, const std::uint8_t* bytes, int length, const d88::DiskImage* source) {
    if (outputSink != nullptr) {
        outputSink(outputContext, name, bytes, static_cast<std::size_t>(length));
        return {ReplaceOutcome::kDone, 0, length};
    }
    FileHandle file = createTemporary(name);
    if (file == kNoFile) return {ReplaceOutcome::kCreate, errno != 0 ? errno : EEXIST};
    bool written = writeWhole(file, bytes, length);
    return finish(file, name, written ? ReplaceOutcome::kDone : ReplaceOutcome::kWrite, written ? 0 : errno, length, source);
}

bool isStreamOutput(const char* name) {
    return outputSink == nullptr && (std::strcmp(name, "-") == 0 || outputTargetOf(name) == OutputTarget::kStream);
}

const char* reasonNotToStream(const char* name) {
    FileId target{};
    if (std::strcmp(name, "-") != 0 && fileIdOf(name, &target) && isImageRead(target)) return "it is the image being read";
    return nullptr;
}

ReplaceOutcome writeStreamFrom(const char* name, ByteSource source, void* context) {
    bool standard = std::strcmp(name, "-") == 0;
    if (standard) std::fflush(stdout);
    FileHandle file = standard ? standardOutputFile() : openStream(name);
    if (file == kNoFile) return {ReplaceOutcome::kCreate, errno != 0 ? errno : EIO};
    std::vector<std::uint8_t> piece(1 << 16);
    ReplaceOutcome outcome = copyInto(file, source, context, piece.data(), static_cast<int>(piece.size()));
    if (!standard && !closeFile(file) && outcome.failedAt == ReplaceOutcome::kDone) outcome = {ReplaceOutcome::kWrite, errno};
    return outcome;
}

namespace {

struct Whole {
    const std::uint8_t* bytes;
    int left;
};

int fromWhole(void* context, std::uint8_t* buffer, int size) {
    auto* whole = static_cast<Whole*>(context);
    int n = whole->left < size ? whole->left : size;
    std::memcpy(buffer, whole->bytes, static_cast<std::size_t>(n));
    whole->bytes += n;
    whole->left -= n;
    return n;
}

}  // namespace

ReplaceOutcome writeStream(const char* name, const std::uint8_t* bytes, int length) {
    Whole whole{bytes, length};
    return writeStreamFrom(name, fromWhole, &whole);
}

}  // namespace d88io
