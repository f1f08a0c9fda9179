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
#include "disk_a.h"
#include "disk_facts.h"
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88info {

// The rules' facts and words, which the views show as d88info's own.
using d88rules::DiskFacts;
using d88rules::FaultKind;
using d88rules::formatted;
using d88rules::Geometry;
using d88rules::kDeletedFault;
using d88rules::kFaultKinds;
using d88rules::kFaults;
using d88rules::kOfDisk;
using d88rules::kOfFile;
using d88rules::kOfImage;
using d88rules::kOfTrack;
using d88rules::kWarningKindCount;
using d88rules::kWarningKinds;
using d88rules::RecordFacts;
using d88rules::SharedRecords;
using d88rules::sharedRecordsWords;
using d88rules::TrackEntry;
using d88rules::TrackFacts;
using d88rules::Warning;
using d88rules::warning;
using d88rules::WarningCode;
using d88rules::WarningKind;
using d88rules::warningKind;
using d88rules::WarningScope;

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

// What d88info shows of a disk: the rules' facts, its name as text, its
// checksums and catalogue entries, and what it holds as Disk A.
// The disk's own file system, as d88fs finds it: none where family is "".
struct FileSystemFacts {
    std::string family, variant, why;
    bool sure = false;
    int files = 0;  // listed, folders included
};

struct DiskReport : DiskFacts {
    bool nameDecoded;
    std::string nameUtf8;   // as Shift_JIS, when it is that
    Digest digest;
    std::vector<CatalogueMatch> catalogue;  // the entries its bytes are, when catalogues are given
    std::vector<Warning> catalogueWarnings;
    DiskAVerdict verdict;
    std::uint8_t identification[diska::kIdentificationTextLength];  // when the sector was found
    bool directoryFound;  // for a Disk A
    std::vector<Warning> directoryWarnings;
    std::vector<FileFacts> files;  // for a Disk A, in the order d88x writes them
    FileSystemFacts fileSystem;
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
    virtual void disk(const ImageFacts& image, const DiskReport& disk) = 0;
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
void forEachWarning(const DiskReport& disk, Each each) {
    const std::vector<Warning>* lists[] = {&disk.tableWarnings, &disk.mediaWarnings, &disk.directoryWarnings,
                                           &disk.catalogueWarnings};
    for (const std::vector<Warning>* list : lists)
        for (const Warning& w : *list) each(w);
    for (const TrackFacts& t : disk.tracks)
        for (const Warning& w : t.warnings) each(w);
    for (const FileFacts& f : disk.files)
        for (const Warning& w : f.warnings) each(w);
}
int warningCount(const DiskReport& disk);

}  // namespace d88info
