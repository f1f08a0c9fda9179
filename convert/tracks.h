// What the conversions share about a disk's tracks.
#pragma once

#include <d88/convert.h>
#include <d88/disk_image.h>

namespace d88 {

// The records of the current disk's track, 0 when it is absent or
// unformatted (one record of count 0 and no data, as writers mark it).
int formattedRecords(DiskImage& image, int track);

// The headers of the track's first count records in file order, a chunk
// at a time: visit(header, its place in the walk).
template <class Visit>
void eachRecordHeader(DiskImage& image, int track, int count, Visit visit) {
    RecordHeader headers[64];
    for (int from = 0; from < count;) {
        int got = image.listRecordHeaders(track, from, headers, 64);
        if (got <= 0) return;
        for (int i = 0; i < got; ++i) visit(headers[i], from + i);
        from += got;
    }
}

// A refusal of the track at that place, its words from the format; false.
bool refuse(TrackRefusal* r, int track, TrackPlace place, const char* format, ...) __attribute__((format(printf, 4, 5)));

}  // namespace d88
