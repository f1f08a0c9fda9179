/*
 * Does the output file work with Win32 calls. Names come in as UTF-8 and are widened into a fixed
 * array before a call, and system errors are mostly turned into errno values, so that callers can
 * report them as they do on POSIX. File handles travel as integers and are cast back for use. No
 * name is treated as a stream to write into here, so output names take the replacing path. The
 * interruption cleanup runs on another thread, beside the program's own work.
 */
#include "file_system.h"

#include "win32_text.h"

#include <bcrypt.h>

#include <cerrno>

namespace d88io {

namespace {

void (*interruptionCleanup)() = nullptr;

// Runs in a thread of its own; the process ends once it returns.
BOOL WINAPI onConsoleEvent(DWORD) {
    if (interruptionCleanup != nullptr) interruptionCleanup();
    // Not handled: the system's own handler ends the process as always.
    return FALSE;
}

// The array's size is not passed, so wide must have room for kWidePathSize characters.
bool widen(const char* name, wchar_t* wide) { return d88win::toWide(name, wide, d88win::kWidePathSize); }

// Its constant false lets a caller write "call || failWith(GetLastError())", where the error is
// looked up only after the call failed.
bool failWith(DWORD error) {
    errno = d88win::errnoOf(error);
    return false;
}

}  // namespace

bool randomBytes(unsigned char* bytes, int count) {
    // The null algorithm handle goes with BCRYPT_USE_SYSTEM_PREFERRED_RNG, which requires it.
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

FileHandle createNewFile(const char* name) {
    wchar_t wide[d88win::kWidePathSize];
    if (!widen(name, wide)) return kNoFile;
    // Others may delete it while it is open: the handler removes it so.
    HANDLE file = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails where the name is already held, so an existing file is never opened or
    // emptied.
    if (file == INVALID_HANDLE_VALUE) {
        failWith(GetLastError());
        return kNoFile;
    }
    return reinterpret_cast<FileHandle>(file);
}

bool writeWhole(FileHandle file, const std::uint8_t* bytes, int length) {
    for (int done = 0; done < length;) {
        DWORD wrote = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes + done, static_cast<DWORD>(length - done), &wrote, nullptr))
            return failWith(GetLastError());
        // A success that wrote nothing would keep this loop going forever, so it is made a
        // failure.
        if (wrote == 0) return failWith(ERROR_WRITE_FAULT);
        done += static_cast<int>(wrote);
    }
    return true;
}

bool closeFile(FileHandle file) { return CloseHandle(reinterpret_cast<HANDLE>(file)) || failWith(GetLastError()); }

bool renameOver(const char* from, const char* to) {
    wchar_t wideFrom[d88win::kWidePathSize], wideTo[d88win::kWidePathSize];
    if (!widen(from, wideFrom) || !widen(to, wideTo)) return false;
    // Without MOVEFILE_REPLACE_EXISTING the move would fail where the new name is already held.
    return MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING) || failWith(GetLastError());
}

void removeName(const char* name) {
    wchar_t wide[d88win::kWidePathSize];
    if (widen(name, wide)) DeleteFileW(wide);
}

// The attributes say which kind; which file takes an open, left to fileIdOf.
EntryFacts entryAt(const char* name) {
    wchar_t wide[d88win::kWidePathSize];
    if (!widen(name, wide)) return {Entry::kUnknown, false, {}};
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        // Either the last part of the path or a folder before it is missing; both mean that
        // nothing holds the name. Other errors leave the question open and set errno.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {Entry::kNothing, false, {}};
        failWith(error);
        return {Entry::kUnknown, false, {}};
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {Entry::kDirectory, false, {}};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {Entry::kLink, false, {}};
    // A device name (NUL, CON) has no attributes of a file on disk.
    if (attributes & FILE_ATTRIBUTE_DEVICE) return {Entry::kOther, false, {}};
    // idKnown stays false, so the caller has to ask fileIdOf which file it is.
    return {Entry::kFile, false, {}};
}

// Windows has no /dev: a device is named as such (NUL, \\.\...), and a
// name that is no regular file is refused as before.
OutputTarget outputTargetOf(const char*) { return OutputTarget::kReplace; }

bool inSystemFolders(const char*) { return false; }

FileHandle openStream(const char* name) {
    wchar_t wide[d88win::kWidePathSize];
    if (!widen(name, wide)) return kNoFile;
    // OPEN_EXISTING makes no new file: a name nothing holds is a failure.
    HANDLE file = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failWith(GetLastError());
        return kNoFile;
    }
    return reinterpret_cast<FileHandle>(file);
}

FileHandle standardOutputFile() { return reinterpret_cast<FileHandle>(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool makeFolder(const char* name) {
    wchar_t wide[d88win::kWidePathSize];
    if (!widen(name, wide)) return false;
    if (CreateDirectoryW(wide, nullptr)) return true;
    // Kept before the attributes are asked for, since that call may replace the last error.
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(wide);
    // ERROR_ALREADY_EXISTS also comes when a file holds the name, so the attributes must show a
    // folder. A reparse point, such as a junction, is refused.
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    return failWith(error);
}

bool fileIdOf(const char* path, FileId* id) {
    wchar_t wide[d88win::kWidePathSize];
    if (!widen(path, wide)) return false;
    // Access 0 asks for the file's facts and not its contents, and the full sharing lets it open
    // beside other users of the file. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder. Links
    // are followed, so two paths to one file give the same id.
    HANDLE file = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    // The index comes in two halves of 32 bits: high 1 and low 2 make 0x100000002. The volume's
    // serial number tells apart equal indexes on different volumes.
    if (!known) return false;
    *id = FileId{info.dwVolumeSerialNumber,
                 (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

void callOnInterruption(void (*cleanup)()) {
    // Set before the handler is registered, because an event may call it from its own thread at
    // once.
    interruptionCleanup = cleanup;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace d88io
