// Runs the built d88info on images made here and checks its output exactly.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "disk_a_image.h"
#include "disk_image.h"
#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

// Sixteen music lines of empty slots, MUS<first> onward.
std::string emptyMusicLines(int first) {
    std::string lines;
    for (int i = first; i < 16; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "    MUS%02d   C 00 H 00 R 00  0x0000  empty: not written\n", i);
        lines += line;
    }
    return lines;
}

// A Disk A with two faults: PROG's C 02 H 01 R 05 is missing, VOICE2's sector is short.
Bytes damagedDiskA() {
    Disk a = compactDiskA();
    a.tracks[5].erase(a.tracks[5].begin() + 4);
    a.tracks[11][2].data.resize(100);
    return a.build();
}

// A disk with odd records, one whose identification text differs, and a
// Disk A that holds nothing but its identification sector.
Bytes oddDisks() {
    Disk odd;
    odd.name = "ODD\x1b[31m";
    odd.mediaType = 0x55;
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
    otherText.tracks[0][0].data[15] = 'l';
    return buildImage({odd, otherText, bare});
}

const std::string kOddHead =
    "3 disks\n"
    "disk 0  offset 0x00000000  size 0x00000868  media 0x55\n"
    "  name \"ODD\\x1b[31m\"\n"
    "  not Disk A: no identification sector (track 0, C 00 H 00 R 07 N 01)\n"
    "  track   0:   4 records  C 00 H 00  R 01-03  N 01\n"
    "                ! 1 other C/H, 1 duplicate ID, 1 length not N, 1 sector count not 4\n";
const std::string kOddRecords =
    "      C 00 H 00 R 01 N 01  length 0x0100  count 9\n"
    "      C 00 H 00 R 02 N 01  length 0x00c8  count 4\n"
    "      C 03 H 00 R 03 N 01  length 0x0100  count 4\n"
    "      C 00 H 00 R 01 N 01  length 0x0100  count 4\n";
const std::string kOddTrack3 = "  track   3:   3 records  C 01 H 01  R 01-03  N 00\n";
const std::string kOddTrack3Records =
    "      C 01 H 01 R 01 N 00  length 0x0080  count 3\n"
    "      C 01 H 01 R 02 N 00  length 0x0080  count 3\n"
    "      C 01 H 01 R 03 N 00  length 0x0080  count 3\n";
const std::string kIdTrack = "  track   0:   1 record   C 00 H 00  R 07  N 01\n";
const std::string kIdRecord = "      C 00 H 00 R 07 N 01  length 0x0100  count 1\n";
const std::string kOtherTextHead =
    "disk 1  offset 0x00000868  size 0x000003c0  media 0x20 2HD\n"
    "  name \"\"\n"
    "  not Disk A: its identification sector starts \"TRK   0:SCT   7l\"\n";
const std::string kBareHead =
    "disk 2  offset 0x00000c28  size 0x000003c0  media 0x20 2HD\n"
    "  name \"NO DIRECTORY\"\n"
    "  Disk A\n";
const std::string kBareFiles =
    "  d88x writes:\n"
    "    PROG    C 01 H 00 R 01  0x7000  C 01 H 00 R 01 missing: not written\n"
    "    VOICE1  C 05 H 01 R 09  0x0200  C 05 H 01 R 09 missing: not written\n"
    "    VOICE2  C 05 H 01 R 0b  0x0100  C 05 H 01 R 0b missing: not written\n"
    "    (no music directory: C 00 H 01 R f7; every entry reads as empty)\n" +
    emptyMusicLines(0);

