// Writes the fuzzers' seed corpus into a directory: a compact Disk A and
// damaged or oddly made variants of it, a small FAT12 disk, a disk of
// each disk BASIC, and a small disk as an HFE file and as a raw image.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include <d88/d88_disk.h>
#include <d88/disk_image.h>
#include <d88/forms.h>

#include "disk_a_image.h"

using namespace d88test;

namespace {

// The disk as d88conv writes it in the form: the D88 written to path and
// read back through the form's writer.
Bytes asForm(const Disk& disk, const char* form, const std::string& path) {
    static d88::DiskImage image;  // 7 MiB: not on the stack
    Bytes out;
    if (!writeFile(path, disk.build()) || !image.open(path.c_str()) || !image.selectDisk(0)) return out;
    d88::D88Disk current(image);
    std::unique_ptr<d88::FormWriter> writer = d88::formNamed(form)->writer();
    d88::TrackRefusal refusal{};
    if (!writer->start(d88::FormInput{&image, &current, d88::HfeOptions{}, nullptr}, &refusal)) return out;
    std::uint8_t piece[4096];
    for (int got; (got = writer->read(piece, sizeof piece)) > 0;) out.insert(out.end(), piece, piece + got);
    image.open(nullptr);
    std::remove(path.c_str());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s DIRECTORY\n", argc > 0 && argv[0] ? argv[0] : "make_fuzz_seeds");
        return 1;
    }
    std::string dir = argv[1];
    Disk diskA = compactDiskA();
    Bytes whole = diskA.build();

    Disk sizeZero = diskA;
    sizeZero.forcedSize = 0;
    Disk firstTrackAbsent = diskA;
    firstTrackAbsent.forcedTrackOffsets[0] = 0;
    Disk countsZero = diskA;
    for (Record& r : countsZero.tracks[2]) r.sectorCount = 0;
    Disk countsMixed = diskA;
    for (std::size_t i = 0; i < countsMixed.tracks[2].size(); ++i) countsMixed.tracks[2][i].sectorCount = static_cast<int>(i % 3);
    Disk lengthsOff = diskA;
    for (Record& r : lengthsOff.tracks[11]) r.dataLength = 300;
    Disk other;
    other.name = "OTHER";
    other.tracks[0] = fullTrack(0, 0, 1, 4, 0);

    // A small FAT12 disk for the file systems: 4 x 2 x 8 sectors of 512
    // bytes, its parameter block, a FAT of chains, a root folder with a
    // file, a folder holding a file, a deleted entry and a label.
    Disk fat;
    fat.mediaType = 0x10;
    for (int t = 0; t < 8; ++t) fat.tracks[t] = fullTrack(t / 2, t % 2, 1, 8, 2);
    Bytes& boot = fat.tracks[0][0].data;
    const std::uint8_t parameters[] = {0x00, 0x02, 1, 1, 0, 2, 16, 0, 64, 0, 0xF9, 1, 0, 8, 0, 2, 0};
    std::copy(std::begin(parameters), std::end(parameters), boot.begin() + 0x0B);
    for (int copy = 0; copy < 2; ++copy) {
        Bytes& table = fat.tracks[0][1 + copy].data;
        std::fill(table.begin(), table.end(), 0);
        // Clusters 2-3 a file, 4 a folder, 5 a file in it.
        const std::uint8_t chains[] = {0xF9, 0xFF, 0xFF, 0x03, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF};
        std::copy(std::begin(chains), std::end(chains), table.begin());
    }
    auto entry = [](Bytes& sector, int at, const char* name11, int attributes, int cluster, int size) {
        std::copy(name11, name11 + 11, sector.begin() + at);
        sector[at + 11] = static_cast<std::uint8_t>(attributes);
        std::fill(sector.begin() + at + 12, sector.begin() + at + 32, 0);
        putLe16(sector, static_cast<std::size_t>(at + 24), 0x5A21);
        putLe16(sector, static_cast<std::size_t>(at + 26), static_cast<std::uint32_t>(cluster));
        putLe32(sector, static_cast<std::size_t>(at + 28), static_cast<std::uint32_t>(size));
    };
    Bytes& root = fat.tracks[0][3].data;
    std::fill(root.begin(), root.end(), 0);
    entry(root, 0, "SEED       ", 0x08, 0, 0);
    entry(root, 32, "FILE    BIN", 0x20, 2, 700);
    entry(root, 64, "FOLDER     ", 0x10, 4, 0);
    entry(root, 96, "\xE5ONE    TXT", 0x20, 6, 10);
    Bytes& folder = fat.tracks[0][6].data;  // cluster 4: sector 3 + 1 + 2
    std::fill(folder.begin(), folder.end(), 0);
    entry(folder, 0, ".          ", 0x10, 4, 0);
    entry(folder, 32, "..         ", 0x10, 0, 0);
    entry(folder, 64, "INNER   TXT", 0x20, 5, 100);

