// The facts of one disk of a D88 image as the rules judge it: its header,
// each track's records with their faults, its formatted geometry, and the
// coded warnings of each (warning_table.h). The survey (disk_survey.h)
// gathers them; d88info shows them, d88conv --repair mends by them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "warning_table.h"
#include <d88/disk_image.h>
#include <d88/record_state.h>

namespace d88rules {

struct Warning {
    WarningCode code;
    std::string message;
    // d88conv --repair mends this one (its kind may be mended, and here it can be).
    bool mended = false;
};

// printf into a string: the words of warnings and changes.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatted(const char* format, std::va_list args);
// A warning of that code in those words.
Warning warning(WarningCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The kinds of fault a record can carry: deleted data, then the
// controller's status by name.
constexpr int kFaultKinds = 6;
struct FaultKind {
    WarningCode code;
    unsigned flag;     // the record's RecordFlag
    const char* one;   // "ID CRC error"
    const char* many;  // "ID CRC errors"
};
extern const FaultKind kFaults[kFaultKinds];
constexpr int kDeletedFault = 0;


struct RecordFacts {
    d88::RecordHeader header;
    bool faults[kFaultKinds];
    bool cutOff;  // its data runs past the end of the disk or of the file
};

// K consecutive records of track T's walk from its I-th on (0-based), which
// that track lists or refers to.
struct SharedRecords {
    int track, first, count;
};

// One element of a track's walk: a record listed here in full, or records
// listed with an earlier track.
struct TrackEntry {
    bool shared;
    RecordFacts record;  // when not shared
    SharedRecords as;    // when shared
};

struct TrackFacts {
    int index;
    long long position;  // of its first record in the file
    int count;           // records the walk reaches
    bool unformatted;    // one record of count 0 and length 0
    bool trailing;       // unformatted after the last formatted track: layout, no warning
    int sameAs;          // the earlier track whose walk this one is, or -1
    std::vector<TrackEntry> entries;  // empty when sameAs >= 0
    // Of the records listed here in full:
    int ownCount;
    int c, h;  // the C/H most of them carry
    bool rPresent[256], nPresent[256];
    bool ascending;             // R rises from record to record
    std::vector<std::uint8_t> order;  // their R in file order, when not ascending and no R repeats
    std::vector<std::string> notes;   // shown, not warned: "26 FM"
    std::vector<Warning> warnings;
};

struct Geometry {
    int cylinders, heads;
    int minSectors, maxSectors;
    int minSize, maxSize;
    int maxTrackBytes;
    // The first track that holds maxTrackBytes: its index, its good
    // records, and their one length (0 when they differ).
    int longestTrack, longestRecords, longestLength;
};

struct DiskFacts {
    int index;
    bool readable;  // its header could be read
    int offset, size, media, writeProtect;
    int sizeField;  // as its header says: size unless read as a repair reads it
    const char* mediaName;  // nullptr for an unknown media byte
    std::string name;       // the header's bytes
    std::vector<Warning> tableWarnings;
    std::vector<TrackFacts> tracks;
    Geometry geometry;
    std::vector<Warning> mediaWarnings;
};

// "records 2-65535 as track 5's 1-65534": shared records that stand at
// place at (0-based) of a track's walk.
std::string sharedRecordsWords(int at, const SharedRecords& shared);

}  // namespace d88rules
