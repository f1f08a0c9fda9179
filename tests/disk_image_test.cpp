/*
 * Tests the d88 reader on images that are built in memory, written to a temporary directory and
 * opened through its public calls. A typical test opens an image, which counts its disks, selects
 * one, then reads or lists records by walking a track. The fixture's path and image are shared by
 * the steps of one test, so a later open replaces the earlier state. Sizes used throughout are
 * 0x2B0 (688) bytes for a disk header, 16 for a record header and 128 << N for a full sector. The
 * last test needs no image and checks record state flags.
 */
#include <d88/disk_image.h>
#include <d88/record_state.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_builder.h"
#include "test_support.h"

using d88::DiskImage;
using namespace d88test;

namespace {

// A disk with one track at index 0 holding the given records.
Disk oneTrack(std::vector<Record> records) {
    Disk disk;
    disk.tracks[0] = std::move(records);
    return disk;
}

// The data may be shorter or longer than the size code n implies, which lets tests tell the length
// field from N. Without a count, sectorCount stays unset and the builder chooses it; an explicit
// count can claim more or fewer records than the track has. The ID values are cut to a byte.
Record record(int c, int h, int r, int n, Bytes data, std::optional<int> count = std::nullopt) {
    Record out;
    out.c = static_cast<std::uint8_t>(c);
    out.h = static_cast<std::uint8_t>(h);
    out.r = static_cast<std::uint8_t>(r);
    out.n = static_cast<std::uint8_t>(n);
    out.data = std::move(data);
    out.sectorCount = count;
    return out;
}

// GoogleTest constructs a new fixture for each test, so no file or selected disk carries over from
// one test to the next.
class DiskImageTest : public ::testing::Test {
protected:
    // Writes the bytes as an image file and opens it in image.
    void openBytes(const Bytes& bytes) {
        // A failed ASSERT returns from this helper only, not from the test that called it, so the
        // test's next lines still run. The macro also requires the helper to return void.
        ASSERT_TRUE(writeFile(path, bytes));
        ASSERT_TRUE(image.open(path.c_str()));
    }
    void openDisk(const Disk& disk) {
        openBytes(disk.build());
        ASSERT_TRUE(image.selectDisk(0));
    }

    // The order of these members matters: path is initialised from dir, and destruction runs in
    // reverse, so image goes away before the directory that holds its file.
    TempDir dir;
    std::string path = dir.file("image.d88");
    DiskImage image;
};

// Calls made before any open must give empty results rather than fail. The second half shows the
// default numbering, with no setSectorRange call.
TEST_F(DiskImageTest, StartsWithNoStreamAndTheDefaultRange) {
    EXPECT_EQ(image.diskCount(), 0);
    EXPECT_EQ(image.mediaType(), -1);
    EXPECT_STREQ(image.diskName(), "");
    EXPECT_EQ(image.selectedDisk(), -1);
    EXPECT_FALSE(image.selectDisk(0));
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 0, buffer, 16), 0);
    EXPECT_EQ(image.readSectors(0, 0, 0, 1, 0, buffer, 16), 0);
    EXPECT_EQ(image.listSectorIds(0, buffer, 16), 0);

    // Default sector numbering 1 to 16: a run from R 16 goes on at R 1 of the next track.
    Disk disk;
    // Track 0 holds only R 16 and track 1 only R 1, each of 128 bytes. The 256 bytes asked for
    // below can therefore be reached only if the run wraps after R 16 and changes track.
    disk.tracks[0] = fullTrack(0, 0, 16, 1, 0);
    disk.tracks[1] = fullTrack(0, 1, 1, 1, 0);
    openDisk(disk);
    std::uint8_t run[256];
    EXPECT_EQ(image.readSectors(0, 0, 0, 16, 0, run, 256), 256);
}

// The scan steps from one header to the next by the size field, counts a disk only if its whole
// header is in the file, and stops at 64 disks. The table has cases on both sides of these limits.
TEST_F(DiskImageTest, ScanCountsCompleteDiskHeaders) {
    Disk plain = oneTrack(fullTrack(0, 0, 1, 2, 0));
    Disk sizeZero = plain;
    sizeZero.forcedSize = 0;
    Disk negative = plain;
    negative.forcedSize = 0xFFFFFFFFu;  // -1: would step back before the file
    Disk huge = plain;
    huge.forcedSize = 0x7FFFFFFFu;  // next disk beyond 2^31 - 1
    Bytes plainBytes = plain.build();
    Bytes trailing = plainBytes;
    // 687 bytes are one short of a disk header, so the filler after the disk must not count as
    // another one.
    trailing.resize(trailing.size() + 687, 0xAA);
    std::vector<Disk> seventy(70, plain);

    struct Case {
        const char* what;
        Bytes bytes;
        int disks;
    } cases[] = {
        {"empty file", {}, 0},
        {"shorter than a header", Bytes(687, 0), 0},
        {"one disk", plainBytes, 1},
        {"partial header after the last disk", trailing, 1},
        {"three disks", buildImage({plain, plain, plain}), 3},
        {"size 0 finds the same header 64 times", sizeZero.build(), 64},
        {"more than 64 disks", buildImage(seventy), 64},
        {"negative size ends the scan after that disk", buildImage({negative, plain}), 1},
        {"size beyond 2^31 - 1 ends the scan after that disk", buildImage({huge, plain}), 1},
    };
    // One reader opens the cases in turn, so a count left over from the case before would show up
    // as a wrong number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, c.bytes));
        ASSERT_TRUE(image.open(path.c_str()));
        EXPECT_EQ(image.diskCount(), c.disks);
    }
}

TEST_F(DiskImageTest, SizeZeroDisksAllStartAtTheSameHeader) {
    Disk disk = oneTrack(fullTrack(0, 0, 1, 1, 0));
    disk.forcedSize = 0;
    disk.name = "SAME";
    openBytes(disk.build());
    // Index 63 is the last of the 64 disks counted when the size is 0. Since the scan never moves
    // on, it must show the same name as index 0 would.
    ASSERT_TRUE(image.selectDisk(63));
    EXPECT_STREQ(image.diskName(), "SAME");
    std::uint8_t buffer[128];
    // Size 0 puts every track beyond the disk.
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 0, buffer, 128), 0);
}

TEST_F(DiskImageTest, OpenFailuresGiveTheirReason) {
    // A pipe holding a whole image is no regular file, so it is refused.
    int ends[2];
    // The image built below takes 688 + 16 + 128 = 832 bytes, which fits in the pipe's buffer, so
    // the write ends although nobody reads.
    ASSERT_EQ(pipe(ends), 0);
    Bytes bytes = oneTrack(fullTrack(0, 0, 1, 1, 0)).build();
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing the write end means that a reader of the pipe would meet the end of the data instead
    // of waiting for more.
    close(ends[1]);
    // The path names the open descriptor, so ends[0] has to stay open until the loop over the
    // cases is done.
    std::string pipePath = "/dev/fd/" + std::to_string(ends[0]);
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        int reason;
    } cases[] = {
        {"missing file", dir.file("missing.d88"), ENOENT},
        // A directory opens like a file in the C library, but is no image.
        {"directory", dir.path(), EISDIR},
        {"pipe", pipePath, d88::kNotRegularFile},
        // Refused at once: opening either must not wait for a writer or read for ever.
        {"FIFO with no writer", fifo, d88::kNotRegularFile},
        {"endless device", "/dev/zero", d88::kNotRegularFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good image is opened before each bad path, so the checks also show that the failed
        // open drops the disks of the image before it.
        openBytes(bytes);
        EXPECT_FALSE(image.open(c.path.c_str()));
        EXPECT_EQ(image.failureReason(), c.reason);
        // A refused open is told apart from a read error: failureReason carries the cause while
        // readFailed stays false.
        EXPECT_FALSE(image.readFailed());
        EXPECT_EQ(image.diskCount(), 0);
        EXPECT_FALSE(image.selectDisk(0));
    }
    close(ends[0]);
    // A good open clears the reason.
    openBytes(bytes);
    EXPECT_EQ(image.failureReason(), 0);
    EXPECT_FALSE(image.readFailed());
}

