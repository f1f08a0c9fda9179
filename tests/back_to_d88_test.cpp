// d88conv --to d88 of what it wrote as HFE and raw: the same records back,
// held to the source through the reader (IDs, density, marks, CRC states,
// data), on fixtures and on the real images. The programs run in a scratch
// directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <d88/d88_disk.h>
#include <d88/disk_image.h>
#include <d88/formats.h>
#include <d88/record_state.h>

#include "image_builder.h"
#include "conv_lines.h"
#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

const std::string kRealImages = D88X_REAL_IMAGES;

// A track's records as a controller would read them again: what an HFE
// file can hold of each (no address mark is no data mark there; another
// status is none).
struct Read {
    d88::SectorId id;
    unsigned flags;
    Bytes data;  // empty without a data field
    bool operator==(const Read& o) const {
        return id.c == o.id.c && id.h == o.id.h && id.r == o.id.r && id.n == o.id.n && flags == o.flags && data == o.data;
    }
};

// Each place's records (cylinder x 2 + side), read from the image's disk.
std::vector<std::vector<Read>> placesOf(const std::string& path, int disk) {
    static d88::DiskImage image;  // 7 MiB: not on the stack
    std::vector<std::vector<Read>> places(2 * d88::kTrackCount);
    if (!image.open(path.c_str()) || !image.selectDisk(disk)) return {};
    d88::D88Disk d(image);
    d88::TrackMap map = d.trackMap();
    for (int p = 0; p < d88::placeCount(map); ++p) {
        d88::TrackPlace place = d88::placeAt(map, p);
        int t = d88::trackIndexOf(map, place);
        int count = d.recordCount(t);
        std::vector<d88::DiskRecord> records(static_cast<std::size_t>(count));
        count = d.listRecords(t, 0, records.data(), count);
        for (int i = 0; i < count; ++i) {
            const d88::DiskRecord& r = records[static_cast<std::size_t>(i)];
            unsigned flags = r.flags & ~d88::kOtherStatus;
            if ((flags & d88::kNoAddressMark) != 0) flags = (flags & ~d88::kNoAddressMark) | d88::kNoDataMark;
            Read read{r.id, flags, {}};
            if ((flags & d88::kNoDataMark) == 0) {
                read.data.resize(static_cast<std::size_t>(r.length));
                d.readRecordData(t, i, read.data.data(), r.length);
            }
            places[static_cast<std::size_t>(place.cylinder * 2 + place.side)].push_back(read);
        }
    }
    image.open(nullptr);
    return places;
}

// "C,H,S,SIZE" of a regular disk's places.
std::string geometryOf(const std::vector<std::vector<Read>>& places) {
    int last = 0, heads = 1;
    for (std::size_t p = 0; p < places.size(); ++p)
        if (!places[p].empty()) {
            last = static_cast<int>(p);
            if (p % 2 == 1) heads = 2;
        }
    return std::to_string(last / 2 + 1) + "," + std::to_string(heads) + "," + std::to_string(places[0].size()) + "," +
           std::to_string(places[0].empty() ? 256 : places[0][0].data.size());
}

