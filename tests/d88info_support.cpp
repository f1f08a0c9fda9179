#include "d88info_support.h"

#include "disk_a_image.h"

namespace d88test {

// Two disks with the layouts real disk writers and real damage leave: a
// 2HD layout under a 2D media byte, write protection, an FM track, an
// interleaved track, an unformatted track, a track that shares another's
// records, entries inside the header and past the end; then a last disk
// that the end of the file cuts off in the middle of a track.
Bytes realWorldDisks() {
    Disk hd;
    hd.name = "HD AS 2D";
    hd.writeProtect = 0x10;
    hd.tracks[0] = fullTrack(0, 0, 1, 26, 0);
    for (Record& r : hd.tracks[0]) r.density = 0x40;
    hd.tracks[1] = fullTrack(0, 1, 1, 8, 3);
    hd.tracks[2] = fullTrack(1, 0, 1, 8, 3);
    std::vector<Record> interleaved;
    for (int r : {1, 4, 7, 2, 5, 8, 3, 6}) interleaved.push_back(hd.tracks[2][r - 1]);
    hd.tracks[2] = interleaved;
    Record blank;
    blank.sectorCount = 0;
    hd.tracks[3] = {blank};
    hd.forcedTrackOffsets[4] = 0x2B0 + 26 * (16 + 128) + 8 * (16 + 1024);  // track 2's records
    hd.forcedTrackOffsets[5] = 0x2A0;
    hd.forcedTrackOffsets[6] = 0x7FFFFFFF;
    hd.forcedTrackOffsets[7] = 0x2B0 + 26 * (16 + 128) + 3 * (16 + 1024);  // inside track 1's records
    Disk cut;
    cut.name = "CUT";
    cut.tracks[0] = fullTrack(0, 0, 1, 16, 1);
    cut.tracks[1] = fullTrack(0, 1, 1, 16, 1);
    Bytes out = buildImage({hd, cut});
    out.resize(out.size() - 5 * (16 + 256) - 100);
    return out;
}

// A disk with odd records, one whose identification text differs, and a
// Disk A that holds nothing but its identification sector.
Bytes oddDisks() {
    Disk odd;
    odd.name = "ODD\x1b[31m";
    odd.mediaType = 0x20;
    odd.tracks[0] = fullTrack(0, 0, 1, 4, 1);
    odd.tracks[0][2].c = 3;               // C/H unlike the rest
    odd.tracks[0][3].r = 1;               // the same ID as the first
    odd.tracks[0][1].data.resize(200);    // not 128 << N
    odd.tracks[0][0].sectorCount = 9;     // not the number of records
    odd.tracks[3] = fullTrack(1, 1, 1, 3, 0);
    Disk bare = compactDiskA();
    for (int t = 1; t <= 11; ++t) bare.tracks.erase(t);
    bare.name = "NO DIRECTORY";
    bare.mediaType = 0x20;
    Disk otherText = bare;
    otherText.name = "";
    // An unknown media byte, on a disk after the first: on the first it
    // would make the file no D88 image.
    otherText.mediaType = 0x55;
    otherText.tracks[0][0].data[15] = 'l';
    return buildImage({odd, otherText, bare});
}

::testing::AssertionResult linesFit(const Bytes& text) {
    std::size_t column = 0, line = 1;
    for (std::uint8_t byte : text) {
        if (byte == '\n') {
            column = 0;
            ++line;
        } else if (++column > 80) {
            return ::testing::AssertionFailure() << "line " << line << " runs past 80 columns";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace d88test
