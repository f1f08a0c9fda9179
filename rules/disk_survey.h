// The one look at a disk of a D88 image that d88info shows and d88conv
// --repair mends by: its header, a walk over each track (records shared
// with an earlier track found, each record's faults, the track's own
// warnings), its formatted geometry and whether its media byte holds it.
// It reads, judges and prints nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk_facts.h"
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88rules {

class DiskSurvey {
public:
    DiskSurvey();
    ~DiskSurvey();
    DiskSurvey(const DiskSurvey&) = delete;
    DiskSurvey& operator=(const DiskSurvey&) = delete;

    // Selects the disk (numbered from 0) and takes its header's facts;
    // false when its header cannot be read.
    bool start(d88::DiskImage& image, int disk, DiskFacts* facts);
    // Then its table, tracks, geometry and media: fileSize is what the
    // file holds, as far as the disk's records may be read.
    void walk(d88::DiskImage& image, long long fileSize, DiskFacts* facts);
    // Both, with the file's size at open.
    bool survey(d88::DiskImage& image, int disk, DiskFacts* facts);
    // As survey, but a disk whose size field gives none (less than its
    // header) is read to the file's end, as a repair takes its tracks.
    bool surveyForRepair(d88::DiskImage& image, int disk, DiskFacts* facts);

    struct Memory;

private:
    std::unique_ptr<Memory> memory_;
};

// Of an image of kMaxDisks disks, how many more the scan would find after
// them (a header, then its size field on to the next), at most cap: a run
// of tiny disks is counted no further. 0 where fewer disks were found or the
// last one's size field leads nowhere.
int disksPastTheLast(d88::DiskImage& image, int cap);
constexpr int kDisksPastCounted = 1024;  // the cap the programs count to
// What the programs say of them: "6 disks past the 64th not read", or
// "1024 or more ..." where the count stopped at cap.
std::string disksPastWords(int more, int cap);

// Whether a track-table entry is a quirk, and which: kTrackInHeader or
// kTrackPastEnd. 0 is no track, and an entry equal to the size a blank one.
bool entryQuirk(std::int32_t entry, int diskSize, WarningCode* code);

// What of a disk's formatted geometry a medium cannot hold.
struct MediaFit {
    bool cylinders, heads, trackBytes;
    bool holds() const { return !cylinders && !heads && !trackBytes; }
};
MediaFit mediaFit(const d88::MediaKind& kind, const Geometry& geometry);
// The medium to name where the declared byte cannot hold the geometry (or
// names none): the least that holds it, a one-head disk kept one-head where
// it can be. For a byte that names a medium, nullptr where it holds the
// geometry, where no medium does, or where no good track tells; a byte that
// names none always gets one (2D where no track tells, 2HD where none holds).
const d88::MediaKind* mediaToHold(int declared, const Geometry& geometry);

// A disk's formatted geometry, gathered a track at a time: protection and
// junk (records with a fault or a deleted mark, records whose C/H is not
// their track's) reported by their own codes, count towards no cylinder,
// head or track length.
struct GeometryTally {
    Geometry geometry{};
    bool cylinders[256] = {}, heads[256] = {};
    void add(const TrackFacts& track);
};
// The facts GeometryTally reads of a track (its entry index) of these
// records, each whole and listed in full. pairCounts: 65,536 zeros, left so.
TrackFacts trackOfRecords(int index, const std::vector<d88::RecordHeader>& records, std::vector<int>& pairCounts);

// Which of a track's records (headers in walk order, at their places in the
// walk) are exact copies of an earlier one: the same ID, length, density and
// data, both with status 0, no deleted mark, and whole within the disk, which
// ends at diskEnd in the file. copyOf[k] is the earlier record's number in
// headers, or -1; gives how many are copies.
int findCopies(d88::DiskImage& image, int track, const d88::RecordHeader* headers, const int* at, int count,
               long long diskEnd, std::vector<int>* copyOf);

// The kinds of fault a record carries, by its deleted mark and status.
void faultsOf(const d88::RecordHeader& record, bool kinds[kFaultKinds]);

}  // namespace d88rules