// What the file holds past the size it had at open is never read, and a
// file that changes since open says so.
TEST_F(DiskImageTest, ReadsStopAtTheSizeTheFileHadAtOpen) {
    Disk disk = oneTrack(fullTrack(0, 0, 1, 4, 1));
    Bytes whole = disk.build();
    // Two records of 16 + 256 bytes are taken off the end, which leaves R 1 and R 2 complete. The
    // disk's size field still covers four records, so only the file's length can stop a walk.
    Bytes cut(whole.begin(), whole.end() - 2 * (16 + 256));
    openBytes(cut);
    ASSERT_TRUE(image.selectDisk(0));
    EXPECT_EQ(image.fileSize(), static_cast<long long>(cut.size()));
    EXPECT_FALSE(image.changedSinceOpen());
    // The rest of the disk arrives after open.
    ASSERT_TRUE(writeFile(path, whole));
    EXPECT_TRUE(image.changedSinceOpen());
    // Selecting the disk again after the file has grown must not bring in the new length: R 2 is
    // still the last record that can be read.
    ASSERT_TRUE(image.selectDisk(0));
    std::uint8_t data[256];
    EXPECT_EQ(image.readSector(0, 0, 0, 2, 1, data, 256), 256);
    EXPECT_EQ(image.readSector(0, 0, 0, 3, 1, data, 256), 0) << "past the size at open";
    // Two IDs of 4 bytes each, as R 3 and R 4 lie past the size taken at open.
    EXPECT_EQ(image.listSectorIds(0, data, sizeof data), 8);
    image.open(nullptr);
    EXPECT_FALSE(image.changedSinceOpen());
    EXPECT_EQ(image.fileSize(), 0);
}

// What was read is whole where the file changed only after the last read
// (so a file made from those bytes alone is sound); a read after the
// change makes it mixed, for good.
TEST_F(DiskImageTest, ChangedWhileReadCountsOnlyChangesBeforeAReadEnds) {
    Disk disk = oneTrack(fullTrack(0, 0, 1, 4, 1));
    Bytes bytes = disk.build();
    openBytes(bytes);
    std::uint8_t data[256];
    ASSERT_TRUE(image.selectDisk(0));
    ASSERT_EQ(image.readSector(0, 0, 0, 1, 1, data, 256), 256);
    // This call is also a step of the test: it looks at the file after the first read and before
    // the change, which is what lets the later call report that the data read so far is from one
    // state.
    EXPECT_FALSE(image.changedWhileRead());
    Bytes longer = bytes;
    longer.push_back(0);
    ASSERT_TRUE(writeFile(path, longer));
    EXPECT_TRUE(image.changedSinceOpen());
    EXPECT_FALSE(image.changedWhileRead()) << "nothing read since the look before the change";
    ASSERT_EQ(image.readFileBytes(0, data, 16), 16);
    EXPECT_TRUE(image.changedWhileRead()) << "a read after the change";
    // The original bytes are put back, but a read has already happened while the file was longer,
    // so the verdict must not return to false.
    ASSERT_TRUE(writeFile(path, bytes));
    EXPECT_TRUE(image.changedWhileRead()) << "and so it stays";
    openBytes(bytes);
    EXPECT_FALSE(image.changedWhileRead()) << "until the image is opened again";
}

TEST_F(DiskImageTest, OpenAgainForgetsTheEarlierFile) {
    Disk first = oneTrack(fullTrack(0, 0, 1, 16, 1));
    first.name = "FIRST";
    first.mediaType = 0x10;
    openDisk(first);
    ASSERT_EQ(image.selectedDisk(), 0);

    // Same layout, but the track table points nowhere.
    Disk second = first;
    // The records stay where they were in the first file. A reader that kept the old track table
    // would therefore find valid sectors, and the zero results below would fail.
    second.forcedTrackOffsets[0] = 0;
    std::string other = dir.file("other.d88");
    ASSERT_TRUE(writeFile(other, second.build()));
    ASSERT_TRUE(image.open(other.c_str()));
    // Opening selects no disk by itself, so name, media type and selection are back to their
    // unselected values until selectDisk is called.
    EXPECT_EQ(image.selectedDisk(), -1);
    EXPECT_EQ(image.mediaType(), -1);
    EXPECT_STREQ(image.diskName(), "");
    std::uint8_t buffer[256];
    std::uint8_t ids[64];
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 1, buffer, 256), 0) << "read through the first file's track table";
    EXPECT_EQ(image.listSectorIds(0, ids, 64), 0);

    // A failed open leaves the reader closed.
    EXPECT_FALSE(image.open(dir.file("missing.d88").c_str()));
    EXPECT_EQ(image.diskCount(), 0);
    EXPECT_FALSE(image.selectDisk(0));
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 1, buffer, 256), 0);
}

TEST_F(DiskImageTest, CloseForgetsTheDisks) {
    openDisk(oneTrack(fullTrack(0, 0, 1, 1, 0)));
    EXPECT_TRUE(image.open(nullptr));
    EXPECT_EQ(image.diskCount(), 0);
    EXPECT_EQ(image.mediaType(), -1);
    EXPECT_EQ(image.selectedDisk(), -1);
    EXPECT_FALSE(image.selectDisk(0));
    std::uint8_t buffer[128];
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 0, buffer, 128), 0);
    // Closing a reader that is already closed also reports success.
    EXPECT_TRUE(image.open(nullptr));
}

// Two disks with different header fields are selected in turn, then bad indices, to show that the
// accessors follow the current disk and fall back to fixed values when there is none.
TEST_F(DiskImageTest, SelectionTakesNameMediaTypeAndIndex) {
    Disk a;
    a.name = "ABCDEFGHIJKLMNOPQRS";  // only 16 bytes reach the header
    a.mediaType = 0x20;
    a.writeProtect = 0x10;
    // A record without data is just its 16-byte header, which makes this disk 688 + 16 = 704 bytes
    // long. The second disk starts there.
    a.tracks[5] = {record(0, 0, 1, 0, {})};
    a.forcedTrackOffsets[7] = 0xFFFFFFF0;
    Disk b;
    b.name = "B";
    b.mediaType = 0xFF;
    b.forcedSize = 0x12345;
    openBytes(buildImage({a, b}));
    EXPECT_EQ(image.trackTableEntry(5), 0) << "no disk is current";
    ASSERT_TRUE(image.selectDisk(0));
    EXPECT_STREQ(image.diskName(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(image.mediaType(), 0x20);
    EXPECT_EQ(image.writeProtect(), 0x10);
    // Table entries as they stand, whether the walks take them or not.
    EXPECT_EQ(image.trackTableEntry(5), d88::kDiskHeaderSize);
    // Table entries are read as signed 32-bit numbers, so 0xFFFFFFF0 comes back as -16.
    EXPECT_EQ(image.trackTableEntry(7), -16);
    EXPECT_EQ(image.trackTableEntry(6), 0);
    EXPECT_EQ(image.trackTableEntry(-1), 0);
    EXPECT_EQ(image.trackTableEntry(d88::kTrackCount), 0);
    EXPECT_EQ(image.selectedDisk(), 0);
    EXPECT_EQ(image.diskOffset(), 0);
    EXPECT_EQ(image.diskSize(), d88::kDiskHeaderSize + 16);
    ASSERT_TRUE(image.selectDisk(1));
    EXPECT_STREQ(image.diskName(), "B");
    EXPECT_EQ(image.mediaType(), 0xFF);
    EXPECT_EQ(image.writeProtect(), 0);
    EXPECT_EQ(image.trackTableEntry(5), 0);
    EXPECT_EQ(image.selectedDisk(), 1);
    EXPECT_EQ(image.diskOffset(), d88::kDiskHeaderSize + 16);
    // The size is reported as the header states it, although the file ends long before 0x12345
    // bytes.
    EXPECT_EQ(image.diskSize(), 0x12345);

    // Two disks exist, so 2 is the first index past the end, and 64 is past the scan's limit. The
    // last value is the smallest int, written as a difference because its positive literal does
    // not fit in an int.
    for (int bad : {2, -1, 64, -2147483647 - 1}) {
        SCOPED_TRACE(bad);
        // Disk 0 is selected again in each round so that the failed selection has something to
        // clear; it must leave no disk current rather than keep the old one.
        ASSERT_TRUE(image.selectDisk(0));
        EXPECT_FALSE(image.selectDisk(bad));
        EXPECT_EQ(image.mediaType(), -1);
        EXPECT_EQ(image.writeProtect(), 0);
        EXPECT_EQ(image.trackTableEntry(5), 0);
        EXPECT_STREQ(image.diskName(), "");
        EXPECT_EQ(image.selectedDisk(), -1);
        EXPECT_EQ(image.diskOffset(), -1);
        EXPECT_EQ(image.diskSize(), 0);
    }
}

TEST_F(DiskImageTest, SelectionFailsWhenTheHeaderIsGoneSinceTheScan) {
    Disk disk = oneTrack(fullTrack(0, 0, 1, 1, 0));
    disk.name = "X";
    openBytes(buildImage({disk, disk}));
    ASSERT_EQ(image.diskCount(), 2);
    Bytes shrunk = disk.build();
    // Each disk takes 832 bytes. The file is cut to 932, which leaves 100 of the 688 header bytes
    // of disk 1, so its header can no longer be read in full.
    shrunk.resize(shrunk.size() + 100);
    ASSERT_TRUE(writeFile(path, shrunk));
    EXPECT_FALSE(image.selectDisk(1));
    EXPECT_EQ(image.mediaType(), -1);
    EXPECT_STREQ(image.diskName(), "");
    EXPECT_EQ(image.selectedDisk(), -1);
    std::uint8_t buffer[128];
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 0, buffer, 128), 0);
}