class BackToD88Test : public ::testing::Test {
protected:
    ProgramRun conv(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {D88CONV_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramRun got = runProgram(D88CONV_PATH, argv, work.path());
        got.out = sizesChecked(got.out, work.path());
        return got;
    }
    // Each disk of the image to the form and back: its records as they were.
    void expectRoundTrip(const std::string& image, const char* form) {
        static d88::DiskImage reader;
        ASSERT_TRUE(reader.open(image.c_str()));
        int disks = reader.diskCount();
        reader.open(nullptr);
        for (int disk = 0; disk < disks; ++disk) {
            SCOPED_TRACE("disk " + std::to_string(disk));
            unlink(work.file("there").c_str());
            unlink(work.file("back.d88").c_str());
            ProgramRun there = conv({"--to", form, "--disk", std::to_string(disk), "-o", "there", image});
            if (there.status != 0) continue;  // a disk the form cannot hold (raw: one not regular)
            std::vector<std::vector<Read>> want = placesOf(image, disk);
            std::vector<std::string> args = {"--to", "d88", "-o", "back.d88", "there"};
            // A raw image's size may be another geometry's: it is given.
            if (std::string(form) == "raw") args.insert(args.begin() + 2, {"--geometry", geometryOf(want)});
            ProgramRun back = conv(args);
            ASSERT_EQ(back.status, 0) << std::string(back.err.begin(), back.err.end());
            std::vector<std::vector<Read>> got = placesOf(work.file("back.d88"), 0);
            ASSERT_EQ(got.size(), want.size());
            bool raw = std::string(form) == "raw";
            for (std::size_t p = 0; p < want.size(); ++p) {
                SCOPED_TRACE("place " + std::to_string(p));
                // A raw image holds each sector's data alone, in R order.
                if (raw) {
                    for (std::vector<Read>* side : {&want[p], &got[p]}) {
                        for (Read& r : *side) r.flags = 0;
                        std::sort(side->begin(), side->end(), [](const Read& a, const Read& b) { return a.id.r < b.id.r; });
                    }
                }
                EXPECT_TRUE(got[p] == want[p]);
            }
        }
    }
    TempDir work;
};

Disk fullDisk(int cylinders, int heads, int sectors, int n, std::uint8_t media) {
    Disk disk;
    disk.mediaType = media;
    for (int t = 0; t < cylinders * heads; ++t) disk.tracks[t] = fullTrack(t / heads, t % heads, 1, sectors, n);
    return disk;
}

TEST_F(BackToD88Test, FixturesThroughHfeAndRaw) {
    Disk damaged = fullDisk(4, 2, 16, 1, 0x00);
    for (Record& r : damaged.tracks[0]) r.density = 0x40;  // an FM track 0
    damaged.tracks[1][2].deleted = 0x10;
    damaged.tracks[1][3].status = 0xB0;
    damaged.tracks[1][4].status = 0xA0;
    damaged.tracks[2][5].status = 0xF0;
    damaged.tracks[2][5].data.clear();
    damaged.tracks[3][6].data = pattern(300, 3);  // longer than N
    damaged.tracks[3][7].data = pattern(100, 4);  // shorter
    damaged.tracks[3].push_back(damaged.tracks[3][0]);  // an ID twice
    Disk oneHead;  // at every other entry, as some writers leave them
    oneHead.mediaType = 0x30;
    for (int c = 0; c < 3; ++c) oneHead.tracks[2 * c] = fullTrack(c, 0, 1, 16, 1);
    struct Case {
        const char* what;
        Disk disk;
        bool raw;  // a regular disk, which raw holds
    } cases[] = {
        {"2D", fullDisk(40, 2, 16, 1, 0x00), true},
        {"2HD, 77 x 2 x 8 x 1024", fullDisk(77, 2, 8, 3, 0x20), true},
        {"2HD, 80 x 2 x 18 x 512", fullDisk(80, 2, 18, 2, 0x20), true},
        {"FM, deleted, CRC errors, no data mark, long, short and twice", damaged, false},
        {"one head", oneHead, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeImageFile(work.file("disk.d88"), c.disk.build()));
        expectRoundTrip(work.file("disk.d88"), "hfe");
        if (c.raw) expectRoundTrip(work.file("disk.d88"), "raw");
    }
}

TEST_F(BackToD88Test, RealImagesThroughHfeAndRaw) {
    if (access(kRealImages.c_str(), R_OK) != 0) GTEST_SKIP() << "no real images at " << kRealImages;
    for (const char* name : {"cpm-mz3500.d88", "cpm-pc8001.d88", "cpm-pc88.d88", "cpm-qc10.d88", "cpm-smc777.d88",
                             "csharp-writer-test.d88", "fm7-empty.d77", "fm7-mousedemo.d77", "fm77av-demo.d77", "mz2500-tool.d88",
                             "pc88-c-app-a.d88", "sword-sos-test.d88", "test-disk-1.d88", "test-disk-10.d88", "test-disk-6.d88",
                             "towns-fputest.d77", "x1-hubasic-2d.d88", "x68000-blank.d88"}) {
        SCOPED_TRACE(name);
        for (const char* form : {"hfe", "raw"}) {
            SCOPED_TRACE(form);
            expectRoundTrip(kRealImages + "/" + name, form);
        }
    }
}

}  // namespace

