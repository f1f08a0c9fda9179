// Runs the built d88x in a scratch directory and checks standard output,
// standard error, the exit status and every file it leaves, byte for byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "disk_a_image.h"
#include "run_program.h"
#include "test_support.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

const std::string kRecognized = "\x44\x49\x53\x4B\x20\x41\x82\xF0\x94\x46\x8E\xAF\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x2E\x0A";
const std::string kOpenFailed =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

using Files = std::map<std::string, Bytes>;

// What one run should give.
struct Expected {
    std::string out;
    Files files;
    std::string err;
    int status = 0;
};

std::string slotText(int c, int h, int r, int length) {
    char text[64];
    std::snprintf(text, sizeof text, "C:%02x H:%02x R:%02x (%04x)  ", c, h, r, length);
    return text;
}

// Adds what a Disk A made by diskA gives: its fixed files and every music
// file that lies on the disk.
void addDiskA(Expected& e, const Directory& directory, int cylinders = 20) {  // runs must end on the disk
    e.out += kRecognized;
    e.out += "cutting ... PROG\ncutting ... VOICE1\ncutting ... VOICE2\n";
    e.files["PROG"] = runOf(1, 0, 1, 0x7000);
    e.files["VOICE1"] = runOf(5, 1, 9, 0x200);
    e.files["VOICE2"] = runOf(5, 1, 11, 0x100);
    int number = 0;
    for (int j = 0; j < 17; ++j) {
        if (j == 5) continue;
        int c = directory[j][0], h = directory[j][1] >> 4, r = directory[j][1] & 15, length = (directory[j][2] & 15) * 256;
        char name[16];
        std::snprintf(name, sizeof name, "MUS%02d", number++);
        e.out += slotText(c, h, r, length);
        if (length == 0 || r == 0 || h > 1 || c >= cylinders) continue;
        e.out += std::string("cutting ... ") + name + "\n";
        Bytes run = runOf(c, h, r, length);
        e.files[name] = run;
    }
}

class D88xTest : public ::testing::Test {
protected:
    std::string writeImage(const Bytes& bytes) {
        std::string path = images.file("image" + std::to_string(++imageCount) + ".d88");
        EXPECT_TRUE(writeImageFile(path, bytes));
        return path;
    }
    ProgramRun run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
        return runProgram(D88X_PATH, argv, work.path(), options);
    }
    ProgramRun runOn(const Bytes& image, const RunOptions& options = {}) {
        return run({D88X_PATH, writeImage(image)}, options);
    }
    // Checks the run and that the directory holds exactly the files expected (and those in keep).
    void check(const ProgramRun& got, const Expected& want, const std::vector<std::string>& keep = {}) {
        check(got, want, work, keep);
    }
    void check(const ProgramRun& got, const Expected& want, const TempDir& dir, const std::vector<std::string>& keep = {}) {
        EXPECT_EQ(got.status, want.status);
        EXPECT_TRUE(sameBytes(toBytes(want.out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(want.err), got.err)) << "standard error";
        std::vector<std::string> names;
        for (const auto& [name, bytes] : want.files) names.push_back(name);
        names.insert(names.end(), keep.begin(), keep.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listDirectory(dir.path()), names);
        for (const auto& [name, bytes] : want.files) EXPECT_TRUE(sameBytes(bytes, readFile(dir.file(name)))) << name;
    }

    TempDir images;
    TempDir work;
    int imageCount = 0;
};