// A sector is found only if C, H, R and N match, and the bytes given are the least of the maximum
// length, the record's data length and what the disk and file hold. The table varies one condition
// at a time. The C of 256 would match a stored 0 if it were cut to a byte.
TEST_F(DiskImageTest, ReadSectorFindsTheRecordById) {
    Bytes data = pattern(256, 7);
    // With a count of 0 this record's ID matches what its case asks for, and still no data may
    // come back.
    Record counted0 = record(9, 9, 9, 1, data, 0);
    struct Case {
        const char* what;
        Disk disk;
        int track, c, h, r, n, maxLength;
        int result;
        Bytes delivered;
    } cases[] = {
        {"found after other records", oneTrack({record(0, 0, 1, 1, pattern(256, 1)), record(0, 0, 2, 1, data)}), 0, 0, 0, 2, 1, 256, 256, data},
        {"maximum length cuts the data", oneTrack({record(0, 0, 2, 1, data)}), 0, 0, 0, 2, 1, 100, 100, Bytes(data.begin(), data.begin() + 100)},
        {"short data length gives what there is", oneTrack({record(0, 0, 2, 1, Bytes(data.begin(), data.begin() + 40))}), 0, 0, 0, 2, 1, 256, 40, Bytes(data.begin(), data.begin() + 40)},
        {"C differs", oneTrack({record(0, 0, 2, 1, data)}), 0, 1, 0, 2, 1, 256, 0, {}},
        {"H differs", oneTrack({record(0, 0, 2, 1, data)}), 0, 0, 1, 2, 1, 256, 0, {}},
        {"R differs", oneTrack({record(0, 0, 2, 1, data)}), 0, 0, 0, 3, 1, 256, 0, {}},
        {"N differs", oneTrack({record(0, 0, 2, 1, data)}), 0, 0, 0, 2, 2, 256, 0, {}},
        {"wanted values outside a byte", oneTrack({record(0, 0, 2, 1, data)}), 0, 256, 0, 2, 1, 256, 0, {}},
        {"track index below the table", oneTrack({record(0, 0, 2, 1, data)}), -1, 0, 0, 2, 1, 256, 0, {}},
        {"track index beyond the table", oneTrack({record(0, 0, 2, 1, data)}), 164, 0, 0, 2, 1, 256, 0, {}},
        {"absent track", oneTrack({record(0, 0, 2, 1, data)}), 1, 0, 0, 2, 1, 256, 0, {}},
        {"count 0 is never delivered", oneTrack({counted0}), 0, 9, 9, 9, 1, 256, 0, {}},
        {"maximum length 0", oneTrack({record(0, 0, 2, 1, data)}), 0, 0, 0, 2, 1, 0, 0, {}},
        {"negative maximum length", oneTrack({record(0, 0, 2, 1, data)}), 0, 0, 0, 2, 1, -5, 0, {}},
        // The walk ends after the record whose position reaches its own count - 1.
        {"walk ends at the sector count", oneTrack({record(0, 0, 1, 1, data, 1), record(0, 0, 2, 1, data, 1)}), 0, 0, 0, 2, 1, 256, 0, {}},
        {"counts that shrink end the walk", oneTrack({record(0, 0, 1, 1, data, 3), record(0, 0, 2, 1, data, 1), record(0, 0, 3, 1, data, 3)}), 0, 0, 0, 3, 1, 256, 0, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        openDisk(c.disk);
        std::uint8_t buffer[300];
        // The fill value marks untouched bytes. No case delivers more than 256 bytes, so
        // buffer[c.result] lies inside the 300 and shows a write of even one byte too many.
        std::memset(buffer, 0xEE, sizeof buffer);
        ASSERT_EQ(image.readSector(c.track, c.c, c.h, c.r, c.n, buffer, c.maxLength), c.result);
        EXPECT_TRUE(sameBytes(c.delivered, Bytes(buffer, buffer + c.result)));
        EXPECT_EQ(buffer[c.result], 0xEE) << "wrote past the delivered bytes";
    }
}

// A track offset has to be above 0 and below the disk size, and a record header has to fit before
// the disk's end. Data that crosses the end is cut: with a size of trackAt + 20, the header uses
// 16 bytes and 4 remain for data.
TEST_F(DiskImageTest, ReadSectorChecksTheTrackOffsetAgainstTheDiskSize) {
    Disk disk = oneTrack({record(0, 0, 1, 0, pattern(128, 3))});
    std::uint32_t trackAt = d88::kDiskHeaderSize;  // the builder puts track 0 right after the header
    struct Case {
        const char* what;
        // An empty optional keeps the value the builder computes, so a case overrides only the
        // field it is about.
        std::optional<std::uint32_t> size;
        std::optional<std::uint32_t> offset;
        int result;
    } cases[] = {
        // The blank-track marker: the entry points at the disk's end.
        {"offset equal to the disk size", trackAt, std::nullopt, 0},
        {"offset beyond the disk size", trackAt - 1, std::nullopt, 0},
        {"disk ends inside the record header", trackAt + 15, std::nullopt, 0},
        {"disk ends inside the data", trackAt + 20, std::nullopt, 4},
        {"disk ends with the data", trackAt + 16 + 128, std::nullopt, 128},
        {"offset 0", std::nullopt, 0u, 0},
        {"negative offset", std::nullopt, 0x80000000u, 0},
        {"offset beyond the file", 0x7FFFFFFFu, 0x7FFFFFF0u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disk variant = disk;
        // The file itself stays complete when the size is forced down, so a short result comes
        // from the size field and not from the end of the file.
        variant.forcedSize = c.size;
        if (c.offset) variant.forcedTrackOffsets[0] = *c.offset;
        openDisk(variant);
        std::uint8_t buffer[128];
        EXPECT_EQ(image.readSector(0, 0, 0, 1, 0, buffer, 128), c.result);
    }
}

// A disk whose header starts like a record of C 0 H 0 R 7 N 1, with a
// count that lets a walk run on: a walk that strays into it finds R 7.
Disk lure() {
    // The disk name lies at the start of the header, so its 16 characters sit where a record
    // header's bytes would. Byte 15 is the high byte of the little-endian data length, which makes
    // 1 there mean 256.
    std::string name(16, '\0');
    name[2] = 7;
    name[3] = 1;
    name[4] = 16;  // sector count
    name[15] = 1;  // data length 0x100
    Disk disk;
    disk.name = name;
    disk.tracks[0] = fullTrack(0, 0, 1, 16, 1);
    return disk;
}

TEST_F(DiskImageTest, WalksStayInsideTheCurrentDisk) {
    Disk blank;  // every track marked blank: the entry equals the disk size
    // Such a disk is only its header, so its table entries point at byte 688, exactly where the
    // next disk's header begins in the image.
    for (int t = 0; t < d88::kTrackCount; ++t) blank.forcedTrackOffsets[t] = d88::kDiskHeaderSize;
    // With a count of 9 the walk would go on at 688 + 16 + 256 = 960, which is where the lure's
    // header starts; only the disk size stops it.
    Record first = record(0, 0, 1, 1, pattern(256, 1), 9);  // claims more records than there are
    Disk runsOn = oneTrack({first});
    Disk twoRecords = oneTrack({record(0, 0, 1, 1, pattern(256, 1)), record(0, 0, 7, 1, pattern(256, 2))});
    Disk endsInTrack = twoRecords;
    // The size ends 8 bytes into the second record's 16-byte header, so that record must be
    // neither found nor listed.
    endsInTrack.forcedSize = d88::kDiskHeaderSize + 16 + 256 + 8;
    Disk endsInData = twoRecords;
    // Here the second header fits and 100 of its 256 data bytes do too. The record is listed and
    // readSector gives 100 bytes.
    endsInData.forcedSize = d88::kDiskHeaderSize + 16 + 256 + 16 + 100;
    struct Case {
        const char* what;
        Bytes bytes;
        int r7Bytes;  // what a read of C 0 H 0 R 7 N 1 on track 0 of disk 0 gives
        int records;  // records listed on track 0 of disk 0
    } cases[] = {
        {"blank tracks before a disk that looks like a record", buildImage({blank, lure()}), 0, 0},
        {"counts that would run into the next disk", buildImage({runsOn, lure()}), 0, 1},
        {"size field ends inside a record header", buildImage({endsInTrack, lure()}), 0, 1},
        {"size field ends inside a sector's data", buildImage({endsInData, lure()}), 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openBytes(c.bytes);
        ASSERT_TRUE(image.selectDisk(0));
        std::uint8_t buffer[256];
        EXPECT_EQ(image.readSector(0, 0, 0, 7, 1, buffer, 256), c.r7Bytes);
        // The result is 0 even in the case where readSector gives 100 bytes, because a run does
        // not count a sector that falls short of its size code.
        EXPECT_EQ(image.readSectors(0, 0, 0, 7, 1, buffer, 256), 0);
        std::uint8_t ids[4 * 64];
        EXPECT_EQ(image.listSectorIds(0, ids, sizeof ids), 4 * c.records);
        d88::RecordHeader headers[64];
        EXPECT_EQ(image.listRecordHeaders(0, headers, 64), c.records);
    }
}

TEST_F(DiskImageTest, NegativeTrackOffsetIsAbsent) {
    Disk first = oneTrack({record(0, 0, 1, 0, pattern(128, 4))});
    Bytes firstBytes = first.build();
    // Disk 1's table points back into disk 0's track.
    Disk second;
    // Disk 0 is 832 bytes long, so the offset is -832 + 688 = -144. Added to disk 1's start at 832
    // it gives 688, a real record that would be found if negative offsets were followed.
    second.forcedTrackOffsets[0] = static_cast<std::uint32_t>(-static_cast<std::int64_t>(firstBytes.size()) + d88::kDiskHeaderSize);
    openBytes(buildImage({first, second}));
    ASSERT_TRUE(image.selectDisk(1));
    std::uint8_t buffer[128];
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 0, buffer, 128), 0);
    EXPECT_EQ(image.listSectorIds(0, buffer, 128), 0);
}

// The size field still describes the whole disk here, so these cases depend on the file's length
// alone. The second record header starts at 688 + 272 = 960.
TEST_F(DiskImageTest, ReadSectorNeverReadsBeyondTheFile) {
    Bytes data = pattern(256, 5);
    Bytes whole = oneTrack({record(0, 0, 1, 1, data), record(0, 0, 2, 1, data)}).build();
    std::size_t secondHeader = d88::kDiskHeaderSize + 16 + 256;
    struct Case {
        const char* what;
        std::size_t keep;
        int r;
        int result;
    } cases[] = {
        {"header cut off by the end of the file", secondHeader + 10, 2, 0},
        {"no bytes after the first record", secondHeader, 2, 0},
        {"data cut off gives the bytes read", secondHeader + 16 + 100, 2, 100},
        {"complete record", whole.size(), 2, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openBytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.keep)));
        ASSERT_TRUE(image.selectDisk(0));
        std::uint8_t buffer[256];
        // Both records hold the same data, which lets one expected pattern serve whichever record
        // a case reads.
        ASSERT_EQ(image.readSector(0, 0, 0, c.r, 1, buffer, 256), c.result);
        EXPECT_TRUE(sameBytes(Bytes(data.begin(), data.begin() + c.result), Bytes(buffer, buffer + c.result)));
    }
}

