// DiskImage's operations, each the reader's own, on the Reader held in the
// object's fixed storage.
#include <d88/disk_image.h>

#include <new>

#include "reader.h"

namespace d88 {

// Placement new builds the Reader inside state_, with no heap allocation. The two assertions stop
// the build if Reader outgrows that storage or needs stricter alignment than 16 bytes, so a change
// to Reader may mean enlarging kStateSize.
DiskImage::DiskImage() {
    static_assert(sizeof(Reader) <= kStateSize, "the reader fits the storage the header sets aside");
    static_assert(alignof(Reader) <= 16, "and is aligned in it");
    new (state_) Reader();
}

// An object made by placement new is not destroyed with its storage, so its destructor has to be
// called by hand, exactly once.
DiskImage::~DiskImage() { reader().~Reader(); }

// state_ is declared as raw storage, so std::launder is needed to get a valid pointer to the
// Reader living there. This holds only between the constructor and the destructor.
Reader& DiskImage::reader() { return *std::launder(reinterpret_cast<Reader*>(state_)); }

const Reader& DiskImage::reader() const { return *std::launder(reinterpret_cast<const Reader*>(state_)); }

bool DiskImage::open(const char* path) { return reader().open(path); }

int DiskImage::diskCount() const { return reader().diskCount(); }

// An index outside 0 to diskCount() - 1 gives false and leaves no disk selected: selectedDisk()
// and mediaType() are then -1.
bool DiskImage::selectDisk(int index) { return reader().selectDisk(index); }

void DiskImage::setSectorRange(int first, int last) { reader().setSectorRange(first, last); }

int DiskImage::readSector(int track, int c, int h, int r, int n, std::uint8_t* destination, int maxLength) {
    return reader().readSector(track, c, h, r, n, destination, maxLength);
}

// The result can be less than length, so callers must go by the returned count.
int DiskImage::readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length) {
    return reader().readSectors(track, c, h, r, n, destination, length);
}

int DiskImage::readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length,
               RunVisitor visitor, void* context) {
    return reader().readSectors(track, c, h, r, n, destination, length, visitor, context);
}

// Capacity and result are in bytes, four for each ID, while listRecordHeaders counts whole
// records: 12 bytes here match 3 headers there.
int DiskImage::listSectorIds(int track, std::uint8_t* destination, int capacity) {
    return reader().listSectorIds(track, destination, capacity);
}

int DiskImage::listRecordHeaders(int track, RecordHeader* destination, int capacity) {
    return reader().listRecordHeaders(track, destination, capacity);
}

int DiskImage::listRecordHeaders(int track, int first, RecordHeader* destination, int capacity) {
    return reader().listRecordHeaders(track, first, destination, capacity);
}

int DiskImage::recordCount(int track) { return reader().recordCount(track); }

int DiskImage::readRecordData(int track, int index, std::uint8_t* destination, int maxLength) {
    return reader().readRecordData(track, index, destination, maxLength);
}

bool DiskImage::findRecordHeader(int track, int c, int h, int r, int n, RecordHeader* header) {
    return reader().findRecordHeader(track, c, h, r, n, header);
}

// The four pointers are both input and output: the position to step from is overwritten with the
// next one.
void DiskImage::nextSector(int* track, int* c, int* h, int* r) const { reader().nextSector(track, c, h, r); }

const char* DiskImage::diskName() const { return reader().diskName(); }

int DiskImage::mediaType() const { return reader().mediaType(); }

int DiskImage::writeProtect() const { return reader().writeProtect(); }

// The entry counts from the disk's own header, so a file position needs diskOffset() added, and 0
// means the track is absent.
std::int32_t DiskImage::trackTableEntry(int track) const { return reader().trackTableEntry(track); }

int DiskImage::selectedDisk() const { return reader().selectedDisk(); }

int DiskImage::diskOffset() const { return reader().diskOffset(); }

int DiskImage::diskSize() const { return reader().diskSize(); }

bool DiskImage::readFailed() const { return reader().readFailed(); }

int DiskImage::failureReason() const { return reader().failureReason(); }

long long DiskImage::fileSize() const { return reader().fileSize(); }

bool DiskImage::changedSinceOpen() const { return reader().changedSinceOpen(); }

}  // namespace d88