TEST_F(D88xTest, CompleteDiskA) {
    Directory directory = sampleDirectory();
    ProgramRun got = runOn(diskA(directory).build());
    const std::string out = kRecognized +
                            "cutting ... PROG\n"
                            "cutting ... VOICE1\n"
                            "cutting ... VOICE2\n"
                            "C:0c H:00 R:01 (0400)  cutting ... MUS00\n"
                            "C:0c H:00 R:05 (0300)  cutting ... MUS01\n"
                            "C:0c H:00 R:08 (0c00)  cutting ... MUS02\n"
                            "C:0c H:01 R:04 (0f00)  cutting ... MUS03\n"
                            "C:0d H:00 R:03 (0200)  cutting ... MUS04\n"
                            "C:0d H:00 R:05 (0100)  cutting ... MUS05\n"
                            "C:00 H:00 R:00 (0000)  C:0e H:00 R:01 (0800)  cutting ... MUS07\n"
                            "C:0e H:00 R:09 (0800)  cutting ... MUS08\n"
                            "C:00 H:00 R:00 (0000)  C:0f H:01 R:0e (0f00)  cutting ... MUS10\n"
                            "C:10 H:01 R:0b (0600)  cutting ... MUS11\n"
                            "C:11 H:00 R:01 (0a00)  cutting ... MUS12\n"
                            "C:00 H:00 R:00 (0000)  C:12 H:01 R:02 (0500)  cutting ... MUS14\n"
                            "C:13 H:00 R:07 (0900)  cutting ... MUS15\n";
    Expected want;
    addDiskA(want, directory);
    EXPECT_TRUE(sameBytes(toBytes(out), toBytes(want.out))) << "the expectation itself";
    check(got, want);
    // Spot checks that do not go through runOf.
    EXPECT_TRUE(sameBytes(sectorData(1, 0, 1, 1), Bytes(want.files["PROG"].begin(), want.files["PROG"].begin() + 256)));
    EXPECT_TRUE(sameBytes(sectorData(4, 0, 16, 1), Bytes(want.files["PROG"].end() - 256, want.files["PROG"].end())));
    EXPECT_TRUE(sameBytes(sectorData(16, 0, 12, 1), Bytes(want.files["MUS10"].end() - 256, want.files["MUS10"].end())));
}

