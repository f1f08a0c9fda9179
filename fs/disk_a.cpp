#include "disk_a.h"

#include <cstdio>
#include <cstring>

#include <d88/d88_disk.h>

namespace diska {

namespace {

// Directory sector: byte 0 unused, then 17 slots of 4 bytes from byte 1:
//
//   slot byte 0  C
//   slot byte 1  high nibble H, low nibble R (first sector, 0 to 15)
//   slot byte 2  low nibble: length in 256-byte units
//   slot byte 3  (not used)
constexpr int kFirstSlotOffset = 1;
constexpr int kSlotSize = 4;
constexpr int kLengthUnit = 256;

}  // namespace

MusicEntry decodeMusicSlot(const std::uint8_t* directory, int slot) {
    const std::uint8_t* p = directory + kFirstSlotOffset + kSlotSize * slot;
    return MusicEntry{d88::SectorId{p[0], p[1] >> 4, p[1] & 0x0F, kMusicN}, (p[2] & 0x0F) * kLengthUnit};
}

int musicTrack(const MusicEntry& entry) {
    return d88::trackIndexOf(d88::TrackMap{2, 2}, d88::TrackPlace{entry.first.c, entry.first.h});
}

void musicFileName(char (&name)[kMusicNameSize], int number) { std::snprintf(name, sizeof name, "MUS%02d", number); }

const char kIdentificationText[kIdentificationTextLength + 1] = "TRK   0:SCT   7L";

bool isDiskA(const std::uint8_t* sector) {
    return std::memcmp(sector, kIdentificationText, kIdentificationTextLength) == 0;
}

bool identifyDiskA(d88::Disk& disk, std::uint8_t* buffer) {
    // A disk is judged by its own identification sector only.
    std::memset(buffer, 0, kIdentificationReadLength);
    disk.readRun(kIdentification, kSectors, buffer, kIdentificationReadLength, nullptr, nullptr);
    return isDiskA(buffer);
}

namespace {

struct FixedFile {
    const char* name;
    d88::SectorPlace first;
    int offset, length;
};

// Sectors are numbered 1 to 16 and hold 256 bytes (N 1): PROG is the 112
// sectors from C 1 H 0 R 1 on; VOICE1 is R 9 and R 10 of C 5 H 1, VOICE2 R 11.
const FixedFile kFixedFiles[kFixedFileCount] = {
    {"PROG", {2, {1, 0, 1, 1}}, 0, 0x7000},
    {"VOICE1", {11, {5, 1, 9, 1}}, 0, 0x200},
    {"VOICE2", {11, {5, 1, 11, 1}}, 0, 0x100},
};

}  // namespace

void planFromDirectory(const std::uint8_t* directory, DiskAPlan* plan) {
    PlannedFile* out = plan->files;
    for (const FixedFile& f : kFixedFiles) {
        *out = PlannedFile{{}, f.first, f.offset, f.length, false};
        std::snprintf(out->name, sizeof out->name, "%s", f.name);
        ++out;
    }
    int number = 0;
    for (int slot = 0; slot < kMusicSlotCount; ++slot) {
        if (slot == kUnusedMusicSlot) continue;
        MusicEntry entry = decodeMusicSlot(directory, slot);
        *out = PlannedFile{{}, d88::SectorPlace{musicTrack(entry), entry.first}, 0, entry.length, true};
        musicFileName(out->name, number++);
        ++out;
    }
}

void planDiskA(d88::Disk& disk, DiskAPlan* plan) {
    // A directory that is not there reads as empty, not as an earlier disk's.
    std::uint8_t directory[kDirectorySize] = {};
    plan->directoryFound = disk.readSector(kDirectory.track, kDirectory.id, directory, kDirectorySize) > 0;
    planFromDirectory(directory, plan);
}

int readPlannedFile(d88::Disk& disk, const PlannedFile& file, std::uint8_t* buffer, int capacity,
                    d88::RunVisitor visitor, void* context) {
    if (file.offset < 0 || file.length < 0 || static_cast<long long>(file.offset) + file.length > capacity) return 0;
    // Bytes this run does not reach must not be those of an earlier read.
    std::memset(buffer, 0, static_cast<std::size_t>(file.offset + file.length));
    return disk.readRun(file.first, kSectors, buffer, file.offset + file.length, visitor, context);
}

}  // namespace diska

namespace diska {

void noteRunBreak(RunBreak* runBreak, const d88::RunSector& sector) {
    if (sector.copied == sector.asked) return;
    *runBreak = RunBreak{true, sector.place, sector.found, sector.copied};
}

void noteRunBreakOf(void* runBreak, const d88::RunSector& sector) {
    noteRunBreak(static_cast<RunBreak*>(runBreak), sector);
}

void noteRunDamage(RunDamage* damage, const d88::RunSector& sector) {
    if (!sector.found || sector.copied == 0) return;
    d88::DiskRecord record = d88::diskRecordOf(sector.header);
    if ((record.flags & d88::kFaultFlags) == 0) return;
    if (damage->count < kShownDamage) {
        damage->at[damage->count] = sector.place.id;
        damage->flags[damage->count] = record.flags;
        damage->status[damage->count] = record.otherStatus;
    }
    ++damage->count;
}

void describeDamage(char (&words)[kDamageWordsSize], const RunDamage& damage) {
    int used = 0;
    words[0] = '\0';
    auto add = [&words, &used](const char* format, auto... values) {
        if (used >= static_cast<int>(sizeof words)) return;
        int wrote = std::snprintf(words + used, sizeof words - static_cast<std::size_t>(used), format, values...);
        if (wrote > 0) used += wrote;
    };
    int shown = damage.count < kShownDamage ? damage.count : kShownDamage;
    for (int i = 0; i < shown; ++i) {
        d88::DiskRecord record{damage.at[i], 0, damage.flags[i], damage.status[i]};
        const char* fault = d88::recordFaultWords(record);
        add("%sC %02x H %02x R %02x ", i > 0 ? ", " : "", damage.at[i].c, damage.at[i].h, damage.at[i].r);
        if (fault != nullptr) add("%s", fault);
        else add("controller status 0x%02x", damage.status[i]);
    }
    if (damage.count > shown) add(", and %d more", damage.count - shown);
}

int zerosFrom(const PlannedFile& file, int runBytes, const RunBreak& runBreak) {
    int zeros = runBytes - file.offset + runBreak.kept;
    return zeros > 0 ? zeros : 0;
}

void describeBreak(char (&words)[kBreakWordsSize], const RunBreak& b) {
    std::snprintf(words, sizeof words, "C %02x H %02x R %02x %s", b.at.id.c, b.at.id.h, b.at.id.r,
                  b.shortSector ? "short" : "missing");
}

void describeZeros(char (&words)[kBreakWordsSize], const PlannedFile& file, int runBytes, const RunBreak& runBreak) {
    char where[kBreakWordsSize];
    describeBreak(where, runBreak);
    std::snprintf(words, sizeof words, "zeros from 0x%04x: %.64s", zerosFrom(file, runBytes, runBreak), where);
}

}  // namespace diska
