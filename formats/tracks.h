// What the conversions share about a disk's tracks.
#pragma once

#include <d88/formats.h>
#include <d88/disk.h>

namespace d88 {

// The track's first count records in order, a chunk at a time:
// visit(record, its place in the track).
template <class Visit>
void eachRecord(Disk& disk, int track, int count, Visit visit) {
    DiskRecord records[64];
    for (int from = 0; from < count;) {
        int got = disk.listRecords(track, from, records, 64);
        if (got <= 0) return;
        for (int i = 0; i < got; ++i) visit(records[i], from + i);
        from += got;
    }
}

// A refusal of the track at that place, its words from the format; false.
bool refuse(TrackRefusal* r, int track, TrackPlace place, const char* format, ...) __attribute__((format(printf, 4, 5)));

}  // namespace d88
