// Disk A's files, on any disk (d88/disk.h): how d88x knows Disk A, and
// what it cuts out of one: the 19 files in the order it writes them (PROG,
// VOICE1, VOICE2 at fixed places, MUS00 to MUS15 from its music
// directory), where each one's run of sectors lies, and the one rule for
// what ends up in a file. d88x extracts a plan, d88info checks one.
//
// Like the reader, this prints and allocates nothing.
#pragma once

#include <cstdint>

#include <d88/disk.h>
#include <d88/disk_image.h>

namespace diska {

// The music directory and the music files MUS00 to MUS15.

constexpr int kDirectorySize = 256;
constexpr d88::SectorPlace kDirectory{1, {0, 1, 0xF7, 1}};

constexpr int kMusicSlotCount = 17;
constexpr int kUnusedMusicSlot = 5;  // neither decoded nor named
constexpr int kMusicFileCount = kMusicSlotCount - 1;

// Music files are of sectors of 256 bytes.
constexpr int kMusicN = 1;

// Where one music file lies: its first sector and its length in bytes.
struct MusicEntry {
    d88::SectorId first;
    int length;
};

MusicEntry decodeMusicSlot(const std::uint8_t* directory, int slot);
// The track index of the entry's first sector: Disk A is two-sided.
int musicTrack(const MusicEntry& entry);
constexpr int kMusicNameSize = 16;  // room for "MUS" and any int
// Writes "MUS00" to "MUS15" for the file numbers 0 to 15.
void musicFileName(char (&name)[kMusicNameSize], int number);

// Every run of a planned file is read into a buffer of this size from its
// first byte: each file's offset + length lies within it.
constexpr int kTransferSize = 0x50000;  // 327,680 bytes

// Sector numbering of Disk A's tracks, as its runs walk them.
constexpr d88::SectorRange kSectors{1, 16};

// Identification sector of Disk A and the text it starts with.
constexpr d88::SectorPlace kIdentification{0, {0, 0, 7, 1}};
constexpr int kIdentificationReadLength = 256;
constexpr int kIdentificationTextLength = 16;
extern const char kIdentificationText[kIdentificationTextLength + 1];

// True when the sector bytes start with the identification text.
bool isDiskA(const std::uint8_t* sector);
// Reads the current disk's identification sector into the first
// kIdentificationReadLength bytes of buffer, cleared first, and tells
// whether the disk is Disk A.
bool identifyDiskA(d88::Disk& disk, std::uint8_t* buffer);

struct PlannedFile {
    char name[kMusicNameSize];
    d88::SectorPlace first;  // the run's first sector
    int offset, length;      // the file is the length bytes from offset on of the run
    bool music;          // d88x announces a music file's place before cutting it
};

constexpr int kFixedFileCount = 3;
constexpr int kPlannedFileCount = kFixedFileCount + kMusicFileCount;

struct DiskAPlan {
    PlannedFile files[kPlannedFileCount];
    bool directoryFound;  // false: the music directory is missing and every entry reads as empty
};

// A file that names no sector (a music slot of length 0, or of R 0, which
// no sector has) is empty: nothing is read for it and nothing said of it.
inline bool isEmptySlot(const PlannedFile& file) { return file.length == 0 || (file.music && file.first.id.r == 0); }

// Plans the files of the current disk, reading its music directory.
void planDiskA(d88::Disk& disk, DiskAPlan* plan);
// Plans the files from a music directory sector already read.
void planFromDirectory(const std::uint8_t* directory, DiskAPlan* plan);

// Reads the file's run into buffer, which must hold offset + length bytes:
// bytes the run does not reach are zeros, a short sector's bytes are kept
// before them. Gives the bytes of the run read whole; the file is written
// (buffer + offset, length bytes) only when that is more than 0. The
// visitor, when given, is told each sector the run takes.
int readPlannedFile(d88::Disk& disk, const PlannedFile& file, std::uint8_t* buffer, int capacity,
                    d88::RunVisitor visitor = nullptr, void* context = nullptr);
inline bool isWritten(int runBytes) { return runBytes > 0; }

// Where a file's run broke off, as a visitor of the run sees it.
struct RunBreak {
    bool broken;  // the run stopped before its end
    d88::SectorPlace at;
    bool shortSector;  // the sector there is present, but short
    int kept;          // bytes of it copied before the zeros
};
// Notes the sector the run stops at, if this is it; for a run's visitor.
void noteRunBreak(RunBreak* runBreak, const d88::RunSector& sector);
// The same as a visitor of its own, whose context is the RunBreak.
void noteRunBreakOf(void* runBreak, const d88::RunSector& sector);
// Where the zeros start in a file whose run gave runBytes.
int zerosFrom(const PlannedFile& file, int runBytes, const RunBreak& runBreak);
constexpr int kBreakWordsSize = 128;
// The words both tools use for a break: "C 02 H 01 R 05 missing", and for a
// file written with zeros "zeros from 0x3400: C 02 H 01 R 05 missing".
void describeBreak(char (&words)[kBreakWordsSize], const RunBreak& runBreak);
void describeZeros(char (&words)[kBreakWordsSize], const PlannedFile& file, int runBytes, const RunBreak& runBreak);

// The sectors of a file's run whose records were read with damage (a CRC
// error, a deleted-data mark, another status): how many, and the first few.
constexpr int kShownDamage = 8;
struct RunDamage {
    int count;
    d88::SectorId at[kShownDamage];
    unsigned flags[kShownDamage];  // RecordFlag bits
    int status[kShownDamage];      // the controller status as recorded
};
// Notes the sector when its record holds data for the file and is damaged.
void noteRunDamage(RunDamage* damage, const d88::RunSector& sector);
constexpr int kDamageWordsSize = 512;
// "C 05 H 01 R 0a deleted data, C 05 H 01 R 0b data CRC error" (the
// records' own words), ", and 3 more" past the first few.
void describeDamage(char (&words)[kDamageWordsSize], const RunDamage& damage);

}  // namespace diska