// Writes pieces at their file positions; false when the file system takes
// no sparse file that large.
bool writeSparse(const std::string& path, const std::vector<std::pair<long long, Bytes>>& pieces) {
    // Seeking past the end before a write leaves a hole, which is how a position of several GiB is
    // reached with few bytes written. After a failed seek or write the remaining pieces are
    // skipped.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = true;
    for (const auto& [at, bytes] : pieces)
        ok = ok && fseeko(file, at, SEEK_SET) == 0 && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a failed write,
    // and because buffered data may only fail to reach the disk at this point.
    return std::fclose(file) == 0 && ok;
}

// A complete third header does exist at 0x7FFFFF00 + 0x1000 = 0x80000F00, so the count of 2 comes
// from the position limit and not from the end of the file.
TEST_F(DiskImageTest, ScanStopsBeforeDisksBeyond2GiB) {
    Disk first;
    first.forcedSize = 0x7FFFFF00u;
    Disk second;
    second.forcedSize = 0x1000u;  // carries the scan to 0x80000F00
    // The size fields and the piece positions must agree, since the scan finds each header through
    // the size of the disk before it.
    if (!writeSparse(path, {{0, first.build()}, {0x7FFFFF00LL, second.build()}, {0x80000F00LL, Disk().build()}}))
        GTEST_SKIP() << "the file system takes no sparse file of 2 GiB";
    ASSERT_TRUE(image.open(path.c_str()));
    EXPECT_EQ(image.diskCount(), 2);
    std::remove(path.c_str());
}

// Disk 1 starts just below 2^31 and its track lies beyond 2^32: positions
// must not wrap at 32 bits. The file is sparse, so it costs no disk space.
TEST_F(DiskImageTest, PositionsBeyond32BitsAreReachable) {
    const long long diskOffset = 0x7FFFFF00LL;
    const std::uint32_t trackOffset = 0x7FFFFF00u;
    Bytes first = Disk().build();
    // The size field at 0x1C is what leads the scan to disk 1, so it is set to the position where
    // that header is written.
    putLe32(first, 0x1C, static_cast<std::uint32_t>(diskOffset));
    Disk second;
    second.name = "FAR";
    second.forcedSize = 0x7FFFFFFFu;
    second.forcedTrackOffsets[0] = trackOffset;
    Bytes secondHeader = second.build();
    Bytes data = pattern(128, 9);
    // The record is put together by hand because it lies far from its disk's header: R at byte 2,
    // the count at 4 and the data length at 14. C, H and N stay 0.
    Bytes sector(16, 0);
    sector[2] = 1;
    putLe16(sector, 4, 1);
    putLe16(sector, 14, 128);
    sector.insert(sector.end(), data.begin(), data.end());

    // The record goes to 0x7FFFFF00 + 0x7FFFFF00 = 0xFFFFFE00, which a signed 32-bit position
    // cannot hold.
    if (!writeSparse(path, {{0, first}, {diskOffset, secondHeader}, {diskOffset + trackOffset, sector}}))
        GTEST_SKIP() << "the file system takes no sparse file of 4 GiB";

    ASSERT_TRUE(image.open(path.c_str()));
    ASSERT_EQ(image.diskCount(), 2);
    ASSERT_TRUE(image.selectDisk(1));
    EXPECT_STREQ(image.diskName(), "FAR");
    std::uint8_t buffer[128];
    ASSERT_EQ(image.readSector(0, 0, 0, 1, 0, buffer, 128), 128);
    EXPECT_TRUE(sameBytes(data, Bytes(buffer, buffer + 128)));
    std::remove(path.c_str());
}

// Tracks far larger than any buffer the reader might keep: records of
// 65,535 bytes, read at the end, across and after such stretches.
TEST_F(DiskImageTest, LongTracksAreReadThroughout) {
    std::vector<Record> records;
    // Size code 6 stands for 8,192 bytes, yet each record carries 65,535, the most a 16-bit length
    // field can state. Readers must go by that field, or the walk would land inside the data.
    for (int r = 1; r <= 70; ++r) records.push_back(record(0, 0, r, 6, pattern(65535, static_cast<std::uint32_t>(r))));
    Disk disk = oneTrack(records);
    disk.tracks[1] = fullTrack(0, 1, 1, 2, 0);
    openDisk(disk);
    std::vector<std::uint8_t> buffer(65535);
    // The order jumps to the end, back to the start and between neighbours, so both forward and
    // backward moves over a track of about 4.6 million bytes are covered.
    for (int r : {70, 1, 33, 34, 69, 2}) {
        SCOPED_TRACE(r);
        ASSERT_EQ(image.readSector(0, 0, 0, r, 6, buffer.data(), 65535), 65535);
        EXPECT_TRUE(sameBytes(records[static_cast<std::size_t>(r - 1)].data, buffer));
    }
    std::uint8_t ids[4 * 70];
    EXPECT_EQ(image.listSectorIds(0, ids, sizeof ids), 4 * 70);
    // Each ID takes four bytes with R third, so this is the R of the seventieth record.
    EXPECT_EQ(ids[4 * 69 + 2], 70);
    ASSERT_EQ(image.readSector(1, 0, 1, 2, 0, buffer.data(), 128), 128);
    EXPECT_TRUE(sameBytes(sectorData(0, 1, 2, 0), Bytes(buffer.begin(), buffer.begin() + 128)));
}

