// Writes the fuzzers' seed corpus into a directory: a compact Disk A and
// damaged or oddly made variants of it.
#include <cstdio>
#include <string>

#include "disk_a_image.h"

using namespace d88test;

// Seed names are fixed, so a second run with the same directory writes to the same paths. The
// first file that cannot be written ends the run with status 1, and those written before it stay.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s DIRECTORY\n", argc > 0 && argv[0] ? argv[0] : "make_fuzz_seeds");
        return 1;
    }
    std::string dir = argv[1];
    Disk diskA = compactDiskA();
    Bytes whole = diskA.build();

    // Each variant starts as its own copy of diskA, so it carries one kind of damage and diskA
    // stays intact for the two-disk images below.
    Disk sizeZero = diskA;
    sizeZero.forcedSize = 0;
    Disk firstTrackAbsent = diskA;
    firstTrackAbsent.forcedTrackOffsets[0] = 0;
    Disk countsZero = diskA;
    // A walk such as plainRead in fuzz_reader.cpp ends at a record of count 0 before it compares
    // the ID, so not even the first sector is found.
    for (Record& r : countsZero.tracks[2]) r.sectorCount = 0;
    Disk countsMixed = diskA;
    // The counts run 0, 1, 2, 0, 1, 2 and so on, so the records of one track disagree about how
    // many there are.
    for (std::size_t i = 0; i < countsMixed.tracks[2].size(); ++i) countsMixed.tracks[2][i].sectorCount = static_cast<int>(i % 3);
    Disk lengthsOff = diskA;
    // A walk steps over the 16-byte record header and this length, 316 bytes in all, so unless the
    // data really takes 300 bytes the next header is read from the wrong place.
    for (Record& r : lengthsOff.tracks[11]) r.dataLength = 300;
    Disk other;
    other.name = "OTHER";
    other.tracks[0] = fullTrack(0, 0, 1, 4, 0);

    // The cuts are taken from the finished bytes: 0x2B0 is 688, exactly the disk header, and 8
    // more bytes end the file halfway through the first record's 16-byte header.
    struct Seed {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"disk-a", whole},
        {"header-only", Bytes(whole.begin(), whole.begin() + 0x2B0)},
        {"cut-in-record-header", Bytes(whole.begin(), whole.begin() + 0x2B0 + 8)},
        {"cut-in-prog", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2))},
        {"size-zero", sizeZero.build()},
        {"first-track-absent", firstTrackAbsent.build()},
        {"counts-zero", countsZero.build()},
        {"counts-mixed", countsMixed.build()},
        {"lengths-off", lengthsOff.build()},
        {"other-then-disk-a", buildImage({other, diskA})},
        {"two-disk-a", buildImage({diskA, diskA})},
    };
    for (const Seed& seed : seeds) {
        if (!writeFile(dir + "/" + seed.name, seed.bytes)) {
            std::perror(seed.name);
            return 1;
        }
    }
    // And for fuzz_catalogue, a catalogue in each of its formats.
    const char* const catalogues[][2] = {
        {"catalogue.xml",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile SYSTEM \"datafile.dtd\">\n<datafile>\n<header><name>x</name></header>\n"
         "<game name=\"a &amp; b\"><rom name=\"a.d88\" size=\"100\" crc=\"0123abcd\" md5=\"0123456789abcdef0123456789abcdef\" "
         "sha1=\"0123456789abcdef0123456789abcdef01234567\" status=\"baddump\"/></game>\n</datafile>\n"},
        {"softwarelist.xml",
         "<?xml version=\"1.0\"?>\n<softwarelist name=\"l\">\n<!-- a -->\n<software name=\"s\"><part name=\"flop1\">"
         "<dataarea name=\"flop\" size=\"5\"><rom name=\"r\" size=\"5\" crc=\"01234567\" offset=\"0\"/></dataarea></part>"
         "</software>\n</softwarelist>\n"},
        {"clrmamepro.dat",
         "clrmamepro ( name \"x ( y )\" )\ngame (\n\tname \"a b\"\n\tsample ( name s )\n\trom ( name \"a.d88\" size 100 "
         "crc 0123ABCD md5 0123456789abcdef0123456789abcdef flags baddump )\n)\n"},
    };
    for (const auto& c : catalogues) {
        std::string text = c[1];
        if (!writeFile(dir + "/" + c[0], Bytes(text.begin(), text.end()))) {
            std::perror(c[0]);
            return 1;
        }
    }
    return 0;
}
