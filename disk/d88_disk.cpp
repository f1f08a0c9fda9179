/*
 * Turns what the image reports of its current disk into the terms of the Disk interface. Track and
 * record calls go straight to the image, and its record headers come back through diskRecordOf as
 * DiskRecords. The object keeps nothing but the image reference, so selecting another disk there
 * changes what the next call answers.
 */
#include <d88/d88_disk.h>

namespace d88 {

const char* recordFaultWords(const DiskRecord& record) {
    unsigned faults = record.flags & kFaultFlags;
    // With several faults set, the first in table order gives the words; a deleted mark is passed
    // over here so that it cannot hide a real error.
    for (const RecordState& state : kRecordStates)
        if (state.flag != kDeletedMark && (faults & state.flag) != 0) return state.words;
    if ((faults & kOtherStatus) != 0) return nullptr;
    return (faults & kDeletedMark) != 0 ? recordStatusWords(0x10) : nullptr;
}

DiskRecord diskRecordOf(const RecordHeader& h) {
    return DiskRecord{h.id(), h.dataLength, recordFlagsOf(h.density, h.deleted, h.status), h.status};
}

TrackMap trackMapOf(const MediaKind* media, const std::int32_t* entries, std::int32_t diskSize) {
    if (media == nullptr || media->heads == 2) return TrackMap{2, 2};
    // One head: cylinder C at entry C, unless every odd entry is absent
    // and an even one past the first is not.
    bool oddAbsent = true, evenLater = false;
    // Entry 0 is cylinder 0 under either stride, so it decides nothing. Entries 0, 2 and 4 alone
    // give stride 2; entry 0 alone gives stride 1.
    for (int t = 1; t < kTrackCount; ++t) {
        if (entries[t] < kDiskHeaderSize || entries[t] > diskSize) continue;
        if (t % 2 == 1) oddAbsent = false;
        else evenLater = true;
    }
    return TrackMap{1, oddAbsent && evenLater ? 2 : 1};
}

int D88Disk::mediaType() const { return image_.mediaType(); }

bool D88Disk::writeProtected() const { return image_.writeProtect() == 0x10; }

TrackMap D88Disk::trackMap() const {
    std::int32_t entries[kTrackCount];
    for (int t = 0; t < kTrackCount; ++t) entries[t] = image_.trackTableEntry(t);
    return trackMapOf(mediaKind(image_.mediaType()), entries, image_.diskSize());
}

int D88Disk::recordCount(int track) {
    if (track < 0 || track >= kTrackCount || image_.trackTableEntry(track) == 0) return 0;
    int count = image_.recordCount(track);
    RecordHeader first;
    // Only a count of 1 can be the unformatted mark, so other tracks cost no header read; if the
    // header cannot be listed, the count stands.
    if (count == 1 && image_.listRecordHeaders(track, &first, 1) == 1 && first.sectorCount == 0 && first.dataLength == 0)
        return 0;
    return count;
}

int D88Disk::listRecords(int track, int first, DiskRecord* destination, int capacity) {
    if (destination == nullptr || capacity <= 0) return 0;
    RecordHeader headers[64];
    int listed = 0;
    while (listed < capacity) {
        // A capacity of 150 is asked for as 64, 64 and 22; a short answer just moves the next
        // request's start.
        int want = capacity - listed < 64 ? capacity - listed : 64;
        int got = image_.listRecordHeaders(track, first + listed, headers, want);
        if (got <= 0) break;
        for (int i = 0; i < got; ++i) destination[listed + i] = diskRecordOf(headers[i]);
        listed += got;
    }
    return listed;
}

int D88Disk::readRecordData(int track, int index, std::uint8_t* destination, int maxLength) {
    return image_.readRecordData(track, index, destination, maxLength);
}

int D88Disk::readSector(int track, const SectorId& id, std::uint8_t* destination, int maxLength) {
    return image_.readSector(track, id.c, id.h, id.r, id.n, destination, maxLength);
}

int D88Disk::readRun(const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length,
                     RunVisitor visitor, void* context) {
    // readSectors takes no range, so the image must hold this run's before the call.
    image_.setSectorRange(range.first, range.last);
    const SectorId& id = first.id;
    return image_.readSectors(first.track, id.c, id.h, id.r, id.n, destination, length, visitor, context);
}

}  // namespace d88