TEST_F(DiskImageTest, ReadersOfDifferentFilesDoNotMixTheirData) {
    Disk first = oneTrack(fullTrack(0, 0, 1, 4, 1));
    Disk second = first;
    // The second image keeps the layout and IDs of the first and differs only in data. Any buffer
    // or position shared between two readers would thus give wrong bytes rather than a missing
    // sector.
    for (Record& r : second.tracks[0]) r.data = pattern(256, 1000u + r.r);
    std::string otherPath = dir.file("second.d88");
    ASSERT_TRUE(writeFile(otherPath, second.build()));
    openDisk(first);
    auto otherReader = std::make_unique<DiskImage>();
    DiskImage& other = *otherReader;
    ASSERT_TRUE(other.open(otherPath.c_str()));
    ASSERT_TRUE(other.selectDisk(0));
    std::uint8_t buffer[256];
    // The reads alternate between the readers, and the second round repeats them once both have
    // walked their track.
    for (int round = 0; round < 2; ++round) {
        for (int r = 1; r <= 4; ++r) {
            SCOPED_TRACE(r);
            ASSERT_EQ(image.readSector(0, 0, 0, r, 1, buffer, 256), 256);
            EXPECT_TRUE(sameBytes(first.tracks[0][static_cast<std::size_t>(r - 1)].data, Bytes(buffer, buffer + 256)));
            ASSERT_EQ(other.readSector(0, 0, 0, r, 1, buffer, 256), 256);
            EXPECT_TRUE(sameBytes(second.tracks[0][static_cast<std::size_t>(r - 1)].data, Bytes(buffer, buffer + 256)));
        }
    }
    // A reader that takes the place of one that is gone reads its own file.
    for (int round = 0; round < 2; ++round) {
        // The reader of the first round is destroyed before the second is made, so the new one may
        // get the same address. It opens the other file, which would expose state kept outside the
        // object.
        auto freshReader = std::make_unique<DiskImage>();
        DiskImage& fresh = *freshReader;
        ASSERT_TRUE(fresh.open((round == 0 ? path : otherPath).c_str()));
        ASSERT_TRUE(fresh.selectDisk(0));
        ASSERT_EQ(fresh.readSector(0, 0, 0, 1, 1, buffer, 256), 256);
        EXPECT_TRUE(sameBytes((round == 0 ? first : second).tracks[0][0].data, Bytes(buffer, buffer + 256)));
    }
}

// A reader remembers its latest walk; what it finds must be what a fresh
// walk finds, whichever track, disk or image was read before.
TEST_F(DiskImageTest, RememberedWalksFindWhatFreshWalksFind) {
    // The two disks get the same layout and IDs but different seeds, so a walk remembered from the
    // wrong disk gives data that does not compare equal.
    auto diskWith = [](std::uint32_t seed) {
        Disk disk;
        disk.tracks[0] = fullTrack(0, 0, 1, 8, 1);
        for (Record& r : disk.tracks[0]) r.data = pattern(256, seed + r.r);
        // A record of count 0 ends the walk: its ID is listed but never read.
        Record last = record(0, 0, 9, 1, pattern(256, seed + 9), 0);
        disk.tracks[1] = {last};
        // Records of more data than a walk reads ahead for the next header.
        for (int r = 1; r <= 3; ++r) disk.tracks[4].push_back(record(2, 0, r, 7, pattern(20000, seed + 100 + r)));
        // Entries 2 and 3 point into track 0's records. Each track-0 record takes 16 + 256 = 272
        // bytes, so skipping two of them starts track 3 at R 3.
        disk.forcedTrackOffsets[2] = d88::kDiskHeaderSize;                       // track 0's records
        disk.forcedTrackOffsets[3] = d88::kDiskHeaderSize + 2 * (16 + 256);  // from its third record on
        return disk;
    };
    Disk first = diskWith(1), second = diskWith(500);
    openBytes(buildImage({first, second}));
    struct Read {
        const char* what;
        int disk, track, r, n;
        int length;       // 0: not found
        // The seed from which the expected data is made: the disk's seed plus R, and 100 more on
        // track 4. R 2 of track 4 on disk 0 is 1 + 100 + 2.
        std::uint32_t seed;
    } reads[] = {
        {"last of a track", 0, 0, 8, 1, 256, 1 + 8},
        {"the same records from another track", 0, 2, 1, 1, 256, 1 + 1},
        {"a track that starts among them", 0, 3, 3, 1, 256, 1 + 3},
        {"not reached from there", 0, 3, 1, 1, 0, 0},
        {"back to the first track", 0, 0, 1, 1, 256, 1 + 1},
        {"the ID of a count of 0", 0, 1, 9, 1, 0, 0},
        {"a long record", 0, 4, 2, 7, 20000, 1 + 100 + 2},
        {"after it", 0, 4, 3, 7, 20000, 1 + 100 + 3},
        {"before it", 0, 4, 1, 7, 20000, 1 + 100 + 1},
        {"the same place on the next disk", 1, 0, 8, 1, 256, 500 + 8},
        {"its shared track", 1, 2, 1, 1, 256, 500 + 1},
        {"its long records", 1, 4, 3, 7, 20000, 500 + 100 + 3},
        {"the first disk again", 0, 0, 8, 1, 256, 1 + 8},
    };
    std::vector<std::uint8_t> buffer(20000);
    // The order of the reads is part of the test. Each one starts from what the reader remembers
    // of the reads before it, as one image serves the whole table.
    for (const Read& read : reads) {
        SCOPED_TRACE(read.what);
        ASSERT_TRUE(image.selectDisk(read.disk));
        // The records of track 4 carry C 2, and the others carry C 0.
        int got = image.readSector(read.track, read.track == 4 ? 2 : 0, 0, read.r, read.n, buffer.data(), 20000);
        ASSERT_EQ(got, read.length);
        if (got > 0) {
            EXPECT_TRUE(sameBytes(pattern(static_cast<std::size_t>(got), read.seed), Bytes(buffer.begin(), buffer.begin() + got)));
        }
    }
    std::uint8_t ids[16];
    ASSERT_TRUE(image.selectDisk(0));
    EXPECT_EQ(image.listSectorIds(1, ids, sizeof ids), 4) << "a record of count 0 is listed";
    // The buffer holds four IDs, so the listing stops at R 6 although the records go on.
    EXPECT_EQ(image.listSectorIds(3, ids, sizeof ids), 16);
    EXPECT_TRUE(sameBytes({0, 0, 3, 1, 0, 0, 4, 1, 0, 0, 5, 1, 0, 0, 6, 1}, Bytes(ids, ids + 16)));
}

// Tracks that start at, among, before and far from records already walked,
// in orders that make the reader join, extend, cut and move what it
// remembers: each track's records and sectors are those a walk from a
// fresh selection finds.
TEST_F(DiskImageTest, WalksOverSharedRecordsFindWhatFreshWalksFind) {
    constexpr int kRun = 140000;  // more than two walks of 65,535
    Record filler;
    // A count of 65,535 lets a walk run as far as the 16-bit field allows, so where a track starts
    // decides which records it sees.
    filler.sectorCount = 65535;
    Disk disk;
    std::vector<Record>& run = disk.tracks[0];
    run.assign(kRun, filler);
    // The index is spread over C, H and R as a 24-bit number, which makes each ID unique: record
    // 70000 is 0x11170, so C 1, H 0x11, R 0x70.
    for (int i = 0; i < kRun; ++i) {
        run[i].c = static_cast<std::uint8_t>(i >> 16);
        run[i].h = static_cast<std::uint8_t>(i >> 8);
        run[i].r = static_cast<std::uint8_t>(i);
    }
    // A short walk: counts of 5 near the middle.
    for (int i = 70000; i < 70010; ++i) run[i].sectorCount = 5;
    run[100].data = pattern(300, 7);  // data in one record, so offsets are not all a multiple of 16
    // Only records after number 100 are shifted by its 300 data bytes; record 100 itself still
    // starts at 16 * 100 from the track's start.
    auto at = [](int record) {
        return static_cast<std::uint32_t>(d88::kDiskHeaderSize + 16 * record + (record > 100 ? 300 : 0));
    };
    // The order matters: starts just before, inside, beyond and far from earlier ones follow each
    // other, and 0 comes twice. The records from 99 to 101 surround the one that has data.
    const int starts[] = {0,     1000, 999,  998,  65534, 65535, 65536, 69998, 70003, 139999, 2,    5000,
                          70000, 3,    139000, 1,   130000, 4,   100,  101,   99,    60000,  0,    70009};
    int track = 1;
    for (int start : starts) disk.forcedTrackOffsets[track++] = at(start);
    openDisk(disk);
    // Two readers walk the same file. image keeps one selection throughout and so builds up what
    // it remembers, while fresh supplies the expected values.
    auto fresh = std::make_unique<DiskImage>();
    ASSERT_TRUE(fresh->open(path.c_str()));
    std::vector<d88::RecordHeader> got(65536), want(65536);
    std::uint8_t data[300];
    for (int t = 1; t < track; ++t) {
        SCOPED_TRACE(t);
        // Selecting again before each track gives the expected walk a new start.
        ASSERT_TRUE(fresh->selectDisk(0));
        int wantCount = fresh->listRecordHeaders(t, want.data(), 65536);
        // The count is asked for before the listing, so it has to be right without a listing of
        // this track by the same reader.
        ASSERT_EQ(image.recordCount(t), wantCount);
        ASSERT_EQ(image.listRecordHeaders(t, got.data(), 65536), wantCount);
        for (int i = 0; i < wantCount; ++i) {
            ASSERT_EQ(got[i].position, want[i].position) << i;
            ASSERT_EQ(got[i].sectorCount, want[i].sectorCount) << i;
            ASSERT_EQ(got[i].r, want[i].r) << i;
        }
        // From the middle of the walk on.
        int half = wantCount / 2;
        ASSERT_EQ(image.listRecordHeaders(t, half, got.data(), 65536), wantCount - half);
        EXPECT_EQ(got[0].position, want[half].position);
        EXPECT_EQ(image.listRecordHeaders(t, wantCount, got.data(), 65536), 0);
        // The last record of the walk is found by its ID; the one after it is not.
        const d88::RecordHeader& last = want[wantCount - 1];
        EXPECT_EQ(image.readSector(t, last.c, last.h, last.r, 0, data, sizeof data),
                  fresh->readSector(t, last.c, last.h, last.r, 0, data, sizeof data));
        // Adding 1 to the 24-bit ID gives the record that follows in the file. It is usually there
        // but outside this walk, so a reader that searched all it remembers would find it wrongly.
        int after = (last.c << 16 | last.h << 8 | last.r) + 1;
        EXPECT_EQ(image.readSector(t, after >> 16, (after >> 8) & 0xFF, after & 0xFF, 0, data, sizeof data), 0);
    }
}

