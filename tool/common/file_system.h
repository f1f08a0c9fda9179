// What writing the programs' output files needs of the system, one file
// for POSIX (the browser's too) and one for Windows. Names are UTF-8 on
// Windows.
#pragma once

#include <cstdint>

namespace d88io {

// An open output file.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Random bytes from the system's source; false when it has none.
[[nodiscard]] bool randomBytes(unsigned char* bytes, int count);
// A new file for writing, which no file, link or anything else of that
// name may be (EEXIST then); permissions those of any new file. kNoFile
// with errno on failure.
FileHandle createNewFile(const char* name);
// All the bytes, or false with errno.
[[nodiscard]] bool writeWhole(FileHandle file, const std::uint8_t* bytes, int length);
[[nodiscard]] bool closeFile(FileHandle file);
// Renames over whatever holds the new name (a link is replaced, not
// followed); false with errno.
[[nodiscard]] bool renameOver(const char* from, const char* to);
// Removes the name; safe to call from the interruption handler.
void removeName(const char* name);

// Where an output name a user gave leads (through links): a stream to
// write into as it is (a character device, FIFO or socket, or anything
// under /dev (/dev/shm aside) or /proc, where nothing is ever replaced),
// or a name whose
// file is replaced.
enum class OutputTarget { kReplace, kStream };
OutputTarget outputTargetOf(const char* name);
// True where the name lies under /dev (/dev/shm aside) or /proc, as given
// or as its folder is found.
bool inSystemFolders(const char* name);
// That stream opened for writing (a socket connected to); a regular file
// reached so is emptied first. kNoFile with errno on failure.
FileHandle openStream(const char* name);
// Standard output, for "-": written to as it is, never closed here.
FileHandle standardOutputFile();

// A folder of that name, made where nothing holds it (permissions those
// of any new folder); true also where a folder, not a link, is there.
// False with errno otherwise (EEXIST where something else holds it).
[[nodiscard]] bool makeFolder(const char* name);

// Which file a path leads to (through links); two paths to one file
// (through links or hard links) give the same.
struct FileId {
    unsigned long long device, file;
};
[[nodiscard]] bool fileIdOf(const char* path, FileId* id);

// What holds a name now, and for a file which one, where looking gives it
// at no cost (else fileIdOf tells).
enum class Entry { kNothing, kFile, kLink, kDirectory, kOther, kUnknown };
struct EntryFacts {
    Entry kind;  // kUnknown with errno when it cannot be looked at
    bool idKnown;
    FileId id;
};
EntryFacts entryAt(const char* name);

// An interruption (a signal whose default ends the process, SIGXFSZ
// aside; Ctrl+C, Ctrl+Break and a
// closed console window) first calls cleanup, then ends the process as it
// would have; one the parent set to be ignored stays ignored. cleanup may
// run at any moment of the program's (on Windows in a thread of its own).
void callOnInterruption(void (*cleanup)());

}  // namespace d88io
