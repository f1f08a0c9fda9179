// The cell coding of tracks, which HFE files hold: what a track's records
// need of a revolution, and a track's cells written into a buffer.
#pragma once

#include <cstdint>

#include <d88/disk.h>
#include <d88/formats.h>

namespace d88 {

// What a track's records take: fixed cells, and the gap 3 each gets.
struct TrackNeeds {
    int records;
    bool tooMany;           // more than kMaxFittingRecords: listed no further
    int encoding;           // kHfeEncodingFm when every record is FM
    long long fixedCells;   // all but gap 3
    int gap3CapCells;       // the format's gap 3, for the largest N
    int smallestGap3Cells;
};

inline long long smallestCells(const TrackNeeds& n) { return n.fixedCells + static_cast<long long>(n.records) * n.smallestGap3Cells; }

TrackNeeds needsOf(Disk& disk, int track);

// The track's cells from the index, capacity bytes of them (the
// revolution's, then gap), plain or as one side of an HFE cylinder's
// interleaved halves; an absent or unformatted track is gap alone in the
// default encoding. 0 when its records do not fit revolutionCells.
int writeTrackCells(Disk& disk, int track, int revolutionCells, int defaultEncoding, std::uint8_t* out, int capacity, int side,
                    bool interleaved);

}  // namespace d88