namespace {

// What is said of an HFE file read back: a file of each cylinder twice is
// halved, tracks that hold no record are named, and what is no HFE file
// this reads is refused with why.
TEST_F(BackToD88Test, WhatIsSaidOfHfeFiles) {
    ASSERT_TRUE(writeImageFile(work.file("two.d88"), fullDisk(40, 2, 16, 1, 0x00).build()));
    ASSERT_TRUE(writeImageFile(work.file("blank.d88"), Disk().build()));
    ASSERT_EQ(conv({"--to", "hfe", "--double-step=copies", "-o", "copies.hfe", "two.d88"}).status, 0);
    ASSERT_EQ(conv({"--to", "hfe", "-o", "blank.hfe", "blank.d88"}).status, 0);
    Bytes v3 = readFile(work.file("blank.hfe"));
    std::copy_n("HXCHFEV3", 8, v3.begin());
    ASSERT_TRUE(writeImageFile(work.file("v3.hfe"), v3));
    Bytes cut = readFile(work.file("blank.hfe"));
    cut[9] = 200;  // cylinders the track list does not hold
    cut.resize(600);
    ASSERT_TRUE(writeImageFile(work.file("cut.hfe"), cut));
    struct Case {
        const char* what;
        const char* file;
        int status;
        std::string out, err;
    } cases[] = {
        {"each cylinder twice", "copies.hfe", 0, "disk 0 -> copies-0.d88\n",
         "d88conv: disk 0: each of its 80 cylinders twice over: read as 40\n"},
        {"a blank disk", "blank.hfe", 0, "disk 0 -> blank-0.d88\n",
         "d88conv: disk 0: 80 of its tracks hold no record (C 00 H 00, C 00 H 01, C 01 H 00, C 01 H 01, ...): absent from "
         "what is written\n"},
        {"version 3", "v3.hfe", 1, "", "d88conv: v3.hfe: an HFE file of version 3, which is not read here\n"},
        {"a track list past the end", "cut.hfe", 1, "", "d88conv: cut.hfe: its track list lies past the file's end\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = conv({"--to", "d88", c.file});
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out));
        EXPECT_TRUE(sameBytes(toBytes(c.err), got.err));
    }
    // The halved file's records are the disk's own.
    std::vector<std::vector<Read>> want = placesOf(work.file("two.d88"), 0), got = placesOf(work.file("copies-0.d88"), 0);
    EXPECT_TRUE(got == want);
}

}  // namespace

namespace {

// A raw image read as a disk: a run of sectors goes on from the last R of
// a head to the first of the next, as a controller's multi-sector read.
TEST_F(BackToD88Test, ARunOfSectorsOfARawImage) {
    Bytes raw = pattern(2 * 2 * 4 * 256, 9);  // 2 x 2 x 4 x 256, sectors from 1
    ASSERT_TRUE(writeImageFile(work.file("disk.img"), raw));
    static d88::DiskImage file;
    ASSERT_TRUE(file.open(work.file("disk.img").c_str()));
    d88::RawImageDisk disk(file, d88::RawGeometryAsked{2, 2, 4, 256, 1, 0x00});
    // From C 0 H 1 R 3: R 3 and 4 of head 1, then cylinder 1 head 0 R 1 on.
    Bytes got(5 * 256);
    int n = disk.readRun(d88::SectorPlace{1, d88::SectorId{0, 1, 3, 1}}, d88::SectorRange{1, 4}, got.data(),
                         static_cast<int>(got.size()), nullptr, nullptr);
    EXPECT_EQ(n, 5 * 256);
    EXPECT_TRUE(sameBytes(Bytes(raw.begin() + 6 * 256, raw.begin() + 11 * 256), got));
    // Past the last sector of the disk the run stops.
    n = disk.readRun(d88::SectorPlace{3, d88::SectorId{1, 1, 4, 1}}, d88::SectorRange{1, 4}, got.data(), 2 * 256, nullptr, nullptr);
    EXPECT_EQ(n, 256);
    file.open(nullptr);
}

}  // namespace
