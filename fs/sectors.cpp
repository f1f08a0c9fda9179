/*
 * Finds sectors by ID on one track at a time and puts into words what went wrong with them. A read
 * searches the track's record list, which is kept until another place is asked for, so reads that
 * stay on a track list it once. The SectorGot that comes back is what sectorFault judges.
 */
#include "sectors.h"

#include <algorithm>
#include <cstdio>

namespace d88fs {

const std::vector<d88::DiskRecord>& SectorReader::records(int c, int h) {
    int track = c < 0 || h < 0 || h >= map_.heads ? -1 : d88::trackIndexOf(map_, d88::TrackPlace{c, h});
    if (track < 0 || track >= d88::kTrackCount) {
        records_.clear();
        // With the old index kept, the next call for that track would get this emptied list.
        track_ = -1;
        return records_;
    }
    if (track != track_) {
        // No file system's track holds more records than this: a track of
        // more is read as far as them, so that a crafted one costs no more.
        int count = std::min(disk_.recordCount(track), kMaxTrackRecords);
        records_.resize(static_cast<std::size_t>(count));
        records_.resize(static_cast<std::size_t>(disk_.listRecords(track, 0, records_.data(), count)));
        track_ = track;
    }
    return records_;
}

SectorGot SectorReader::read(const d88::SectorId& id, std::uint8_t* out, int length) {
    const std::vector<d88::DiskRecord>& list = records(id.c, id.h);
    for (const d88::DiskRecord& record : list) {
        // All four parts must match, so a record whose ID names another C or H than asked is
        // passed over; of duplicates, the first gives flags and length.
        if (record.id.c != id.c || record.id.h != id.h || record.id.r != id.r || record.id.n != id.n) continue;
        int bytes = out == nullptr ? 0 : disk_.readSector(track_, id, out, length);
        return SectorGot{true, bytes, record.flags, record.length, record.otherStatus};
    }
    return SectorGot{false, 0, 0, 0, 0};
}

int sizeCodeOf(int bytes) {
    for (int n = 0; n <= 7; ++n)
        if (bytes == 128 << n) return n;
    return -1;
}

std::string sectorFault(const d88::SectorId& id, const SectorGot& got, int wanted) {
    char words[96];
    if (!got.found) {
        std::snprintf(words, sizeof words, "C %02x H %02x R %02x missing", id.c, id.h, id.r);
        return words;
    }
    d88::DiskRecord record{id, got.length, got.flags, got.otherStatus};
    if ((got.flags & d88::kFaultFlags) != 0) {
        const char* fault = d88::recordFaultWords(record);
        if (fault != nullptr) std::snprintf(words, sizeof words, "C %02x H %02x R %02x: %s", id.c, id.h, id.r, fault);
        else std::snprintf(words, sizeof words, "C %02x H %02x R %02x: controller status 0x%02x", id.c, id.h, id.r, got.otherStatus);
        return words;
    }
    // Tests the record's length, not the bytes copied, so a read without a buffer can be judged
    // too.
    if (got.length < wanted) {
        std::snprintf(words, sizeof words, "C %02x H %02x R %02x short", id.c, id.h, id.r);
        return words;
    }
    return "";
}

}  // namespace d88fs