    // The disk BASICs, each a few tracks of 16 sectors of 256 bytes where
    // its system and a file lie: an entry, its chain, its data.
    auto blank = [](Disk& disk, int track) {
        disk.tracks[track] = fullTrack(track / 2, track % 2, 1, 16, 1);
        for (Record& r : disk.tracks[track]) std::fill(r.data.begin(), r.data.end(), 0xFF);
    };
    auto put = [](Record& r, std::size_t at, std::initializer_list<int> bytes) {
        for (int b : bytes) r.data[at++] = static_cast<std::uint8_t>(b);
    };
    Disk n88;  // 2D: system track C 18 H 1, a file at cluster 2 (track 1, R 1-8)
    blank(n88, 1);
    blank(n88, 37);
    put(n88.tracks[37][0], 0, {'F', 'I', 'L', 'E', ' ', ' ', 'B', 'A', 'S', 0x80, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    for (int copy = 13; copy < 16; ++copy) {
        put(n88.tracks[37][static_cast<std::size_t>(copy)], 2, {0xC3});
        put(n88.tracks[37][static_cast<std::size_t>(copy)], 74, {0xFE, 0xFE});
    }
    Disk fbasic;  // ID sector, table and directory on C 0-1, a file at cluster 0 (C 2 H 0)
    for (int t = 0; t < 5; ++t) blank(fbasic, t);
    put(fbasic.tracks[0][2], 0, {'S', ' ', ' '});
    put(fbasic.tracks[2][0], 5, {0x01, 0xC2});
    put(fbasic.tracks[2][3], 0, {'C', 'O', 'D', 'E', ' ', ' ', ' ', ' ', 0, 0, 0, 2, 0, 0, 0});
    put(fbasic.tracks[4][0], 0, {0x00, 0x00, 0x03, 0x12, 0x34, 1, 2, 3, 0xFF, 0, 0, 0x56, 0x78, 0x1A});
    Disk hubasic;  // table C 0 H 0 R 15, directory C 0 H 1, a file at cluster 2 (C 1 H 0)
    for (int t = 0; t < 3; ++t) blank(hubasic, t);
    std::fill(hubasic.tracks[0][14].data.begin(), hubasic.tracks[0][14].data.end(), 0);
    put(hubasic.tracks[0][14], 0, {0x01, 0x8F, 0x81});
    put(hubasic.tracks[1][0], 0, {0x01, 'F', 'I', 'L', 'E', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'b', 'i', 'n', ' ',
                                  0x2C, 0x01, 0x00, 0x30, 0x00, 0x30, 0x86, 0x41, 0x23, 0x12, 0x34, 0x00, 0x02, 0x00});

    // For fuzz_back: a small disk as HFE (an FM track 0, a deleted and a
    // damaged record), and a raw image with its geometry in front.
    Disk small;
    for (int t = 0; t < 4; ++t) small.tracks[t] = fullTrack(t / 2, t % 2, 1, 8, 1);
    for (Record& r : small.tracks[0]) r.density = 0x40;
    small.tracks[1][2].deleted = 0x10;
    small.tracks[2][3].status = 0xB0;
    Bytes hfe = asForm(small, "hfe", dir + "/small.d88");
    Bytes raw = {'R', 1, 1, 7, 1, 1};
    Bytes rawSectors = asForm(small, "raw", dir + "/small.d88");
    raw.resize(8, 0);
    raw.insert(raw.end(), rawSectors.begin(), rawSectors.end());

    struct Seed {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"hfe", hfe},
        {"raw", raw},
        {"fat12", fat.build()},
        {"n88-basic", n88.build()},
        {"f-basic", fbasic.build()},
        {"hu-basic", hubasic.build()},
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