TEST_F(D88xTest, ImagesWithoutDiskA) {
    Disk wrongText = diskA(sampleDirectory());
    wrongText.tracks[0][6].data[15] = 'l';
    Disk noIdSector = diskA(sampleDirectory());
    noIdSector.tracks[0].erase(noIdSector.tracks[0].begin() + 6);
    Disk idOnWrongHead = diskA(sampleDirectory());
    idOnWrongHead.tracks[0][6].h = 1;
    struct Case {
        const char* what;
        Bytes image;
    } cases[] = {
        {"empty file", {}},
        {"no complete disk header", Bytes(687, 0)},
        {"text differs in its last byte", wrongText.build()},
        {"no identification sector", noIdSector.build()},
        {"identification sector with another ID", idOnWrongHead.build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(runOn(c.image), Expected{});
    }
}

TEST_F(D88xTest, SeveralDisks) {
    Directory two{};
    two[0] = slot(12, 1, 3, 2);
    two[6] = slot(13, 0, 16, 1);
    Disk plain = diskA(sampleDirectory());
    plain.tracks[0][6].data[0] = 'X';
    Disk noDirectory = diskA(sampleDirectory());
    noDirectory.tracks[1].pop_back();

    Expected secondOnly;
    addDiskA(secondOnly, two);

    Expected both;  // the second overwrites MUS00 and MUS01 and leaves the rest
    addDiskA(both, sampleDirectory());
    addDiskA(both, two);
    Expected firstPart;
    addDiskA(firstPart, sampleDirectory());
    for (const char* name : {"MUS02", "MUS03", "MUS04", "MUS05", "MUS07", "MUS08", "MUS10", "MUS11", "MUS12", "MUS14", "MUS15"})
        both.files[name] = firstPart.files[name];

    // A missing directory decodes as zeros, not as the earlier disk's directory.
    Expected missingDirectory;
    addDiskA(missingDirectory, sampleDirectory());
    addDiskA(missingDirectory, Directory{});
    missingDirectory.files = firstPart.files;
    // A missing identification sector is judged by itself, not by what the
    // last read left in the buffer: here MUS15 starts with the text.
    Disk lastStartsWithText = diskA(sampleDirectory());
    std::copy(kIdentification, kIdentification + 16, lastStartsWithText.tracks[19 * 2][6].data.begin());
    Expected thenNoId;
    addDiskA(thenNoId, sampleDirectory());
    std::copy(kIdentification, kIdentification + 16, thenNoId.files["MUS15"].begin());
    Disk noId = diskA(sampleDirectory());
    noId.tracks[0].erase(noId.tracks[0].begin() + 6);

    // A size field of 0 makes the scan find the same disk 64 times, and puts
    // every track beyond the disk: nothing is read, and the run ends.
    Disk sizeZero = diskA(two);
    sizeZero.forcedSize = 0;

    // A blank disk (every table entry equal to its size, the blank-track
    // marker) before a Disk A whose header starts like a record that skips
    // the rest of that header: the blank disk's walks must not go on into
    // the Disk A's records.
    Disk blank;
    for (int t = 0; t < 164; ++t) blank.forcedTrackOffsets[t] = 0x2B0;
    Disk lure = diskA(two);
    lure.name = std::string("\xFF\xFF\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0\xA0\x02", 16);  // count 0xFFFF, length 0x2A0

    struct Case {
        const char* what;
        std::vector<Disk> disks;
        Expected want;
    } cases[] = {
        {"only the second is Disk A", {plain, diskA(two)}, secondOnly},
        {"disk size 0", {sizeZero, diskA(two)}, Expected{}},
        {"blank disk before a Disk A", {blank, lure}, secondOnly},
        {"two Disk A", {diskA(sampleDirectory()), diskA(two)}, both},
        {"second Disk A without directory", {diskA(sampleDirectory()), noDirectory}, missingDirectory},
        {"disk without identification sector after a Disk A", {lastStartsWithText, noId}, thenNoId},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fresh;
        ProgramRun got = runProgram(D88X_PATH, {D88X_PATH, writeImage(buildImage(c.disks))}, fresh.path());
        check(got, c.want, fresh);
    }
}

TEST_F(D88xTest, RunsThatAreMissingOrBreakOff) {
    // PROG's track without R 1: no PROG and no text for it; the rest goes on.
    Disk noProgStart = diskA(sampleDirectory());
    noProgStart.tracks[2].erase(noProgStart.tracks[2].begin());
    Expected withoutProg;
    addDiskA(withoutProg, sampleDirectory());
    withoutProg.out.erase(withoutProg.out.find("cutting ... PROG\n"), 17);
    withoutProg.files.erase("PROG");
    // Standard error says so; the status stays 0.
    withoutProg.err = "d88x: PROG: not written: C 01 H 00 R 01 missing\n";

    // PROG breaks off after 10 sectors: full length, the rest zeros, even
    // where an earlier disk's PROG was in the buffer.
    Disk shortProg = diskA(sampleDirectory());
    shortProg.tracks[2].resize(10);
    for (Record& r : shortProg.tracks[2]) r.sectorCount = 10;
    Expected twoProgs;
    addDiskA(twoProgs, sampleDirectory());
    addDiskA(twoProgs, sampleDirectory());
    Bytes prog = runOf(1, 0, 1, 2560);
    prog.resize(0x7000, 0);
    twoProgs.files["PROG"] = prog;
    twoProgs.err = "d88x: PROG: incomplete: zeros from 0x0a00: C 01 H 00 R 0b missing\n";

    // Music entries that name no sector: R 0, head 2, a cylinder past the disk.
    Directory odd{};
    odd[0] = slot(12, 0, 0, 3);
    odd[1] = slot(12, 2, 1, 3);
    odd[2] = slot(40, 0, 1, 3);
    odd[3] = slot(13, 1, 14, 15);  // R 14 to 16, then R 1 to 12 of the next cylinder
    odd[4] = Slot{14, 0x02, 0xF3, 0};  // the length byte's high nibble is not part of the length
    Expected oddWant;
    addDiskA(oddWant, odd);
    // R 0 and a length of 0 name nothing: no line for them.
    oddWant.err = "d88x: MUS01: not written: C 0c H 02 R 01 missing\n"
                  "d88x: MUS02: not written: C 28 H 00 R 01 missing\n";

    struct Case {
        const char* what;
        std::vector<Disk> disks;
        Expected want;
    } cases[] = {
        {"PROG's first sector missing", {noProgStart}, withoutProg},
        {"PROG breaks off after 10 sectors", {diskA(sampleDirectory()), shortProg}, twoProgs},
        {"entries that name no sector", {diskA(odd)}, oddWant},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fresh;
        check(runProgram(D88X_PATH, {D88X_PATH, writeImage(buildImage(c.disks))}, fresh.path()), c.want, fresh);
    }
    EXPECT_EQ(oddWant.out.substr(oddWant.out.find("C:0c")),
              "C:0c H:00 R:00 (0300)  C:0c H:02 R:01 (0300)  C:28 H:00 R:01 (0300)  C:0d H:01 R:0e (0f00)  "
              "cutting ... MUS03\nC:0e H:00 R:02 (0300)  cutting ... MUS04\n" +
                  [] {
                      std::string rest;
                      for (int i = 0; i < 11; ++i) rest += slotText(0, 0, 0, 0);
                      return rest;
                  }());
}

TEST_F(D88xTest, ExistingFilesAreReplacedOrLeftAlone) {
    // MUS00 is longer than what replaces it; MUS15 is not written by this image.
    ASSERT_TRUE(writeFile(work.file("MUS00"), Bytes(5000, 0x55)));
    ASSERT_TRUE(writeFile(work.file("MUS15"), toBytes("earlier")));
    Directory one{};
    one[0] = slot(12, 0, 1, 1);
    Expected want;
    addDiskA(want, one);
    want.files["MUS15"] = toBytes("earlier");
    check(runOn(diskA(one).build()), want);
}

TEST_F(D88xTest, CommandLineAndOpenFailures) {
    Bytes bytes = diskA(sampleDirectory()).build();
    std::string image = writeImage(bytes);
    std::string usage = std::string("Usage: ") + D88X_PATH + " [d88file]\n";
    // cat IMAGE | d88x /dev/stdin: a pipe cannot seek, and would read as no disks.
    Bytes compact = compactDiskA().build();
    RunOptions fromPipe;
    fromPipe.pipedInput = &compact;
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string err;
        RunOptions options;
    } cases[] = {
        {"no argument", {D88X_PATH}, usage, {}},
        {"two arguments", {D88X_PATH, image, image}, usage, {}},
        {"name as invoked", {"some/other-name", image, "x"}, "Usage: some/other-name [d88file]\n", {}},
        {"empty program name", {"", image, "x"}, "Usage: d88x [d88file]\n", {}},
        {"no argument vector at all", {}, "Usage: d88x [d88file]\n", {}},
        {"missing image", {D88X_PATH, images.file("missing.d88")}, kOpenFailed, {}},
        {"directory as image", {D88X_PATH, images.path()}, kOpenFailed, {}},
        {"image on a pipe", {D88X_PATH, "/dev/stdin"}, kOpenFailed, fromPipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expected want;
        want.err = c.err;
        want.status = 1;
        check(run(c.argv, c.options), want);
    }
}

// The file is not written and its error line follows: right after its
// "cutting" text when both streams are merged, otherwise on standard error.
void failFile(Expected& want, const std::string& name, const std::string& reason, bool merged,
              const std::string& verb = "create") {
    want.files.erase(name);
    std::string line = "d88x: cannot " + verb + " " + name + ": " + reason + "\n";
    std::string cutting = "cutting ... " + name + "\n";
    if (merged) want.out.insert(want.out.find(cutting) + cutting.size(), line);
    else want.err += line;
    want.status = 1;
}

Expected sampleOutput() {
    Expected want;
    addDiskA(want, sampleDirectory());
    return want;
}

mode_t typeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

std::string linkTarget(const std::string& path) {
    std::error_code failed;
    std::string target = fs::read_symlink(path, failed).string();
    return failed ? "" : target;
}

TEST_F(D88xTest, LinksInTheWayAreReplacedNeverFollowed) {
    TempDir outside;
    ASSERT_TRUE(writeFile(outside.file("target"), toBytes("outside")));
    ASSERT_TRUE(writeFile(outside.file("other name"), toBytes("old")));
    fs::create_directory(outside.file("dir"));
    fs::create_symlink(outside.file("target"), work.file("PROG"));
    fs::create_hard_link(outside.file("other name"), work.file("VOICE1"));
    fs::create_symlink(work.file("nowhere"), work.file("MUS00"));
    fs::create_symlink(outside.file("dir"), work.file("MUS01"));
    check(runOn(diskA(sampleDirectory()).build()), sampleOutput());

    mode_t mask = umask(0);
    umask(mask);
    for (const char* name : {"PROG", "VOICE1", "MUS00", "MUS01", "MUS02"}) {
        SCOPED_TRACE(name);
        struct stat info;
        ASSERT_EQ(lstat(work.file(name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << "permissions as for any new file";
    }
    EXPECT_TRUE(sameBytes(toBytes("outside"), readFile(outside.file("target"))));
    EXPECT_TRUE(sameBytes(toBytes("old"), readFile(outside.file("other name"))));
    EXPECT_EQ(listDirectory(outside.path()), (std::vector<std::string>{"dir", "other name", "target"}));
    EXPECT_TRUE(listDirectory(outside.file("dir")).empty());
}

TEST_F(D88xTest, EarlierFilesSurviveAWriteThatFails) {
    for (bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
        TempDir dir, outside;
        Bytes earlier(5000, 0x55);
        ASSERT_TRUE(writeFile(dir.file("PROG"), earlier));
        ASSERT_TRUE(writeFile(outside.file("target"), toBytes("outside")));
        ASSERT_TRUE(writeFile(outside.file("other name"), toBytes("old")));
        fs::create_symlink(outside.file("target"), dir.file("MUS03"));
        fs::create_hard_link(outside.file("other name"), dir.file("MUS02"));
        RunOptions limited;
        limited.fileSizeLimit = 3000;  // PROG, MUS02, MUS03 and MUS10 are larger
        limited.ignoreFileSizeSignal = ignored;
        ProgramRun got =
            runProgram(D88X_PATH, {D88X_PATH, writeImage(diskA(sampleDirectory()).build())}, dir.path(), limited);

        Expected want = sampleOutput();
        for (const char* name : {"PROG", "MUS02", "MUS03", "MUS10"}) failFile(want, name, "File too large", false, "write");
        want.files["PROG"] = earlier;
        want.files["MUS02"] = toBytes("old");
        want.files["MUS03"] = toBytes("outside");  // read through the link, which stays
        check(got, want, dir);
        EXPECT_EQ(linkTarget(dir.file("MUS03")), outside.file("target"));
        EXPECT_TRUE(sameBytes(toBytes("old"), readFile(outside.file("other name"))));
    }
}

TEST_F(D88xTest, WhatIsNoRegularFileOrLinkIsNotReplaced) {
    ASSERT_EQ(mkdir(work.file("PROG").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.file("MUS03").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(work.file("MUS03/inside"), toBytes("kept")));
    ASSERT_EQ(mkfifo(work.file("VOICE1").c_str(), 0644), 0);  // opening it would wait for a writer
    RunOptions merged;
    merged.mergeOutput = true;
    ProgramRun got = runOn(diskA(sampleDirectory()).build(), merged);

    Expected want = sampleOutput();
    failFile(want, "PROG", "Is a directory", true);
    failFile(want, "VOICE1", "not a regular file", true);
    failFile(want, "MUS03", "Is a directory", true);
    check(got, want, {"MUS03", "PROG", "VOICE1"});
    EXPECT_EQ(typeOf(work.file("PROG")), S_IFDIR);
    EXPECT_EQ(typeOf(work.file("VOICE1")), S_IFIFO);
    EXPECT_TRUE(sameBytes(toBytes("kept"), readFile(work.file("MUS03/inside"))));
}

TEST_F(D88xTest, TheImageIsNeverReplaced) {
    // cp IMAGE PROG; d88x PROG, with two more names for the image.
    Bytes image = diskA(sampleDirectory()).build();
    ASSERT_TRUE(writeFile(work.file("PROG"), image));
    fs::create_hard_link(work.file("PROG"), work.file("VOICE1"));
    fs::create_symlink("PROG", work.file("MUS00"));
    RunOptions merged;
    merged.mergeOutput = true;
    ProgramRun got = run({D88X_PATH, "PROG"}, merged);

    Expected want = sampleOutput();
    for (const char* name : {"PROG", "VOICE1", "MUS00"}) failFile(want, name, "it is the image being read", true);
    for (const char* name : {"PROG", "VOICE1", "MUS00"}) want.files[name] = image;
    check(got, want);
    EXPECT_EQ(linkTarget(work.file("MUS00")), "PROG");
}

TEST_F(D88xTest, ReadOnlyDirectory) {
    ASSERT_TRUE(writeFile(work.file("MUS15"), toBytes("earlier")));
    std::string image = writeImage(diskA(sampleDirectory()).build());
    // Reachable by nobody, whom the run becomes when the tests run as root.
    ASSERT_EQ(chmod(images.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    ASSERT_EQ(chmod(work.path().c_str(), 0555), 0);
    RunOptions options;
    options.unprivileged = true;
    ProgramRun got = run({D88X_PATH, image}, options);
    ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);

    Expected want = sampleOutput();
    for (const auto& [name, bytes] : sampleOutput().files) failFile(want, name, "Permission denied", false);
    // In the order the files are cut.
    want.err.clear();
    for (const char* name : {"PROG", "VOICE1", "VOICE2", "MUS00", "MUS01", "MUS02", "MUS03", "MUS04", "MUS05", "MUS07",
                             "MUS08", "MUS10", "MUS11", "MUS12", "MUS14", "MUS15"})
        want.err += std::string("d88x: cannot create ") + name + ": Permission denied\n";
    want.files["MUS15"] = toBytes("earlier");
    check(got, want);
}

TEST_F(D88xTest, StandardOutputThatFails) {
    const std::string noSpace = "d88x: write error on standard output: No space left on device\n";
    const std::string badDescriptor = "d88x: write error on standard output: Bad file descriptor\n";
    const std::string brokenPipe = "d88x: write error on standard output: Broken pipe\n";
    struct Case {
        const char* what;
        RunOptions options;
        std::string err;
        int status;
    } cases[] = {
        {"full device", [] { RunOptions o; o.outputPath = "/dev/full"; return o; }(), noSpace, 1},
        {"closed", [] { RunOptions o; o.closed = {1}; return o; }(), badDescriptor, 1},
        // Without the guard the image would be descriptor 0 and the first output file descriptor 1.
        {"input and output closed", [] { RunOptions o; o.closed = {0, 1}; return o; }(), badDescriptor, 1},
        {"all three closed", [] { RunOptions o; o.closed = {0, 1, 2}; return o; }(), "", 1},
        {"closed pipe", [] { RunOptions o; o.outputToClosedPipe = true; return o; }(), "", 128 + SIGPIPE},
        {"closed pipe, SIGPIPE ignored", [] { RunOptions o; o.outputToClosedPipe = true; o.ignoreBrokenPipe = true; return o; }(), brokenPipe, 1},
    };
    std::string image = writeImage(diskA(sampleDirectory()).build());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ProgramRun got = runProgram(D88X_PATH, {D88X_PATH, image}, dir.path(), c.options);
        Expected want = sampleOutput();
        want.out.clear();  // not captured
        want.err = c.err;
        want.status = c.status;
        check(got, want, dir);
    }
}

TEST_F(D88xTest, ReadErrorsOnTheImage) {
    // Reads of this image: the scan's two (none past the end the file had at
    // open), then for each disk its header and one window over the whole disk.
    std::string image = writeImage(buildImage({diskA(sampleDirectory()), diskA(sampleDirectory())}));
    Expected firstDisk = sampleOutput();
    firstDisk.err = "d88x: cannot read " + image + ": Input/output error\n";
    firstDisk.status = 1;
    Expected nothing;
    nothing.err = firstDisk.err;
    nothing.status = 1;
    Expected openFailed;
    openFailed.err = kOpenFailed;
    openFailed.status = 1;
    struct Case {
        const char* what;
        int nth;
        Expected want;
    } cases[] = {
        {"from the first read", 1, openFailed},
        {"from the first read after the scan", 3, nothing},
        {"from the second disk's header on", 5, firstDisk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ProgramRun got = runWithReadErrors({D88X_PATH, image}, dir.path(), image, c.nth);
        if (got.status == -1) GTEST_SKIP() << "no strace here";
        check(got, c.want, dir);
    }
}

// Each file that lacks data is named on standard error; what is cut and
// the status stay as they are.
TEST_F(D88xTest, IncompleteFilesAreNamed) {
    Bytes truncated = diskA(sampleDirectory()).build();
    truncated.resize(20000);
    Disk manyDamaged = compactDiskA();  // PROG's sectors on C 01 H 01: a status no table names, then ten CRC errors
    manyDamaged.tracks[3][0].status = 0x44;
    for (int i = 1; i <= 10; ++i) manyDamaged.tracks[3][static_cast<std::size_t>(i)].status = 0xB0;
    struct Case {
        const char* what;
        Bytes image;
        std::string err;
    } cases[] = {
        {"damaged Disk A", damagedDiskA(),
         "d88x: PROG: incomplete: zeros from 0x3400: C 02 H 01 R 05 missing\n"
         "d88x: PROG: holds damaged sectors: C 01 H 01 R 02 ID CRC error\n"
         "d88x: VOICE1: holds damaged sectors: C 05 H 01 R 0a deleted data\n"
         "d88x: VOICE2: not written: C 05 H 01 R 0b short\n"
         "d88x: MUS01: holds damaged sectors: C 02 H 01 R 0f data CRC error\n"
         "d88x: MUS02: incomplete: zeros from 0x01c8: C 05 H 01 R 0d short\n"},
        {"damaged sectors past the first eight", manyDamaged.build(),
         "d88x: PROG: holds damaged sectors: C 01 H 01 R 01 controller status 0x44, C 01 H 01 R 02 data CRC error, "
         "C 01 H 01 R 03 data CRC error, C 01 H 01 R 04 data CRC error, C 01 H 01 R 05 data CRC error, C 01 H 01 R 06 data "
         "CRC error, C 01 H 01 R 07 data CRC error, C 01 H 01 R 08 data CRC error, and 3 more\n"},
        {"image cut short", truncated,
         "d88x: PROG: incomplete: zeros from 0x2600: C 02 H 00 R 07 missing\n"
         "d88x: VOICE1: not written: C 05 H 01 R 09 missing\n"
         "d88x: VOICE2: not written: C 05 H 01 R 0b missing\n"
         "d88x: MUS00: not written: C 0c H 00 R 01 missing\n"
         "d88x: MUS01: not written: C 0c H 00 R 05 missing\n"
         "d88x: MUS02: not written: C 0c H 00 R 08 missing\n"
         "d88x: MUS03: not written: C 0c H 01 R 04 missing\n"
         "d88x: MUS04: not written: C 0d H 00 R 03 missing\n"
         "d88x: MUS05: not written: C 0d H 00 R 05 missing\n"
         "d88x: MUS07: not written: C 0e H 00 R 01 missing\n"
         "d88x: MUS08: not written: C 0e H 00 R 09 missing\n"
         "d88x: MUS10: not written: C 0f H 01 R 0e missing\n"
         "d88x: MUS11: not written: C 10 H 01 R 0b missing\n"
         "d88x: MUS12: not written: C 11 H 00 R 01 missing\n"
         "d88x: MUS14: not written: C 12 H 01 R 02 missing\n"
         "d88x: MUS15: not written: C 13 H 00 R 07 missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = runOn(c.image);
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(sameBytes(toBytes(c.err), got.err));
    }
}

// Only a regular file is an image: the open neither waits for a FIFO's
// writer nor reads a device for ever.
TEST_F(D88xTest, WhatIsNoRegularFileIsRefusedAtOnce) {
    std::string fifo = images.file("fifo.d88");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions quick;
    quick.timeoutSeconds = 2;
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        Expected refused;
        refused.err = kOpenFailed;
        refused.status = 1;
        check(run({D88X_PATH, path}, quick), refused);
    }
}

// Every catchable signal that would end the process, while a file is
// written, removes its temporary file and leaves the earlier file; the
// process ends by the signal (those that dump core too, without a core here).
TEST_F(D88xTest, SignalsLeaveNothingBehind) {
    std::string image = writeImage(diskA(sampleDirectory()).build());
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("PROG"), toBytes("earlier")));
        RunOptions options;
        options.inChild = [] {
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        };
        std::string where = dir.path();
        std::string seen;  // what the program was doing when the signal went
        // The signal goes once PROG's temporary file is there and the
        // program is held up in its write (system call 1 on x86-64).
        options.whileRunning = [signal, where, &seen](pid_t) {
            pid_t program = -1;
            std::string proc;
            for (int tries = 0; tries < 500; ++tries) {
                if (program < 0) {
                    program = programIn(D88X_PATH, where);
                    proc = "/proc/" + std::to_string(program);
                }
                std::vector<std::string> names = listDirectory(where);
                Bytes call = readFile(proc + "/syscall");
                bool writing = call.size() > 2 && call[0] == '1' && call[1] == ' ';
                if (writing && std::any_of(names.begin(), names.end(),
                                           [](const std::string& n) { return n.rfind(".d88x-PROG-", 0) == 0; }))
                    break;
                usleep(10000);
            }
            Bytes status = readFile(proc + "/status");
            std::string text(status.begin(), status.end());
            std::size_t ignored = text.find("SigIgn:");
            seen = ignored == std::string::npos ? "no process" : text.substr(ignored, text.find('\n', ignored) - ignored);
            if (program > 0) kill(program, signal);
        };
        // PROG's temporary file's first write, held up for 1 s.
        ProgramRun got = runWithSlowWrite({D88X_PATH, image}, dir.path(), ".d88x-PROG-", 1000000, options);
        SCOPED_TRACE(seen);
        if (got.status == -1) GTEST_SKIP() << "no strace here";
        ASSERT_NE(got.status, -2) << "no write to PROG's temporary file";
        EXPECT_EQ(got.status, 128 + signal);
        EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"PROG"});
        EXPECT_TRUE(sameBytes(toBytes("earlier"), readFile(dir.file("PROG"))));
    }
}

// Names made in advance where the temporary files of old were
// (.d88x-NAME-PID-K) are passed by: the temporary names are random.
TEST_F(D88xTest, TemporaryNamesCannotBeTakenInAdvance) {
    RunOptions options;
    options.inChild = [] {
        char name[64];
        for (const char* file : {"PROG", "VOICE1", "MUS00"})
            for (int k = 0; k < 100; ++k) {
                std::snprintf(name, sizeof name, ".d88x-%s-%ld-%d", file, static_cast<long>(getpid()), k);
                if (symlink("../elsewhere", name) != 0) _exit(125);
            }
    };
    ProgramRun got = run({D88X_PATH, writeImage(diskA(sampleDirectory()).build())}, options);
    std::vector<std::string> taken;
    for (const std::string& name : listDirectory(work.path()))
        if (name.rfind(".d88x-", 0) == 0) taken.push_back(name);
    EXPECT_EQ(taken.size(), 300u);
    check(got, sampleOutput(), taken);
}

// An image that changes while it is read is a failure, said last.
TEST_F(D88xTest, AnImageThatChangesIsAFailure) {
    std::string image = writeImage(diskA(sampleDirectory()).build());
    RunOptions options;
    options.whileRunning = [image](pid_t) {
        usleep(300000);
        truncate(image.c_str(), 20000);
    };
    // The third read is the first disk's window, held up for a second.
    ProgramRun got = runWithSlowImageRead({D88X_PATH, image}, work.path(), image, 3, 1000000, options);
    if (got.status == -1) GTEST_SKIP() << "no strace here";
    EXPECT_EQ(got.status, 1);
    std::string err(got.err.begin(), got.err.end());
    std::string last = "d88x: " + image + " changed while it was read\n";
    ASSERT_GE(err.size(), last.size()) << err;
    EXPECT_EQ(err.substr(err.size() - last.size()), last);
    // Nothing made from it after the change is put in place, and each is said.
    EXPECT_EQ(listDirectory(work.path()), std::vector<std::string>{});
    EXPECT_NE(err.find("d88x: PROG: not written: the image changed while it was read\n"), std::string::npos) << err;
}

}  // namespace
