/*
 * Writes the place and words of a refusal, and reads a run of sectors by ID into one buffer,
 * reporting each to an optional visitor.
 */
#include "tracks.h"

#include <cstdarg>
#include <cstdio>

namespace d88 {

bool refuse(TrackRefusal* r, int track, TrackPlace place, const char* format, ...) {
    r->track = track;
    r->c = place.cylinder;
    r->h = place.side;
    va_list args;
    va_start(args, format);
    std::vsnprintf(r->words, sizeof r->words, format, args);
    va_end(args);
    return false;
}

int runOfSectors(Disk& disk, const SectorPlace& first, const SectorRange& range, std::uint8_t* destination, int length,
                 RunVisitor visitor, void* context) {
    int heads = disk.trackMap().heads;
    SectorPlace at = first;
    int done = 0;
    // The step limit ends the run even if length asks for more sectors than kTrackCount tracks of
    // 256 could give.
    for (int step = 0; done < length && step < kTrackCount * 256; ++step) {
        int sectorBytes = at.id.n >= 0 && at.id.n <= 7 ? 128 << at.id.n : 0;
        int want = length - done < sectorBytes ? length - done : sectorBytes;
        int copied = want > 0 ? disk.readSector(at.track, at.id, destination + done, want) : 0;
        if (visitor != nullptr) visitor(context, RunSector{at, copied > 0, RecordHeader{}, want, copied});
        done += copied;
        // The visitor has already heard of the sector that ends the run, be it short, missing or
        // of an N outside 0 to 7.
        if (copied < want || want == 0) break;
        if (at.id.r != range.last) {
            ++at.id.r;
        } else {
            // With two heads and R 1 to 16, R 16 on H 0 leads to R 1 on H 1, and R 16 there to R 1
            // on H 0 of the next C.
            at.id.r = range.first;
            if (at.id.h + 1 < heads) ++at.id.h;
            else at.id.h = 0, ++at.id.c;
            at.track = trackIndexOf(disk.trackMap(), TrackPlace{at.id.c, at.id.h});
        }
    }
    return done;
}

}  // namespace d88
