// d88info's one look at an image: walks it once and hands its facts to the
// views as it finds them. It knows nothing of where the views write: the
// loop over the images stops when standard output fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue.h"
#include "image_facts.h"
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88info {

class Inspector {
public:
    Inspector();
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    struct Outcome {
        int warnings;  // found in the image
        int failure;   // why it could not be opened or read in full (an errno value or d88::kNotRegularFile), or 0
        bool changed;  // it changed while it was read
        bool notD88;   // it is no D88 image
    };
    // Inspects the image, handing its facts to each view.
    [[nodiscard]] Outcome inspect(const char* path, View* const* views, int viewCount);
    // The facts of one disk of an image open in the reader given, as
    // inspect() finds them but for checksums and catalogues; false when its
    // header cannot be read.
    bool diskFacts(d88::DiskImage& image, int disk, DiskFacts* facts);
    // Looks the file and each disk up in the catalogues from now on;
    // warnUnknown adds unknown_dump for an image none of which they have.
    void useCatalogues(const CatalogueIndex* catalogues, bool warnUnknown);

    struct Memory;

private:
    std::unique_ptr<d88::DiskImage> image_;
    std::unique_ptr<Memory> memory_;
    const CatalogueIndex* catalogues_ = nullptr;
    bool warnUnknown_ = false;
};

// The rules the inspection judges a disk by, which d88conv --repair mends by.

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

}  // namespace d88info