class D88infoTest : public ::testing::Test {
protected:
    std::string writeImage(const Bytes& bytes) {
        std::string path = dir.file("image.d88");
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    void expectRun(const std::vector<std::string>& argv, int status, const std::string& out, const std::string& err,
                   const RunOptions& options = {}) {
        ProgramRun got = runProgram(D88INFO_PATH, argv, dir.path(), options);
        EXPECT_EQ(got.status, status);
        EXPECT_TRUE(sameBytes(toBytes(out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(err), got.err)) << "standard error";
    }
    TempDir dir;
};

TEST_F(D88infoTest, DamagedDiskAShowsWhichSectorEachFileLacks) {
    std::string image = writeImage(damagedDiskA());
    expectRun({D88INFO_PATH, image}, 0,
              "1 disk\n"
              "disk 0  offset 0x00000000  size 0x000082a4  media 0x00 2D\n"
              "  name \"DISK A\"\n"
              "  Disk A\n"
              "  track   0:   1 record   C 00 H 00  R 07  N 01\n"
              "  track   1:   1 record   C 00 H 01  R f7  N 01\n"
              "  track   2:  16 records  C 01 H 00  R 01-10  N 01\n"
              "  track   3:  16 records  C 01 H 01  R 01-10  N 01\n"
              "  track   4:  16 records  C 02 H 00  R 01-10  N 01\n"
              "  track   5:  15 records  C 02 H 01  R 01-04,06-10  N 01\n"
              "  track   6:  16 records  C 03 H 00  R 01-10  N 01\n"
              "  track   7:  16 records  C 03 H 01  R 01-10  N 01\n"
              "  track   8:  16 records  C 04 H 00  R 01-10  N 01\n"
              "  track  11:   8 records  C 05 H 01  R 09-10  N 01  ! 1 length not N\n"
              "  d88x writes:\n"
              "    PROG    C 01 H 00 R 01  0x7000  C 02 H 01 R 05 missing: zeros from 0x3400\n"
              "    VOICE1  C 05 H 01 R 09  0x0200  complete\n"
              "    VOICE2  C 05 H 01 R 0b  0x0100  C 05 H 01 R 0b short: not written\n"
              "    MUS00   C 01 H 00 R 01  0x0400  complete\n"
              "    MUS01   C 02 H 01 R 0e  0x0f00  complete\n"
              "    MUS02   C 05 H 01 R 0c  0x0300  complete\n"
              "    MUS03   C 00 H 00 R 00  0x0000  empty: not written\n"
              "    MUS04   C 00 H 00 R 00  0x0000  empty: not written\n"
              "    MUS05   C 04 H 00 R 0f  0x0200  complete\n" +
                  emptyMusicLines(6),
              "");
}

TEST_F(D88infoTest, OddDisksAndTheirReasons) {
    std::string image = writeImage(oddDisks());
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string out;
    } cases[] = {
        {"tracks in short", {D88INFO_PATH, image},
         kOddHead + kOddTrack3 + kOtherTextHead + kIdTrack + kBareHead + kIdTrack + kBareFiles},
        {"every record", {D88INFO_PATH, "-v", image},
         kOddHead + kOddRecords + kOddTrack3 + kOddTrack3Records + kOtherTextHead + kIdTrack + kIdRecord + kBareHead +
             kIdTrack + kIdRecord + kBareFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRun(c.argv, 0, c.out, "");
    }
}

TEST_F(D88infoTest, CommandLineAndOpenFailures) {
    std::string image = writeImage(oddDisks());
    std::string usage = std::string("Usage: ") + D88INFO_PATH + " [-v] IMAGE.d88\n";
    std::string missing = dir.file("missing.d88");
    Bytes piped = oddDisks();
    RunOptions fromPipe;
    fromPipe.pipedInput = &piped;
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::string out, err;
        RunOptions options;
    } cases[] = {
        {"no argument", {D88INFO_PATH}, 1, "", usage, {}},
        {"two images", {D88INFO_PATH, image, image}, 1, "", usage, {}},
        {"unknown option", {D88INFO_PATH, "-x", image}, 1, "", usage, {}},
        {"option without image", {D88INFO_PATH, "-v"}, 1, "", usage, {}},
        {"no argument vector", {}, 1, "", "Usage: d88info [-v] IMAGE.d88\n", {}},
        {"missing image", {D88INFO_PATH, missing}, 1, "", "d88info: cannot open " + missing + ": No such file or directory\n", {}},
        {"path that would drive the terminal", {D88INFO_PATH, "x\x1b[2J\\.d88"}, 1, "",
         "d88info: cannot open x\\x1b[2J\\x5c.d88: No such file or directory\n", {}},
        {"directory", {D88INFO_PATH, dir.path()}, 1, "", "d88info: cannot open " + dir.path() + ": Is a directory\n", {}},
        {"image on a pipe", {D88INFO_PATH, "/dev/stdin"}, 1, "", "d88info: cannot open /dev/stdin: Illegal seek\n", fromPipe},
        {"empty image", {D88INFO_PATH, writeImage({})}, 0, "0 disks\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRun(c.argv, c.status, c.out, c.err, c.options);
    }
}

// All 164 tracks at one run of 65,535 empty records: -v would list them
// 164 times, some 500 MB.
Bytes longListing() {
    Disk disk;
    Record filler;
    filler.c = filler.h = filler.r = 0xFE;
    disk.tracks[0].assign(65535, filler);
    for (int t = 1; t < d88::kTrackCount; ++t) disk.forcedTrackOffsets[t] = d88::kDiskHeaderSize;
    return disk.build();
}

TEST_F(D88infoTest, StandardOutputThatFails) {
    std::string image = writeImage(oddDisks());
    std::string longImage = dir.file("long.d88");
    ASSERT_TRUE(writeFile(longImage, longListing()));
    auto options = [](auto set) {
        RunOptions o;
        set(o);
        return o;
    };
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        RunOptions options;
        int status;
        std::string err;
    } cases[] = {
        {"full device", {D88INFO_PATH, image}, options([](RunOptions& o) { o.outputPath = "/dev/full"; }), 1,
         "d88info: write error on standard output: No space left on device\n"},
        {"closed", {D88INFO_PATH, image}, options([](RunOptions& o) { o.closed = {1}; }), 1,
         "d88info: write error on standard output: Bad file descriptor\n"},
        {"closed pipe", {D88INFO_PATH, "-v", longImage}, options([](RunOptions& o) { o.outputToClosedPipe = true; }),
         128 + SIGPIPE, ""},
        // The listing must stop at the first failed write, long before it would end.
        {"closed pipe, SIGPIPE ignored", {D88INFO_PATH, "-v", longImage},
         options([](RunOptions& o) {
             o.outputToClosedPipe = true;
             o.ignoreBrokenPipe = true;
             o.timeoutSeconds = 2;
         }),
         1, "d88info: write error on standard output: Broken pipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRun(c.argv, c.status, "", c.err, c.options);
    }
}

TEST_F(D88infoTest, ReadErrorsOnTheImage) {
    std::string image = writeImage(damagedDiskA());
    struct Case {
        const char* what;
        int nth;
        std::string out, err;
    } cases[] = {
        {"from the first read", 1, "", "d88info: cannot open " + image + ": Input/output error\n"},
        // The scan's two reads, the header, then the disk's records.
        {"from the first read of the records", 4,
         "1 disk\n"
         "disk 0  offset 0x00000000  size 0x000082a4  media 0x00 2D\n"
         "  name \"DISK A\"\n"
         "  not Disk A: no identification sector (track 0, C 00 H 00 R 07 N 01)\n",
         "d88info: cannot read " + image + ": Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = runWithReadErrors({D88INFO_PATH, image}, dir.path(), image, c.nth);
        if (got.status == -1) GTEST_SKIP() << "no strace here";
        EXPECT_EQ(got.status, 1);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(c.err), got.err)) << "standard error";
    }
}

}  // namespace