// Every sector of every disk as (track, ID, bytes), as one reader reads them.
std::vector<Bytes> readEverySector(DiskImage& reader, const std::string& file) {
    std::vector<Bytes> sectors;
    if (!reader.open(file.c_str())) return sectors;
    // thread_local gives each thread its own buffers, without which the two threads of the next
    // test would overwrite each other's data. Static storage also keeps these large arrays off the
    // stack.
    static thread_local std::uint8_t ids[4 * 65536];
    static thread_local std::uint8_t data[65536];
    for (int disk = 0; disk < reader.diskCount(); ++disk) {
        reader.selectDisk(disk);
        for (int track = 0; track < d88::kTrackCount; ++track) {
            int listed = reader.listSectorIds(track, ids, sizeof ids);
            for (int i = 0; i < listed; i += 4) {
                int got = reader.readSector(track, ids[i], ids[i + 1], ids[i + 2], ids[i + 3], data, sizeof data);
                Bytes sector = {static_cast<std::uint8_t>(track), ids[i], ids[i + 1], ids[i + 2], ids[i + 3]};
                sector.insert(sector.end(), data, data + got);
                sectors.push_back(sector);
            }
        }
    }
    return sectors;
}

// The expected lists come from one reader in one thread; then two readers work at the same time on
// different files, four times over. Each thread uses only its own reader and result array, so no
// lock is needed.
TEST_F(DiskImageTest, TwoReadersInTwoThreadsReadWhatOneReads) {
    Disk a = oneTrack(fullTrack(0, 0, 1, 16, 1));
    for (int t = 1; t < 40; ++t) a.tracks[t] = fullTrack(t / 2, t % 2, 1, 16, 1);
    Disk b;
    for (int t = 0; t < 80; ++t) b.tracks[t] = fullTrack(t / 2, t % 2, 1, 9, 2);
    std::string pathA = dir.file("a.d88"), pathB = dir.file("b.d88");
    ASSERT_TRUE(writeFile(pathA, buildImage({a, a})));
    ASSERT_TRUE(writeFile(pathB, b.build()));
    auto single = std::make_unique<DiskImage>();
    std::vector<Bytes> wantA = readEverySector(*single, pathA);
    std::vector<Bytes> wantB = readEverySector(*single, pathB);
    // Image a has two disks of 40 tracks with 16 sectors, 1,280 in all, and b has 80 tracks with
    // 9, so 720. Checking this first keeps empty lists from comparing equal later.
    ASSERT_EQ(wantA.size(), 2u * 40 * 16);
    ASSERT_EQ(wantB.size(), 80u * 9);

    auto readerA = std::make_unique<DiskImage>(), readerB = std::make_unique<DiskImage>();
    std::vector<Bytes> gotA[4], gotB[4];
    std::thread first([&] {
        for (std::vector<Bytes>& got : gotA) got = readEverySector(*readerA, pathA);
    });
    std::thread second([&] {
        for (std::vector<Bytes>& got : gotB) got = readEverySector(*readerB, pathB);
    });
    // Both threads must be joined before the results are compared, as they write to these arrays
    // until then.
    first.join();
    second.join();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(gotA[round] == wantA);
        EXPECT_TRUE(gotB[round] == wantB);
    }
}

// A run reads R after R. When R equals the last number of the range it goes on at the first number
// of the next track, and it ends at the first sector that is missing or shorter than its size
// code. Track t holds cylinder t / 2 and head t % 2.
TEST_F(DiskImageTest, ReadSectorsWalksConsecutiveSectors) {
    Disk disk;
    disk.tracks[0] = fullTrack(0, 0, 1, 16, 1);
    disk.tracks[1] = fullTrack(0, 1, 1, 16, 1);
    disk.tracks[2] = fullTrack(1, 0, 1, 16, 1);
    disk.tracks[3] = fullTrack(1, 1, 1, 8, 1);  // R 9 onward missing
    disk.tracks[4] = fullTrack(2, 0, 17, 2, 1);  // beyond the sector numbering
    disk.tracks[5] = fullTrack(2, 1, 1, 8, 0);   // 128-byte sectors
    disk.tracks[6] = fullTrack(3, 0, 1, 2, 1);
    disk.tracks[6][0].data.resize(200);           // shorter than its size code
    Disk smallRange;
    smallRange.tracks[0] = fullTrack(0, 0, 1, 8, 1);
    smallRange.tracks[1] = fullTrack(0, 1, 3, 1, 1);

    // Sector order of the expected bytes: track, C, H, R, and how many bytes of it.
    struct Piece {
        // Listing the pieces separately lets a case state a cut sector: 600 bytes are two sectors
        // of 256 and the first 88 bytes of a third.
        int c, h, r, n, bytes;
    };
    struct Case {
        const char* what;
        int track, c, h, r, n, length, first, last;
        int result;
        // The byte counts of the pieces add up to result. Size code 24 has none because 128 << 24
        // is 2^31, which is more than an int holds.
        std::vector<Piece> pieces;
    } cases[] = {
        {"length 0", 0, 0, 0, 1, 1, 0, 1, 16, 0, {}},
        {"negative length", 0, 0, 0, 1, 1, -1, 1, 16, 0, {}},
        {"partial last sector", 0, 0, 0, 1, 1, 600, 1, 16, 600, {{0, 0, 1, 1, 256}, {0, 0, 2, 1, 256}, {0, 0, 3, 1, 88}}},
        {"head 0 to head 1", 0, 0, 0, 15, 1, 768, 1, 16, 768, {{0, 0, 15, 1, 256}, {0, 0, 16, 1, 256}, {0, 1, 1, 1, 256}}},
        {"head 1 to the next cylinder", 1, 0, 1, 16, 1, 512, 1, 16, 512, {{0, 1, 16, 1, 256}, {1, 0, 1, 1, 256}}},
        {"missing sector ends the run", 3, 1, 1, 7, 1, 1024, 1, 16, 512, {{1, 1, 7, 1, 256}, {1, 1, 8, 1, 256}}},
        {"start above the last sector never wraps", 4, 2, 0, 17, 1, 768, 1, 16, 512, {{2, 0, 17, 1, 256}, {2, 0, 18, 1, 256}}},
        {"size code 0 runs in 128-byte steps", 5, 2, 1, 7, 0, 256, 1, 16, 256, {{2, 1, 7, 0, 128}, {2, 1, 8, 0, 128}}},
        {"short sector ends the run uncounted", 6, 3, 0, 1, 1, 512, 1, 16, 0, {}},
        {"size code -1", 0, 0, 0, 1, -1, 256, 1, 16, 0, {}},
        {"size code whose size overflows", 0, 0, 0, 1, 24, 256, 1, 16, 0, {}},
        {"size code far out", 0, 0, 0, 1, 1000, 256, 1, 16, 0, {}},
    };
    openDisk(disk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The range is set for each case since it stays with the reader between runs.
        image.setSectorRange(c.first, c.last);
        std::vector<std::uint8_t> buffer(2048, 0xEE);
        ASSERT_EQ(image.readSectors(c.track, c.c, c.h, c.r, c.n, buffer.data(), c.length), c.result);
        Bytes want;
        for (const Piece& p : c.pieces) {
            Bytes sector = sectorData(p.c, p.h, p.r, p.n);
            want.insert(want.end(), sector.begin(), sector.begin() + p.bytes);
        }
        EXPECT_TRUE(sameBytes(want, Bytes(buffer.begin(), buffer.begin() + c.result)));
    }

    // The sector numbering set last decides where a run wraps.
    openDisk(smallRange);
    // Track 1 holds only R 3, so the run from R 8 succeeds only if it wraps to the new first
    // number instead of to 1.
    image.setSectorRange(3, 8);
    std::uint8_t buffer[512];
    ASSERT_EQ(image.readSectors(0, 0, 0, 8, 1, buffer, 512), 512);
    EXPECT_TRUE(sameBytes(sectorData(0, 1, 3, 1), Bytes(buffer + 256, buffer + 512)));
}

