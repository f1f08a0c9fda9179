// The facts of one look at an image: plain facts of the image, each disk,
// track and file d88x writes, each with its coded warnings, and the View
// that receives them. The Inspector (image_survey.h) gathers them; the views
// (text, JSON, check lines) only print them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"
#include "checksum.h"
#include "disk_a_plan.h"
#include "warning_table.h"
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88info {

struct Warning {
    WarningCode code;
    std::string message;
    // d88conv --repair mends this one (its kind may be mended, and here it can be).
    bool mended = false;
};

// The kinds of fault a record can carry: deleted data, then the
// controller's status by name.
constexpr int kFaultKinds = 6;
struct FaultKind {
    WarningCode code;
    const char* one;   // "ID CRC error"
    const char* many;  // "ID CRC errors"
};
extern const FaultKind kFaults[kFaultKinds];
constexpr int kDeletedFault = 0;

// The controller status bytes a record carries, the fault each is (-1:
// none; kDeletedFault for 0x10), and their words, as the help explains
// -v's "st"; any other byte is the last fault kind.
struct StatusCode {
    int status;  // its words are the reader's recordStatusWords
    int fault;
};
constexpr int kStatusCodeCount = 6;
extern const StatusCode kStatusCodes[kStatusCodeCount];
constexpr int kSingleDensityMark = 0x40;  // the density byte of an FM record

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


struct FileFacts {
    diska::PlannedFile plan;
    bool empty;    // a slot that names no sector
    bool written;  // d88x writes it
    diska::RunBreak stop;  // where the run breaks off, if it does (kept is 0 for a file not written)
    int zerosFrom;        // where the zeros start in the file
    std::vector<d88::SectorPlace> run;  // the sectors its run read whole: where its bytes come from
    Digest digest;  // of what d88x writes, when written
    std::vector<Warning> warnings;
};

enum class DiskAVerdict { kDiskA, kNoIdentificationSector, kIdentificationDiffers };

struct DiskFacts {
    int index;
    bool readable;  // its header could be read
    int offset, size, media, writeProtect;
    const char* mediaName;  // nullptr for an unknown media byte
    std::string name;       // the header's bytes
    bool nameDecoded;
    std::string nameUtf8;   // as Shift_JIS, when it is that
    Digest digest;
    std::vector<CatalogueMatch> catalogue;  // the entries its bytes are, when catalogues are given
    std::vector<Warning> catalogueWarnings;
    DiskAVerdict verdict;
    std::uint8_t identification[diska::kIdentificationTextLength];  // when the sector was found
    std::vector<Warning> tableWarnings;
    std::vector<TrackFacts> tracks;
    Geometry geometry;
    std::vector<Warning> mediaWarnings;
    bool directoryFound;  // for a Disk A
    std::vector<Warning> directoryWarnings;
    std::vector<FileFacts> files;  // for a Disk A, in the order d88x writes them
};

struct ImageFacts {
    std::string path;
    // What the file is; for a file that is no D88 image nothing below is
    // gathered but its size, and notD88 says what it looks like instead.
    d88::FileKind kind;
    std::string notD88;  // "a zip archive"
    long long size;
    Digest digest;
    int diskCount;
    // When catalogues are given: how many, the entries the file is, and
    // whether neither it nor any disk is one.
    int catalogues;
    std::vector<CatalogueMatch> catalogue;
    bool unknownDump;
    std::vector<Warning> warnings;
};

// Receives the facts of one image as they are found; prints them.
class View {
public:
    virtual ~View() = default;
    virtual void imageStart(const ImageFacts& image) = 0;
    virtual void disk(const ImageFacts& image, const DiskFacts& disk) = 0;
    // reason: errno of a read error on the image, 0 when none; changed:
    // its size or time is not what it was when it was opened.
    virtual void imageEnd(const ImageFacts& image, int reason, bool changed) = 0;
    // An image that shows nothing.
    virtual void imageFailed(const std::string& path, int reason) = 0;
    // A file that is no D88 image: nothing else is told of it.
    virtual void notD88(const ImageFacts& image) = 0;
};

// Calls each(warning) for every warning of the disk, its tracks and files.
template <class Each>
void forEachWarning(const DiskFacts& disk, Each each) {
    const std::vector<Warning>* lists[] = {&disk.tableWarnings, &disk.mediaWarnings, &disk.directoryWarnings,
                                           &disk.catalogueWarnings};
    for (const std::vector<Warning>* list : lists)
        for (const Warning& w : *list) each(w);
    for (const TrackFacts& t : disk.tracks)
        for (const Warning& w : t.warnings) each(w);
    for (const FileFacts& f : disk.files)
        for (const Warning& w : f.warnings) each(w);
}
int warningCount(const DiskFacts& disk);
// "records 2-65535 as track 5's 1-65534": shared records that stand at
// place at (0-based) of a track's walk.
std::string sharedRecordsWords(int at, const SharedRecords& shared);

}  // namespace d88info