// The second sector has 200 of its 256 bytes. They are written to the buffer behind the first
// sector, but the result stays 256, so a caller may find bytes changed beyond the returned count.
TEST_F(DiskImageTest, ShortSectorIsCopiedButNotCounted) {
    Disk disk = oneTrack(fullTrack(0, 0, 1, 2, 1));
    disk.tracks[0][1].data.resize(200);
    openDisk(disk);
    std::uint8_t buffer[512];
    ASSERT_EQ(image.readSectors(0, 0, 0, 1, 1, buffer, 512), 256);
    EXPECT_TRUE(sameBytes(disk.tracks[0][1].data, Bytes(buffer + 256, buffer + 456)));
}

TEST_F(DiskImageTest, ListSectorIdsGivesIdsInFileOrder) {
    std::vector<Record> sixteen = fullTrack(3, 1, 1, 16, 1);
    // Swapping R 1 and R 6 makes file order differ from R order, so a listing that sorted its IDs
    // would fail.
    std::swap(sixteen[0], sixteen[5]);
    Bytes ids16;
    for (const Record& r : sixteen) ids16.insert(ids16.end(), {r.c, r.h, r.r, r.n});
    Bytes data = pattern(16, 1);
    struct Case {
        const char* what;
        Disk disk;
        // The capacity is in bytes, and only whole IDs of 4 bytes are written: room for 43 gives
        // ten IDs and leaves the last 3 bytes alone.
        int track, capacity;
        Bytes ids;
    } cases[] = {
        {"all sixteen", oneTrack(sixteen), 0, 64, ids16},
        {"room for ten", oneTrack(sixteen), 0, 40, Bytes(ids16.begin(), ids16.begin() + 40)},
        {"room for ten and a half", oneTrack(sixteen), 0, 43, Bytes(ids16.begin(), ids16.begin() + 40)},
        {"capacity below 4", oneTrack(sixteen), 0, 3, {}},
        {"capacity 0", oneTrack(sixteen), 0, 0, {}},
        {"negative capacity", oneTrack(sixteen), 0, -4, {}},
        {"absent track", oneTrack(sixteen), 7, 64, {}},
        {"track index beyond the table", oneTrack(sixteen), 164, 64, {}},
        {"count 0 ends the listing after its record", oneTrack({record(1, 2, 3, 4, data, 0), record(5, 6, 7, 0, data, 0)}), 0, 64, {1, 2, 3, 4}},
        {"counts that shrink end the listing", oneTrack({record(1, 0, 1, 0, data, 5), record(1, 0, 2, 0, data, 2), record(1, 0, 3, 0, data, 5)}), 0, 64, {1, 0, 1, 0, 1, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openDisk(c.disk);
        std::uint8_t buffer[80];
        std::memset(buffer, 0xEE, sizeof buffer);
        int written = image.listSectorIds(c.track, buffer, c.capacity);
        ASSERT_EQ(written, static_cast<int>(c.ids.size()));
        EXPECT_TRUE(sameBytes(c.ids, Bytes(buffer, buffer + written)));
        EXPECT_EQ(buffer[written], 0xEE) << "wrote past the listed entries";

        // The header listing walks the same records.
        d88::RecordHeader headers[21];
        std::memset(headers, 0xEE, sizeof headers);
        // This capacity counts headers and not bytes, hence the division by 4. A negative value is
        // passed on as it is.
        int listed = image.listRecordHeaders(c.track, headers, c.capacity < 0 ? c.capacity : c.capacity / 4);
        ASSERT_EQ(listed, written / 4);
        Bytes headerIds;
        for (int i = 0; i < listed; ++i) headerIds.insert(headerIds.end(), {headers[i].c, headers[i].h, headers[i].r, headers[i].n});
        EXPECT_TRUE(sameBytes(c.ids, headerIds));
        // The largest capacity gives 16 headers, so headers[listed] is inside the array of 21 and
        // still holds the fill value unless too much was written.
        EXPECT_EQ(headers[listed].c, 0xEE) << "wrote past the listed headers";
    }
}

// Each field is given a value that differs between records where it can. The 100 bytes of the
// second record do not match its size code 2, so dataLength must come from the length field.
TEST_F(DiskImageTest, RecordHeadersGiveEveryField) {
    Record a = record(1, 0, 1, 1, pattern(256, 1), 3);
    a.density = 0x40;
    Record b = record(1, 0, 2, 2, pattern(100, 2), 7);
    b.deleted = 0x10;
    b.status = 0xB0;
    Record c = record(1, 0, 3, 0, {}, 3);
    c.status = 0xE0;
    openDisk(oneTrack({a, b, c}));
    struct Want {
        int r, n, count, length, density, deleted, status;
        // Where the record's header starts: 688 for the first, 688 + 272 = 960 for the second and
        // 960 + 116 = 1076 for the third.
        long long position;
    } want[] = {
        {1, 1, 3, 256, 0x40, 0, 0, 0x2B0},
        {2, 2, 7, 100, 0, 0x10, 0xB0, 0x2B0 + 16 + 256},
        {3, 0, 3, 0, 0, 0, 0xE0, 0x2B0 + 16 + 256 + 16 + 100},
    };
    auto expectFields = [](const d88::RecordHeader& got, const Want& w) {
        EXPECT_EQ(got.c, 1);
        EXPECT_EQ(got.h, 0);
        EXPECT_EQ(got.r, w.r);
        EXPECT_EQ(got.n, w.n);
        EXPECT_EQ(got.sectorCount, w.count);
        EXPECT_EQ(got.dataLength, w.length);
        EXPECT_EQ(got.density, w.density);
        EXPECT_EQ(got.deleted, w.deleted);
        EXPECT_EQ(got.status, w.status);
        EXPECT_EQ(got.position, w.position);
    };
    d88::RecordHeader headers[4];
    // The walk ends at the third record because its position, 2, reaches its own count of 3 less
    // 1. The count of 7 in the record before does not carry over.
    ASSERT_EQ(image.listRecordHeaders(0, headers, 4), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expectFields(headers[i], want[i]);
        // Finding one record walks the track as readSector does.
        d88::RecordHeader found;
        ASSERT_TRUE(image.findRecordHeader(0, 1, 0, want[i].r, want[i].n, &found));
        expectFields(found, want[i]);
    }
    // A smaller capacity cuts the listing and returns the number written, not the number of
    // records on the track. Without a destination nothing is listed.
    EXPECT_EQ(image.listRecordHeaders(0, headers, 2), 2);
    EXPECT_EQ(image.listRecordHeaders(0, nullptr, 4), 0);

    d88::RecordHeader found;
    struct Miss {
        const char* what;
        int track, c, h, r, n;
        d88::RecordHeader* header;
    } misses[] = {
        {"other N", 0, 1, 0, 1, 2, &found},
        {"other R", 0, 1, 0, 4, 0, &found},
        {"absent track", 1, 1, 0, 1, 1, &found},
        {"track out of range", d88::kTrackCount, 1, 0, 1, 1, &found},
        {"no destination", 0, 1, 0, 1, 1, nullptr},
    };
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.what);
        EXPECT_FALSE(image.findRecordHeader(m.track, m.c, m.h, m.r, m.n, m.header));
    }
}

// Records whose ID an earlier one carries too are reached by their place.
TEST_F(DiskImageTest, RecordDataByPlaceReachesEveryRecord) {
    Bytes first = pattern(256, 1), again = pattern(256, 2), last = pattern(300, 3);
    // The first two records share C, H, R and N. readSector would stop at the first of them, which
    // is why the data is asked for by index here.
    Bytes built = oneTrack({record(0, 0, 1, 1, first), record(0, 0, 1, 1, again), record(0, 0, 2, 1, last)}).build();
    built.resize(built.size() - 100);  // the last record's data cut off by the end of the file
    openBytes(built);
    ASSERT_TRUE(image.selectDisk(0));
    struct Case {
        const char* what;
        int track, index, maxLength;
        Bytes want;
    } cases[] = {
        {"the first of two alike", 0, 0, 256, first},
        {"the second of two alike", 0, 1, 256, again},
        {"at most maxLength", 0, 1, 10, Bytes(again.begin(), again.begin() + 10)},
        {"as far as the file goes", 0, 2, 1000, Bytes(last.begin(), last.begin() + 200)},
        {"past the walk's end", 0, 3, 256, {}},
        {"a negative place", 0, -1, 256, {}},
        {"an absent track", 1, 0, 256, {}},
        {"a track out of range", d88::kTrackCount, 0, 256, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes got(1000, 0xEE);
        // The read runs before resize, because its result is the argument. It fills the full 1,000
        // bytes at most, then the vector is cut to what was delivered.
        got.resize(static_cast<std::size_t>(image.readRecordData(c.track, c.index, got.data(), c.maxLength)));
        EXPECT_TRUE(sameBytes(c.want, got));
    }
    EXPECT_EQ(image.readRecordData(0, 0, nullptr, 256), 0);
}

TEST_F(DiskImageTest, FileBytesAreReadAsTheFileHadThemAtOpen) {
    Disk first = oneTrack(fullTrack(0, 0, 1, 2, 1)), second = oneTrack(fullTrack(0, 0, 1, 1, 0));
    Bytes whole = first.build(), two = second.build();
    whole.insert(whole.end(), two.begin(), two.end());
    openBytes(whole);
    // The first disk takes 688 + 2 * 272 = 1,232 bytes and the second 832, so the piece across two
    // disks covers bytes 1,224 to 1,239.
    long long size = static_cast<long long>(whole.size()), secondAt = size - static_cast<long long>(two.size());
    // File positions are absolute, so the expected bytes are cut from the joined image without
    // regard to which disk is current.
    auto part = [&](long long from, long long length) {
        return Bytes(whole.begin() + from, whole.begin() + from + length);
    };
    struct Case {
        const char* what;
        long long position;
        int length;
        Bytes want;
    } cases[] = {
        {"the first disk's header", 0, d88::kDiskHeaderSize, part(0, d88::kDiskHeaderSize)},
        {"across two disks", secondAt - 8, 16, part(secondAt - 8, 16)},
        {"again, after a piece elsewhere", 100, 40, part(100, 40)},
        {"the piece that follows, with no seek", 140, 40, part(140, 40)},
        {"as far as the file goes", size - 10, 100, part(size - 10, 10)},
        {"at the end", size, 10, {}},
        {"a negative position", -1, 10, {}},
        {"no length", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes got(200 + d88::kDiskHeaderSize, 0xEE);
        // Reads through the window in between must not move what follows.
        std::uint8_t sector[256];
        // A disk is selected and a sector read before each piece, which moves the reader elsewhere
        // in the file. The piece must still come from the position asked for.
        ASSERT_TRUE(image.selectDisk(1));
        EXPECT_EQ(image.readSector(0, 0, 0, 1, 0, sector, 128), 128);
        got.resize(static_cast<std::size_t>(image.readFileBytes(c.position, got.data(), c.length)));
        EXPECT_TRUE(sameBytes(c.want, got));
    }
    // Bytes that arrive after open are not the file's.
    Bytes longer = whole;
    longer.resize(longer.size() + 100, 0x55);
    ASSERT_TRUE(writeFile(path, longer));
    std::uint8_t byte = 0;
    EXPECT_EQ(image.readFileBytes(size, &byte, 1), 0);
    // Asking for bytes at or past the end gives 0 but is not counted as a read failure.
    EXPECT_FALSE(image.readFailed());
    image.open(nullptr);
    EXPECT_EQ(image.readFileBytes(0, &byte, 1), 0);
}

// nextSector works on its arguments and the sector range alone, so no image is opened here.
TEST_F(DiskImageTest, NextSectorFollowsTheSectorNumbering) {
    const int big = 2147483647;
    struct Case {
        int first, last;
        int track, c, h, r;
        // R equal to last moves to the next track: head 0 becomes 1 on the same cylinder, and head
        // 1 becomes 0 on the next one. An R above last just counts on, so 17 gives 18. Values at
        // the largest int stay there instead of overflowing, while head and R still change in the
        // last case.
        int wantTrack, wantC, wantH, wantR;
    } cases[] = {
        {1, 16, 2, 1, 0, 5, 2, 1, 0, 6},
        {1, 16, 2, 1, 0, 16, 3, 1, 1, 1},
        {1, 16, 3, 1, 1, 16, 4, 2, 0, 1},
        {1, 16, 3, 1, 1, 17, 3, 1, 1, 18},
        {3, 8, 0, 0, 0, 8, 1, 0, 1, 3},
        {1, 16, 0, 0, 0, big, 0, 0, 0, big},
        {1, big, big, big, 1, big, big, big, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        image.setSectorRange(c.first, c.last);
        int track = c.track, cyl = c.c, head = c.h, r = c.r;
        image.nextSector(&track, &cyl, &head, &r);
        EXPECT_EQ(track, c.wantTrack);
        EXPECT_EQ(cyl, c.wantC);
        EXPECT_EQ(head, c.wantH);
        EXPECT_EQ(r, c.wantR);
    }
}

TEST_F(DiskImageTest, ListSectorIdsStopsAtTheEndOfTheFile) {
    Bytes data = pattern(32, 2);
    // Counts of 9 would let the walk go on; the end of the file must stop it.
    Bytes whole = oneTrack({record(1, 0, 1, 0, data, 9), record(1, 0, 2, 0, data, 9)}).build();
    // Each record takes 16 + 32 bytes, so the second header starts at 736. Cutting 38 bytes off
    // 784 leaves 746, which is 10 of its 16 bytes.
    whole.resize(whole.size() - 32 - 6);  // second header cut short
    openBytes(whole);
    ASSERT_TRUE(image.selectDisk(0));
    std::uint8_t buffer[64];
    ASSERT_EQ(image.listSectorIds(0, buffer, 64), 4);
    EXPECT_TRUE(sameBytes({1, 0, 1, 0}, Bytes(buffer, buffer + 4)));
}

}  // namespace

namespace {

// Three header bytes are turned into one set of flags, and statusOf turns the flags into a single
// status byte. Going back loses detail: the density is not part of the result, and a deleted mark
// gives 0x10 only when no error is flagged.
TEST(RecordStateTest, HeaderBytesAreFlagsAndBack) {
    struct Case {
        const char* what;
        int density, deleted, status;
        unsigned flags;
        // The byte made from the flags, which need not equal the status put in: a deleted byte
        // with status 0x00 comes back as 0x10, and an unlisted status such as 0x05 comes back as
        // 0x00.
        int statusBack;
        const char* words;  // of the status byte
    } cases[] = {
        {"good", 0x00, 0x00, 0x00, 0, 0x00, "good"},
        {"FM", 0x40, 0x00, 0x00, d88::kSingleDensity, 0x00, "good"},
        {"high density is no FM", 0x01, 0x00, 0x00, 0, 0x00, "good"},
        {"a deleted byte", 0x00, 0x10, 0x00, d88::kDeletedMark, 0x10, "good"},
        {"any deleted byte but 00", 0x00, 0x01, 0x00, d88::kDeletedMark, 0x10, "good"},
        {"deleted data as status", 0x00, 0x00, 0x10, d88::kDeletedMark, 0x10, "deleted data"},
        {"ID CRC error", 0x00, 0x00, 0xA0, d88::kIdCrcError, 0xA0, "ID CRC error"},
        {"data CRC error, deleted", 0x00, 0x10, 0xB0, d88::kDeletedMark | d88::kDataCrcError, 0xB0, "data CRC error"},
        {"no address mark", 0x00, 0x00, 0xE0, d88::kNoAddressMark, 0xE0, "no address mark"},
        {"no data mark", 0x40, 0x00, 0xF0, d88::kSingleDensity | d88::kNoDataMark, 0xF0, "no data mark"},
        {"another status", 0x00, 0x00, 0x05, d88::kOtherStatus, 0x00, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned flags = d88::recordFlagsOf(c.density, c.deleted, c.status);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(d88::statusOf(flags), c.statusBack);
        const char* words = d88::recordStatusWords(c.status);
        // A status without words gives a null pointer, which must not be made into a std::string,
        // so both sides are replaced by a marker text before they are compared. The words depend
        // on the status byte alone, so a deleted byte with status 0x00 still reads good.
        EXPECT_EQ(words == nullptr ? std::string("(none)") : std::string(words), c.words == nullptr ? "(none)" : c.words);
    }
}

}  // namespace
