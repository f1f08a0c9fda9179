// Runs the built d88info on images made here and checks its output exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checksum.h"
#include "warning_table.h"
#include "d88info_support.h"
#include "disk_a_image.h"
#include <d88/disk_image.h>
#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

// Sixteen music lines of empty slots, MUS<first> onward.
std::string emptyMusicLines(int first) {
    // Builds one line per slot from first up to MUS15, so first = 6 gives ten lines, MUS06 to
    // MUS15, and first = 0 gives all sixteen. A first of 16 or more gives an empty string.
    std::string lines;
    for (int i = first; i < 16; ++i) {
        // A finished line is 55 characters with its newline, so 80 leaves room for it and the
        // terminating NUL. A longer wording has to stay under that, as snprintf cuts off what does
        // not fit.
        char line[80];
        std::snprintf(line, sizeof line, "    MUS%02d   C 00 H 00 R 00  0x0000  empty: not written\n", i);
        lines += line;
    }
    return lines;
}

// What the plain listing prints for damagedDiskA(). The one disk fills the file (0x826c is 33388),
// so the file's digests and the disk's are equal. PROG's gap can be worked out: from C 01 H 00 R
// 01 to C 02 H 01 R 05 lie three tracks of 16 sectors and four more, 52 * 256 = 0x3400. MUS02
// keeps one whole sector and 0x00c8 bytes of the next, hence zeros from 0x01c8. MUS00 to MUS05 are
// spelled out here, and emptyMusicLines(6) adds the rest.
const std::string kDamagedText =
    "image.d88:\n"
    "size 33388  crc32 de1b2c00  sha1 386ae679ff2d83ab17c7bc78b573cf385e489174\n"
    "md5 26e1a1064c4b01a14f608f22b3630886\n"
    "1 disk\n"
    "disk 0  offset 0x00000000  size 0x0000826c  media 0x00 2D  write protect 0x00\n"
    "  name \"DISK A\"\n"
    "  crc32 de1b2c00  sha1 386ae679ff2d83ab17c7bc78b573cf385e489174\n"
    "  md5 26e1a1064c4b01a14f608f22b3630886\n"
    "  Disk A\n"
    "  track   0:   1 record   C 00 H 00  R 07  N 01\n"
    "  track   1:   1 record   C 00 H 01  R f7  N 01\n"
    "  track   2:  16 records  C 01 H 00  R 01-10  N 01\n"
    "  track   3:  16 records  C 01 H 01  R 01-10  N 01  ! 1 ID CRC error\n"
    "  track   4:  16 records  C 02 H 00  R 01-10  N 01\n"
    "  track   5:  15 records  C 02 H 01  R 01-04,06-10  N 01  ! 1 data CRC error\n"
    "  track   6:  16 records  C 03 H 00  R 01-10  N 01\n"
    "  track   7:  16 records  C 03 H 01  R 01-10  N 01\n"
    "  track   8:  16 records  C 04 H 00  R 01-10  N 01\n"
    "  track  11:   8 records  C 05 H 01  R 09-10  N 01\n"
    "                ! 2 lengths not N, 1 record with a deleted-data mark\n"
    "  geometry: 6 cylinders x 2 heads, 1-16 sectors of 256 bytes\n"
    "  d88x writes:\n"
    "    PROG    C 01 H 00 R 01  0x7000  C 02 H 01 R 05 missing: zeros from 0x3400\n"
    "            ! 1 ID CRC error from C 01 H 01 R 02\n"
    "            crc32 ccacc474  sha1 03602209c5dd89b0444fc8fef7ab3018428dfaa5\n"
    "            md5 f3cd1cab031443b73502940343e82c6c\n"
    "    VOICE1  C 05 H 01 R 09  0x0200  complete\n"
    "            ! 1 record with a deleted-data mark from C 05 H 01 R 0a\n"
    "            crc32 08ba7698  sha1 9280af341c989c2249c834661286d6745b788239\n"
    "            md5 a0c3b15017c6998b077566c5e294c30a\n"
    "    VOICE2  C 05 H 01 R 0b  0x0100  C 05 H 01 R 0b short: not written\n"
    "    MUS00   C 01 H 00 R 01  0x0400  complete\n"
    "            crc32 e990c0c4  sha1 3e95c0940b303eb88546ed95091df038fc178d0b\n"
    "            md5 b936d6c44ee65a93fce431dadf59dc3c\n"
    "    MUS01   C 02 H 01 R 0e  0x0f00  complete\n"
    "            ! 1 data CRC error from C 02 H 01 R 0f\n"
    "            crc32 a5ec2f58  sha1 f3ae10f1493f4924cdf4533e5be050c261ddaa9b\n"
    "            md5 48862831b9df7a77be081247ad76b7f0\n"
    "    MUS02   C 05 H 01 R 0c  0x0300  C 05 H 01 R 0d short: 0x00c8 kept,\n"
    "            zeros from 0x01c8\n"
    "            crc32 277f73c3  sha1 ac5d7e82d9e8b949d44bffbf3db8b67b025e9a2d\n"
    "            md5 4461ea9291be6cc99e0a227087aa411b\n"
    "    MUS03   C 00 H 00 R 00  0x0000  empty: not written\n"
    "    MUS04   C 00 H 00 R 00  0x0000  empty: not written\n"
    "    MUS05   C 04 H 00 R 0f  0x0200  complete\n"
    "            crc32 b04eaa5d  sha1 abcf800aa55bde8833be62a5b69284ece4a3c130\n"
    "            md5 d76e65a7b3b1b9152e9af65f52a0fa7e\n"
    + emptyMusicLines(6);

// What the plain listing prints for realWorldDisks(). The 1460 missing bytes are what that
// function cuts off: 5 * (16 + 256) + 100. Five whole records of the last track go and the
// eleventh loses 100 bytes, so the track lists 11 records of which 10 are whole. Track 7 starts
// three records into track 1 and still reads eight, so it takes track 1's last five and runs on
// into track 2's first three. The repair line's total is the sum of its counts, with tracks 4 and
// 7 as the two overlaps.
const std::string kRealWorldText =
    "image.d88:\n"
    "size 29020  crc32 cc1fa2f0  sha1 8badf8aa8e6cb3b3eacd1b996cd7c5e4694347d0\n"
    "md5 748a36aa36128dbdcaf090ec726e1cd7\n"
    "2 disks\n"
    "! the last disk runs past the end of the file: 1460 bytes are missing\n"
    "disk 0  offset 0x00000000  size 0x00005260  media 0x00 2D  write protect 0x10\n"
    "  name \"HD AS 2D\"\n"
    "  crc32 6b54915b  sha1 3d3f9e47bf5175e594860e92c21e30982fb0d84c\n"
    "  md5 c4ac33ade5739db8b05e73264e876ec2\n"
    "  not Disk A: no identification sector (track 0, C 00 H 00 R 07 N 01)\n"
    "  ! track 5's entry 0x000002a0 points inside the disk header\n"
    "  ! track 6's entry 0x7fffffff lies past the disk's end\n"
    "  track   0:  26 records  C 00 H 00  R 01-1a  N 00  26 FM\n"
    "  track   1:   8 records  C 00 H 01  R 01-08  N 03\n"
    "  track   2:   8 records  C 01 H 00  R 01-08  N 03\n"
    "                order 01 04 07 02 05 08 03 06\n"
    "  track   3: unformatted\n"
    "  track   4: same records as track 2\n"
    "  track   5: unformatted\n"
    "  track   7: records 1-5 as track 1's 4-8, records 6-8 as track 2's 1-3\n"
    "  geometry: 2 cylinders x 2 heads, 8-26 sectors of 128-1024 bytes\n"
    "  ! media 2D does not fit 8192 bytes a track (at most 6400)\n"
    "disk 1  offset 0x00005260  size 0x000024b0  media 0x00 2D  write protect 0x00\n"
    "  name \"CUT\"\n"
    "  crc32 3a8781f2  sha1 c9780280d75cc9d4ef6dc3c43ff2165e9633eea3\n"
    "  md5 e8506af3df95ab779295a163b87ae8fe\n"
    "  not Disk A: its identification sector starts \"\\xa9\\xb4\\x94\\x18T\\xb7\\xa4g...\"\n"
    "  track   0:  16 records  C 00 H 00  R 01-10  N 01\n"
    "  track   1:  11 records  C 00 H 01  R 01-0b  N 01\n"
    "                ! cut off by the end of the file: 10 of 16 records\n"
    "  geometry: 1 cylinder x 2 heads, 11-16 sectors of 256 bytes\n"
    "d88conv --repair mends 7 of the warnings: truncated (1), media_mismatch (1),\n"
    "  track_in_header (1), track_past_end (1), track_cut_off (1), track_overlap (2)\n";

// What the plain listing prints for oddDisks(), its disks in the order odd, otherText, bare. Track
// 0 of the first shows four records but R 01-03, because the fourth repeats R 01. The second disk
// differs from the third in its name, its media byte and one byte of the identification text, and
// that byte is enough to make it "not Disk A". The third has no music directory, so all sixteen
// music lines read as empty.
const std::string kOddText =
    "image.d88:\n"
    "size 4072  crc32 55384629  sha1 41e8a66f1a026cea2ab681b76559da5262932b0b\n"
    "md5 4827b6aa0d9c5a860c66c7987a930d5b\n"
    "3 disks\n"
    "disk 0  offset 0x00000000  size 0x00000868  media 0x20 2HD  write protect 0x00\n"
    "  name \"ODD\\x1b[31m\"\n"
    "  crc32 f3d9be8b  sha1 c32bc2d1e5b87132d20c32749090a377cff9b70d\n"
    "  md5 e84bbab3c825a9d042c050c5aae8ab68\n"
    "  not Disk A: no identification sector (track 0, C 00 H 00 R 07 N 01)\n"
    "  track   0:   4 records  C 00 H 00  R 01-03  N 01\n"
    "                ! 1 other C/H, 1 duplicate ID, 1 length not N,\n"
    "                1 sector count not 4\n"
    "  track   3:   3 records  C 01 H 01  R 01-03  N 00\n"
    "  geometry: 2 cylinders x 2 heads, 3-4 sectors of 128-256 bytes\n"
    "disk 1  offset 0x00000868  size 0x000003c0  media 0x55  write protect 0x00\n"
    "  name \"\"\n"
    "  crc32 b509d2ae  sha1 e89a6b8978442b43261056241574471caad55f96\n"
    "  md5 df0c731a778c4d148b1557f79353b9d1\n"
    "  not Disk A: its identification sector starts \"TRK   0:SCT   7l\"\n"
    "  track   0:   1 record   C 00 H 00  R 07  N 01\n"
    "  geometry: 1 cylinder x 1 head, 1 sector of 256 bytes\n"
    "  ! media 0x55 is none of 2D, 2DD, 2HD, 1D, 1DD\n"
    "disk 2  offset 0x00000c28  size 0x000003c0  media 0x20 2HD  write protect 0x00\n"
    "  name \"NO DIRECTORY\"\n"
    "  crc32 0d5bd48f  sha1 2dad786f7e0bafc3fd79117cf57af8056c3d5a8d\n"
    "  md5 eedf6aa369ac60c971128e1002bf43d2\n"
    "  Disk A\n"
    "  track   0:   1 record   C 00 H 00  R 07  N 01\n"
    "  geometry: 1 cylinder x 1 head, 1 sector of 256 bytes\n"
    "  d88x writes:\n"
    "    (no music directory at C 00 H 01 R f7: every entry reads as empty)\n"
    "    PROG    C 01 H 00 R 01  0x7000  C 01 H 00 R 01 missing: not written\n"
    "    VOICE1  C 05 H 01 R 09  0x0200  C 05 H 01 R 09 missing: not written\n"
    "    VOICE2  C 05 H 01 R 0b  0x0100  C 05 H 01 R 0b missing: not written\n"
    + emptyMusicLines(0) + "d88conv --repair mends 2 of the warnings: media_unknown (1), sector_count (1)\n";

// The -v listing: the text with each track's records after its lines, in order.
std::string withRecords(std::string text, const std::vector<std::pair<std::string, std::string>>& inserts) {
    // Where the next search starts. It moves forward past each insertion, so the inserts must be
    // given in the order of the text, and the same anchor given twice finds its first and then its
    // second occurrence.
    std::size_t from = 0;
    for (const auto& [after, records] : inserts) {
        std::size_t at = text.find(after, from);
        // An anchor that is not found gives an empty expectation, which no real listing equals.
        // The test that uses it then fails instead of comparing against a text with records left
        // out.
        if (at == std::string::npos) return "";
        at += after.size();
        text.insert(at, records);
        // Skips the inserted records too, so that an anchor is never matched inside text that was
        // just added.
        from = at + records.size();
    }
    return text;
}

// This line occurs twice in kOddText, once for each of the last two disks, and so serves twice as
// an anchor below. It must be defined before kOddVerboseText, since strings at namespace scope are
// initialised in the order of their definitions within a file.
const std::string kIdTrack = "  track   0:   1 record   C 00 H 00  R 07  N 01\n";
// The offsets count from the start of the file, not of the disk: the second disk starts at 0x868
// and its first record follows the 0x2b0 header, at 0xb18. Within a track each record adds its
// 16-byte header and its actual data length, so after the record of 200 bytes at 0x3c0 the next is
// at 0x3c0 + 0x10 + 0xc8 = 0x498. The lengths shown are the stored ones, which is why that record
// has len 00c8 beside N 01.
const std::string kOddVerboseText = withRecords(kOddText, {
    {"                1 sector count not 4\n",
     "    000002b0  C 00 H 00 R 01 N 01  len 0100  count 9  den 00 del 00 st 00\n"
     "    000003c0  C 00 H 00 R 02 N 01  len 00c8  count 4  den 00 del 00 st 00\n"
     "    00000498  C 03 H 00 R 03 N 01  len 0100  count 4  den 00 del 00 st 00\n"
     "    000005a8  C 00 H 00 R 01 N 01  len 0100  count 4  den 00 del 00 st 00\n"},
    {"  track   3:   3 records  C 01 H 01  R 01-03  N 00\n",
     "    000006b8  C 01 H 01 R 01 N 00  len 0080  count 3  den 00 del 00 st 00\n"
     "    00000748  C 01 H 01 R 02 N 00  len 0080  count 3  den 00 del 00 st 00\n"
     "    000007d8  C 01 H 01 R 03 N 00  len 0080  count 3  den 00 del 00 st 00\n"},
    {kIdTrack, "    00000b18  C 00 H 00 R 07 N 01  len 0100  count 1  den 00 del 00 st 00\n"},
    {kIdTrack, "    00000ed8  C 00 H 00 R 07 N 01  len 0100  count 1  den 00 del 00 st 00\n"},
});

// Compares whole listings byte for byte, so a change of wording, spacing or order in the program's
// text has to be made in the constants above as well. Damage does not alter the exit status in
// this view: each case expects 0, where --check gives 2 for the same damaged image.
TEST_F(D88infoTest, TextShowsDamageAndWhereEachFileBreaks) {
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {"damaged Disk A", damagedDiskA(), {}, kDamagedText},
        {"layouts of real disks", realWorldDisks(), {}, kRealWorldText},
        {"odd records and texts", oddDisks(), {}, kOddText},
        {"every record", oddDisks(), {"-v"}, kOddVerboseText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The vector starts with the program's own name as argv[0], options come next and the
        // image last.
        std::vector<std::string> argv = {D88INFO_PATH};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        // Each case writes its image under the same default name, which is the "image.d88:" that
        // heads each expected text.
        argv.push_back(writeImage(c.image));
        expectRun(argv, 0, c.out, "");
    }
}

// The digests of the standard check values.
TEST(DigestTest, ChecksumsOfKnownBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        const char *crc32, *md5, *sha1;
    } cases[] = {
        {"nothing", "", "00000000", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"the check string", "123456789", "cbf43926", "25f9e794323b453885f5181f1b624d0b",
         "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
    };
    // The length is passed apart from the pointer, so the bytes need no terminator and an empty
    // input is a valid one. The digest fields are compared as C strings in lower-case hexadecimal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d88info::Digest d = d88info::digestOf(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_STREQ(d.crc32, c.crc32);
        EXPECT_STREQ(d.md5, c.md5);
        EXPECT_STREQ(d.sha1, c.sha1);
    }
}

// A record of length bytes of pattern.
Record recordOf(int c, int h, int r, int n, int length) {
    // The length is independent of n, so a caller can make a record whose data does not match its
    // N. The two callers below keep them matched: N 6 with 0x2000 bytes, as 128 << 6 is 8192, and
    // N 1 with 256. The ID values are cut to a byte each.
    Record out;
    out.c = static_cast<std::uint8_t>(c);
    out.h = static_cast<std::uint8_t>(h);
    out.r = static_cast<std::uint8_t>(r);
    out.n = static_cast<std::uint8_t>(n);
    out.data = pattern(static_cast<std::size_t>(length), 99);
    return out;
}

// A two-sided disk of 16 sectors of 256 bytes on each of the tracks given.
Disk plainDisk(int tracks, int heads = 2, std::uint8_t media = 0x00) {
    // heads decides how the track index becomes an ID. With two heads track 5 is C 02 H 01; with
    // one head the same index is C 05 H 00, so a one-sided disk fills consecutive entries of the
    // track table. heads must not be 0, as it is a divisor.
    Disk disk;
    disk.mediaType = media;
    for (int t = 0; t < tracks; ++t) disk.tracks[t] = fullTrack(t / heads, t % heads, 1, 16, 1);
    return disk;
}

// Eight formatted tracks, then four with no records, as some disk writers
// leave a blank disk.
Bytes blankTail(int among = -1) {
    // Tracks 0 to 7 are C 00 to C 03 on both sides, and 8 to 11 each hold a single record with
    // sector count 0 and no data. The default of -1 for among leaves those four at the end of the
    // disk.
    Disk disk = plainDisk(8);
    Record blank;
    blank.sectorCount = 0;
    for (int t = 8; t < 12; ++t) disk.tracks[t] = {blank};
    // A formatted track behind the blank ones turns them from an unused tail into a gap. Its ID is
    // fixed at C 06 H 00, which belongs to track 12 (2 * 6 + 0), so 12 is the value that gives a
    // consistent disk.
    if (among >= 0) disk.tracks[among] = fullTrack(6, 0, 1, 16, 1);
    return disk.build();
}

// Images whose disk sizes or ends are off, as real images are; what real
// disks carry that is no fault of the medium, and one true case of each
// warning beside it.
TEST_F(D88infoTest, CheckPrintsOnlyTheWarnings) {
    // A disk without tracks builds to its header alone, 688 bytes. It stands first in the images
    // below whose second disk is the odd one, which is why their warnings speak of disk 1.
    Disk blank;
    Disk zero;
    // With a size of 0 the next disk would start where this one does, so a scan that adds sizes
    // cannot advance past it.
    zero.forcedSize = 0;
    Disk negative;
    // Read as a signed 32-bit number this is -4096, the value the warning shows.
    negative.forcedSize = 0xFFFFF000;
    Disk longer;
    // The field claims 1000 bytes more than build() writes for a disk without tracks, and that
    // difference is the count in the truncated warning.
    longer.forcedSize = d88::kDiskHeaderSize + 1000;
    Bytes trailing = blank.build();
    // The bytes are added after build() has set the size field, so they lie outside the disk and
    // count as trailing.
    trailing.resize(trailing.size() + 100, 0xE5);
    // An ordinary 2D disk whose track 4 (C 02 H 00) gets one extra sector of 8192 bytes with a
    // data CRC error. The track then holds 4096 + 8192 = 12288 bytes, more than the 6400 given for
    // 2D, yet the case expects the CRC error and no media_mismatch.
    Disk protection = plainDisk(8);
    Record longSector = recordOf(2, 0, 0xF1, 6, 0x2000);
    longSector.status = 0xB0;
    protection.tracks[4].push_back(longSector);
    // A one-sided disk of media 0x30, which the listings call 1D, with a stray record on track 2.
    // Its head number 0xC9 is reported as other_id and its status as an ID CRC error, but it must
    // not count as a second head: no media_mismatch is expected.
    Disk junk = plainDisk(8, 1, 0x30);
    Record junkId = recordOf(2, 0xC9, 0xF5, 1, 256);
    junkId.status = 0xA0;
    junk.tracks[2].push_back(junkId);
    Disk longTracks = plainDisk(4);
    // Eight sectors of 1024 bytes make 8192 bytes on track 3, past the 6400 a 2D track can hold.
    // These sectors are sound, so unlike the damaged long sector above they do raise
    // media_mismatch.
    longTracks.tracks[3] = fullTrack(1, 1, 1, 8, 3);
    Directory directory = sampleDirectory();
    directory[7] = slot(3, 0, 0, 2);  // names R 0: no such sector
    // status is 0 where nothing is printed and 2 where there is at least one warning; 1 is kept
    // for runs that fail. In the damaged Disk A case one bad sector can be named twice, once for
    // its track and once for the file that reads it, as the ID CRC error of track 3 is named again
    // under PROG.
    struct Case {
        const char* what;
        Bytes image;
        int status;
        std::string out;
    } cases[] = {
        {"complete Disk A", diskA(sampleDirectory()).build(), 0, ""},
        {"size field 0", buildImage({blank, zero}), 2,
         "image.d88: size_zero: disk 1 has a size field of 0: every later disk is the same one\n"},
        {"negative size field", buildImage({blank, negative}), 2,
         "image.d88: size_negative: disk 1 has a negative size field (-4096): the scan steps back\n"},
        {"bytes after the last disk", trailing, 2, "image.d88: trailing_bytes: 100 bytes after the last disk\n"},
        {"65 disks", buildImage(std::vector<Disk>(65, blank)), 2,
         "image.d88: more_disks: more than 64 disks: only the first 64 are read\n"},
        {"last disk cut short", longer.build(), 2,
         "image.d88: truncated: the last disk runs past the end of the file: 1000 bytes are missing\n"},
        {"damaged Disk A", damagedDiskA(), 2,
         "image.d88: disk 0 track 3: crc_error: 1 ID CRC error\n"
         "image.d88: disk 0 track 5: crc_error: 1 data CRC error\n"
         "image.d88: disk 0 track 11: length_not_n: 2 lengths not N\n"
         "image.d88: disk 0 track 11: deleted_data: 1 record with a deleted-data mark\n"
         "image.d88: disk 0 PROG: file_incomplete: zeros from 0x3400: C 02 H 01 R 05 missing\n"
         "image.d88: disk 0 PROG: crc_error: 1 ID CRC error from C 01 H 01 R 02\n"
         "image.d88: disk 0 VOICE1: deleted_data: 1 record with a deleted-data mark from C 05 H 01 R 0a\n"
         "image.d88: disk 0 VOICE2: file_not_written: nothing to write: C 05 H 01 R 0b short\n"
         "image.d88: disk 0 MUS01: crc_error: 1 data CRC error from C 02 H 01 R 0f\n"
         "image.d88: disk 0 MUS02: file_incomplete: zeros from 0x01c8: C 05 H 01 R 0d short\n"},
        {"a long protection sector with a CRC error", protection.build(), 2,
         "image.d88: disk 0 track 4: crc_error: 1 data CRC error\n"},
        {"a junk ID with a CRC error on a one-sided disk", junk.build(), 2,
         "image.d88: disk 0 track 2: other_id: 1 other C/H\n"
         "image.d88: disk 0 track 2: crc_error: 1 ID CRC error\n"},
        {"unformatted tracks after the last formatted one", blankTail(), 0, ""},
        {"an unformatted track among formatted ones", blankTail(12), 2,
         "image.d88: disk 0 track 8: unformatted: one record of sector count 0 and length 0\n"
         "image.d88: disk 0 track 9: unformatted: one record of sector count 0 and length 0\n"
         "image.d88: disk 0 track 10: unformatted: one record of sector count 0 and length 0\n"
         "image.d88: disk 0 track 11: unformatted: one record of sector count 0 and length 0\n"},
        {"a music slot that names R 0", diskA(directory).build(), 0, ""},
        {"more cylinders than the medium has", plainDisk(2 * 45).build(), 2,
         "image.d88: disk 0: media_mismatch: media 2D does not fit 45 cylinders (at most 42)\n"},
        {"more heads than the medium has", plainDisk(8, 2, 0x30).build(), 2,
         "image.d88: disk 0: media_mismatch: media 1D does not fit 2 heads (at most 1)\n"},
        {"longer tracks than the medium holds", longTracks.build(), 2,
         "image.d88: disk 0: media_mismatch: media 2D does not fit 8192 bytes a track (at most 6400)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Warnings are this view's result and go to standard output, so standard error has to stay
        // empty even when the status is 2.
        ProgramRun got = run({D88INFO_PATH, "--check", writeImage(c.image)});
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out));
        EXPECT_TRUE(got.err.empty());
    }
}

// Covers how arguments are parsed and what happens to each image that cannot be opened. The
// pattern in the table is that one bad image gives status 1 and a line on standard error, while
// the images around it are still listed.
TEST_F(D88infoTest, CommandLineAndOpenFailures) {
    std::string image = writeImage(oddDisks());
    std::string clean = writeImage(Disk().build(), "clean.d88");
    // A file whose name looks like an option. The "options end" case reaches it through "--",
    // after which "-v" is taken as a path.
    std::string dash = writeImage(Disk().build(), "-v");
    // The listing of a disk without tracks. The file is that one disk, so both pairs of digest
    // lines are the same.
    std::string cleanText =
        "clean.d88:\n"
        "size 688  crc32 d31eddab  sha1 cd08b6b39026afbe5c0bbaf9732eadd318e3f99a\n"
        "md5 244e079080f1d07baa384001b2ae7caf\n"
        "1 disk\n"
        "disk 0  offset 0x00000000  size 0x000002b0  media 0x00 2D  write protect 0x00\n"
        "  name \"\"\n"
        "  crc32 d31eddab  sha1 cd08b6b39026afbe5c0bbaf9732eadd318e3f99a\n"
        "  md5 244e079080f1d07baa384001b2ae7caf\n"
        "  not Disk A: no identification sector (track 0, C 00 H 00 R 07 N 01)\n"
        "  geometry: no formatted track\n";
    std::string dashText = cleanText;
    // Replaces the nine characters of "clean.d88" and leaves the colon. The rest can stay because
    // both files hold the same bytes and so have the same size and digests.
    dashText.replace(0, 9, "-v");
    // The usage line names the program as it was called, here by its full path. The case with no
    // argument vector has no such name and expects plain "d88info" instead.
    std::string usage = std::string("Usage: ") + D88INFO_PATH + " [-v] [--json | --check] [--dat FILE]... IMAGE...\n";
    // Opening a FIFO for reading normally blocks until a writer comes, and nothing here ever
    // writes to it. The FIFO has to exist for that case to mean anything, so a failure to make it
    // ends the test.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    RunOptions quick;
    // A short limit for the FIFO and /dev/zero: a program that waited for a writer or read the
    // device to its end would run into it, and the case would fail rather than hang.
    quick.timeoutSeconds = 2;
    // fromPipe keeps a pointer to these bytes, and the table copies that pointer, so piped must
    // live until the last case has run. The bytes are a valid image, which shows that the refusal
    // is about the pipe and not about the contents.
    Bytes piped = oddDisks();
    RunOptions fromPipe;
    fromPipe.pipedInput = &piped;
    // Both output streams are compared exactly. The last member holds the run's options and is {}
    // for a plain run.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::string out, err;
        RunOptions options;
    } cases[] = {
        {"no image", {D88INFO_PATH}, 1, "", "d88info: no image given\n" + usage, {}},
        {"unknown option", {D88INFO_PATH, "--bogus", image}, 1, "", "d88info: unknown option '--bogus'\n" + usage, {}},
        {"unknown option that would drive the terminal", {D88INFO_PATH, "-\x1b[2J", image}, 1, "",
         "d88info: unknown option '-\\x1b[2J'\n" + usage, {}},
        {"option without image", {D88INFO_PATH, "-v"}, 1, "", "d88info: no image given\n" + usage, {}},
        {"catalogue option without its file", {D88INFO_PATH, "--dat"}, 1, "", "d88info: --dat needs a catalogue file\n" + usage, {}},
        {"JSON and check at once", {D88INFO_PATH, "--json", "--check", image}, 1, "",
         "d88info: --json and --check give different views: choose one\n" + usage, {}},
        {"no argument vector", {}, 1, "", "d88info: no image given\nUsage: d88info [-v] [--json | --check] [--dat FILE]... IMAGE...\n", {}},
        {"version", {D88INFO_PATH, "--version"}, 0, std::string("d88info ") + D88X_VERSION + "\n", "", {}},
        {"options end", {D88INFO_PATH, "--", dash}, 0, dashText, "", {}},
        {"several images", {D88INFO_PATH, clean, clean}, 0, cleanText + "\n" + cleanText, "", {}},
        {"missing among others", {D88INFO_PATH, clean, "missing.d88", clean}, 1, cleanText + "\n" + cleanText,
         "d88info: missing.d88: No such file or directory\n", {}},
        {"path that would drive the terminal", {D88INFO_PATH, "x\x1b[2J\\.d88"}, 1, "",
         "d88info: x\\x1b[2J\\x5c.d88: No such file or directory\n", {}},
        {"directory", {D88INFO_PATH, "."}, 1, "", "d88info: .: Is a directory\n", {}},
        {"image on a pipe", {D88INFO_PATH, "/dev/stdin"}, 1, "", "d88info: /dev/stdin: not a regular file\n", fromPipe},
        {"check with an image missing", {D88INFO_PATH, "--check", clean, "missing.d88"}, 1, "",
         "d88info: missing.d88: No such file or directory\n", {}},
        // Refused at once, and the next image is shown.
        {"FIFO with no writer", {D88INFO_PATH, "fifo", clean}, 1, cleanText, "d88info: fifo: not a regular file\n", quick},
        {"endless device", {D88INFO_PATH, "/dev/zero"}, 1, "", "d88info: /dev/zero: not a regular file\n", quick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Also measures the listings against 80 columns, but standard output alone: the usage line
        // on standard error holds the program's path and can be longer.
        expectRun(c.argv, c.status, c.out, c.err, c.options);
    }

    ProgramRun help = run({D88INFO_PATH, "--help"});
    EXPECT_EQ(help.status, 0);
    std::string helpText(help.out.begin(), help.out.end());
    // rfind with position 0 can match at the start alone, so this tests that the help begins with
    // the same usage line that the errors end with.
    EXPECT_EQ(helpText.rfind(usage, 0), 0u) << helpText;
    EXPECT_NE(helpText.find("--check"), std::string::npos);
    // The bytes at the end of -v's record lines are explained.
    EXPECT_NE(helpText.find("(st:\n00 good, 10 deleted data, a0 ID CRC error, b0 data CRC error, e0 no address\nmark, f0"),
              std::string::npos) << helpText;
    EXPECT_TRUE(help.err.empty());
    // The short form has to print the same bytes as --help, so the checks on the text above hold
    // for it too.
    ProgramRun shortHelp = run({D88INFO_PATH, "-h"});
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_TRUE(sameBytes(help.out, shortHelp.out));

}

// All 164 tracks at one run of 65,535 empty records: -v lists them once,
// some 5 MB.
Bytes longListing() {
    // Builds an image of about 1 MB: 65,535 records of 16 bytes with no data. That is the highest
    // number a 16-bit sector count can hold. A line of the -v listing is 78 characters for such a
    // record, which gives the 5 MB.
    Disk disk;
    Record filler;
    filler.c = filler.h = filler.r = 0xFE;
    disk.tracks[0].assign(65535, filler);
    // Points the other 163 entries at track 0's first record, which follows the header directly.
    // Were the shared records listed again for each track, the output would be 164 times as long.
    for (int t = 1; t < d88::kTrackCount; ++t) disk.forcedTrackOffsets[t] = d88::kDiskHeaderSize;
    return disk.build();
}

TEST_F(D88infoTest, StandardOutputThatFails) {
    std::string image = writeImage(oddDisks());
    // Creates the file empty, so that it is there when the size limit case names it as its output.
    ASSERT_TRUE(writeFile(dir.file("listing.txt"), {}));
    // The long listing matters where the write must fail midway: it is far larger than the
    // 4096-byte limit, and long enough to show whether the program goes on after a failed write.
    std::string longImage = writeImage(longListing(), "long.d88");
    // Starts from default options and lets each row change just what it needs, so the table shows
    // the difference and nothing else.
    auto options = [](auto set) {
        RunOptions o;
        set(o);
        return o;
    };
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        RunOptions options;
        // A run ended by a signal is reported as 128 plus the signal's number, as shells do. That
        // is the expected end when a reader has closed the pipe, and no message goes with it;
        // where SIGPIPE is ignored, the write fails with an error instead and the program reports
        // it with status 1.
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
             // The limit is what tests the early stop: the error message alone would look the same
             // if the program had first worked through the whole listing.
             o.timeoutSeconds = 2;
         }),
         1, "d88info: write error on standard output: Broken pipe\n"},
        // A file size limit is a write error, not the end of the program by SIGXFSZ.
        {"file size limit", {D88INFO_PATH, "-v", longImage}, options([this](RunOptions& o) {
             // The lambda captures this for dir, which belongs to the fixture. The other rows need
             // no capture.
             o.outputPath = dir.file("listing.txt");
             o.fileSizeLimit = 4096;
             // SIGXFSZ ends a process by default. The row leaves it to the program to survive the
             // signal, so status 1 with a message shows that the failed write was seen as an
             // error.
             o.ignoreFileSizeSignal = false;
         }),
         1, "d88info: write error on standard output: File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected standard output is empty in each row, because it goes to the device, file
        // or pipe under test and not to the runner.
        expectRun(c.argv, c.status, "", c.err, c.options);
    }
}

// Ten records of count 4 on one track's place, and tracks that start at,
// among and one record before one another's: each record is listed once,
// the rest refer to it.
Bytes sharedTracks() {
    // Writes ten records, R 01 to R 0a, and then moves the track offsets so that five tracks read
    // from this one run. The first four records end up before any track's start and are not listed
    // at all.
    Disk disk;
    disk.tracks[0] = fullTrack(0, 0, 1, 10, 0);
    // A track takes its length from the records it reads, so with 4 in each of them a track is
    // four records long wherever it starts.
    for (Record& r : disk.tracks[0]) r.sectorCount = 4;
    // Offset of a record counted from 0: the header, then 16 + 128 bytes for each record before
    // it. at(6) is 688 + 6 * 144 = 1552, the 0x610 that the -v listing shows for R 07.
    auto at = [](int record) { return static_cast<std::uint32_t>(d88::kDiskHeaderSize + record * (16 + 128)); };
    disk.forcedTrackOffsets[0] = at(6);
    disk.forcedTrackOffsets[1] = at(5);  // one record before track 0
    disk.forcedTrackOffsets[2] = at(4);  // one record before track 1
    disk.forcedTrackOffsets[3] = at(6);  // the same as track 0
    // Two records remain from here to the end of the disk, R 09 and R 0a, although their count
    // says 4. The listing therefore gives records 1-2.
    disk.forcedTrackOffsets[4] = at(8);  // among track 0's records
    return disk.build();
}

// Track 0 owns R 07 to R 0a. Track 1 begins one record earlier, so it owns R 06 and refers to
// track 0 for its other three; track 2 owns R 05 and refers to track 1, the track whose start its
// second record meets. Tracks 3 and 4 own nothing.
TEST_F(D88infoTest, SharedRecordsAreListedOnce) {
    // The part that the plain and the -v listing share. The size is 688 + 10 * 144 = 2128, as the
    // moved offsets add no bytes.
    const std::string head =
        "image.d88:\n"
        "size 2128  crc32 3c81da8a  sha1 76b658d76bd383b743318a300a186747d5e8ee77\n"
        "md5 a226e98f24aafff2a4ec89a6b3bfa972\n"
        "1 disk\n"
        "disk 0  offset 0x00000000  size 0x00000850  media 0x00 2D  write protect 0x00\n"
        "  name \"\"\n"
        "  crc32 3c81da8a  sha1 76b658d76bd383b743318a300a186747d5e8ee77\n"
        "  md5 a226e98f24aafff2a4ec89a6b3bfa972\n"
        "  not Disk A: no identification sector (track 0, C 00 H 00 R 07 N 01)\n";
    // The sector range of the geometry line, 1-4, counts the records a track owns and not those it
    // refers to. The four overlaps to be mended are tracks 1 to 4.
    const std::string text = head +
        "  track   0:   4 records  C 00 H 00  R 07-0a  N 00\n"
        "  track   1:   1 record   C 00 H 00  R 06  N 00  ! records 2-4 as track 0's 1-3\n"
        "  track   2:   1 record   C 00 H 00  R 05  N 00  ! records 2-4 as track 1's 1-3\n"
        "  track   3: same records as track 0\n"
        "  track   4: records 1-2 as track 0's 3-4\n"
        "  geometry: 1 cylinder x 1 head, 1-4 sectors of 128 bytes\n"
        "d88conv --repair mends 4 of the warnings: track_overlap (4)\n";
    // In this view a track's own records come with their offsets and the reference follows as a
    // line in their place. Tracks that own nothing get no lines beyond their summary.
    const std::string verbose = head +
        "  track   0:   4 records  C 00 H 00  R 07-0a  N 00\n"
        "    00000610  C 00 H 00 R 07 N 00  len 0080  count 4  den 00 del 00 st 00\n"
        "    000006a0  C 00 H 00 R 08 N 00  len 0080  count 4  den 00 del 00 st 00\n"
        "    00000730  C 00 H 00 R 09 N 00  len 0080  count 4  den 00 del 00 st 00\n"
        "    000007c0  C 00 H 00 R 0a N 00  len 0080  count 4  den 00 del 00 st 00\n"
        "  track   1:   1 record   C 00 H 00  R 06  N 00  ! records 2-4 as track 0's 1-3\n"
        "    00000580  C 00 H 00 R 06 N 00  len 0080  count 4  den 00 del 00 st 00\n"
        "    records 2-4 as track 0's 1-3\n"
        "  track   2:   1 record   C 00 H 00  R 05  N 00  ! records 2-4 as track 1's 1-3\n"
        "    000004f0  C 00 H 00 R 05 N 00  len 0080  count 4  den 00 del 00 st 00\n"
        "    records 2-4 as track 1's 1-3\n"
        "  track   3: same records as track 0\n"
        "  track   4: records 1-2 as track 0's 3-4\n"
        "  geometry: 1 cylinder x 1 head, 1-4 sectors of 128 bytes\n"
        "d88conv --repair mends 4 of the warnings: track_overlap (4)\n";
    // Uses the same words as the listings, one line for each track that shares records. Track 0
    // comes first and so has no warning.
    const std::string check =
        "image.d88: disk 0 track 1: track_overlap: records 2-4 as track 0's 1-3\n"
        "image.d88: disk 0 track 2: track_overlap: records 2-4 as track 1's 1-3\n"
        "image.d88: disk 0 track 3: track_overlap: same records as track 0\n"
        "image.d88: disk 0 track 4: track_overlap: records 1-2 as track 0's 3-4\n";
    std::string image = writeImage(sharedTracks());
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::string out;
    } cases[] = {
        {"text", {D88INFO_PATH, image}, 0, text},
        {"every record", {D88INFO_PATH, "-v", image}, 0, verbose},
        {"check", {D88INFO_PATH, "--check", image}, 2, check},
    };
    // The same image gives status 0 in the two listings and 2 with --check, since a warning
    // changes the status in the check view alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = run(c.argv);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out));
        EXPECT_TRUE(got.err.empty());
    }
}

// Unformatted tracks after the last formatted one are shown together, and
// no warning.
TEST_F(D88infoTest, UnformattedTracksAfterTheLastAreLayout) {
    ProgramRun tail = run({D88INFO_PATH, writeImage(blankTail())});
    std::string text(tail.out.begin(), tail.out.end());
    // The newline in front and the two lines taken together show that the summary follows track 7
    // directly, with no separate lines for tracks 8 to 11 between them.
    EXPECT_NE(text.find("\n  track   7:  16 records  C 03 H 01  R 01-10  N 01\n  tracks 8-11: unformatted\n"),
              std::string::npos) << text;
}

// Disk names in Shift_JIS, and paths in UTF-8, as the console can show them.
TEST_F(D88infoTest, NamesAndPathsAsPeopleReadThem) {
    // The trailing pair 0x95 0x5c is one kanji in Shift_JIS. Code that looked at single bytes
    // would take the second for a backslash and split the character.
    Disk named;
    // and a 0x5c second byte, which is no backslash
    named.name = kShiftJisName + "\x95\x5c";
    // Mixes an escape sequence, DEL and a byte that no Shift_JIS character starts with. The last
    // one makes the name undecodable as a whole, so it reads the same in both locales.
    Disk control;
    control.name = "A\x1b[2J\x7f\x80";
    // Both names go into one image under a UTF-8 path, so that two runs, one with the default
    // locale and one with UTF-8, cover the path and both names.
    std::string path = writeImage(buildImage({named, control}), kUtf8Path);
    RunOptions utf8;
    utf8.locale = "C.UTF-8";
    ProgramRun plain = run({D88INFO_PATH, path});
    ProgramRun decoded = run({D88INFO_PATH, path}, utf8);
    auto lines = [](const ProgramRun& r, std::size_t first, std::size_t count) {
        std::string text(r.out.begin(), r.out.end()), out;
        std::size_t at = 0;
        for (std::size_t line = 0; line < first + count && at < text.size(); ++line) {
            std::size_t end = text.find('\n', at);
            if (line >= first) out += text.substr(at, end - at + 1);
            at = end + 1;
        }
        return out;
    };
    // With the default options the path's bytes above ASCII are escaped one by one. The UTF-8
    // locale shows them as they are.
    EXPECT_EQ(lines(plain, 0, 1), "\\xe3\\x83\\x87\\xe3\\x82\\xa3\\xe3\\x82\\xb9\\xe3\\x82\\xaf.d88:\n");
    EXPECT_EQ(lines(decoded, 0, 1), "\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf.d88:\n");
    EXPECT_EQ(lines(plain, 5, 1), "  name \"\\x83Q\\x81[\\x83\\x80\\x82P \\xb9\\xde\\xb0\\xd1\\x95\\x5c\"\n");
    // Decoding turns each character into UTF-8 of its own width: the full-width digit and the
    // half-width kana keep their forms instead of becoming ordinary ones, and the last pair
    // becomes a single kanji.
    EXPECT_EQ(lines(decoded, 5, 1),
              "  name \"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0\xef\xbc\x91 \xef\xbd\xb9\xef\xbe\x9e\xef\xbd\xb0\xef\xbe\x91"
              "\xe8\xa1\xa8\"\n");
    // Control characters are never shown as they are, decoded or not.
    EXPECT_EQ(lines(plain, 11, 1), "  name \"A\\x1b[2J\\x7f\\x80\"\n");
    // 0x80 is no Shift_JIS: such a name stays bytes.
    EXPECT_EQ(lines(decoded, 11, 1), "  name \"A\\x1b[2J\\x7f\\x80\"\n");
    // The bytes c2 85 are valid UTF-8 for U+0085, a control character, so valid encoding is not
    // enough for a path to be shown as it is.
    std::string c1 = writeImage(Disk().build(), "x\xc2\x85.d88");
    EXPECT_EQ(lines(run({D88INFO_PATH, c1}, utf8), 0, 1), "x\\xc2\\x85.d88:\n");
}

// A path reads the same in every line: the listing's, the check lines,
// the errors; bidirectional controls are escaped in each of them.
TEST_F(D88infoTest, APathShowsTheSameInEveryLine) {
    const std::string rightToLeft = "\xe2\x80\xae";  // U+202E
    struct Case {
        const char* what;
        std::string name;    // of a damaged image, and of one that is missing
        std::string locale;
        // How the name must appear, without the colon that follows it in the output. It is the
        // same string for the listing, the check lines and the error message.
        std::string shown;
    } cases[] = {
        {"UTF-8, in a UTF-8 locale", kUtf8Path, "C.UTF-8", kUtf8Path},
        {"UTF-8, in the C locale", kUtf8Path, "C", "\\xe3\\x83\\x87\\xe3\\x82\\xa3\\xe3\\x82\\xb9\\xe3\\x82\\xaf.d88"},
        {"a right-to-left override, in a UTF-8 locale", "a" + rightToLeft + "88d.exe", "C.UTF-8", "a\\xe2\\x80\\xae88d.exe"},
        {"an isolate, in a UTF-8 locale", "b\xe2\x81\xa6.d88", "C.UTF-8", "b\\xe2\\x81\\xa6.d88"},
        {"not UTF-8, in a UTF-8 locale", "c\xff.d88", "C.UTF-8", "c\\xff.d88"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The damaged disk is used because it gives several check lines; a clean one would print
        // none and leave nothing to compare.
        std::string image = writeImage(damagedDiskA(), c.name);
        RunOptions options;
        options.locale = c.locale;
        ProgramRun text = run({D88INFO_PATH, image}, options);
        std::string listing(text.out.begin(), text.out.end());
        EXPECT_EQ(listing.substr(0, listing.find('\n') + 1), c.shown + ":\n");
        ProgramRun check = run({D88INFO_PATH, "--check", image}, options);
        std::string lines(check.out.begin(), check.out.end());
        // With no output the loop below would compare nothing and the case would pass, so an empty
        // result ends the test here.
        ASSERT_FALSE(lines.empty());
        // Steps from one line start to the next. It relies on the last line ending in a newline,
        // which brings at to the size of the text and ends the loop.
        for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1)
            EXPECT_EQ(lines.substr(at, c.shown.size() + 2), c.shown + ": ");
        // The prefix gives a name that no file in the directory has, while the part under test
        // stays in it. The prefix is plain ASCII and reads the same in each locale.
        std::string missing = "missing-" + c.name;
        expectRun({D88INFO_PATH, missing}, 1, "", "d88info: missing-" + c.shown + ": No such file or directory\n", options);
    }
}

// What is no D88 image is said to be so, and what it looks like, in each
// view; no disk of it is described, and the run fails.
TEST_F(D88infoTest, FilesThatAreNoD88Image) {
    // The length is given because the bytes hold NULs: built from the literal alone, the string
    // would end after the fifth byte.
    Bytes zip = toBytes(std::string("PK\x03\x04\x14\x00\x00\x00", 8));
    zip.resize(2000, 0x41);
    // This signature has no NUL in it, so the literal converts whole. The zeros that fill it up
    // are added afterwards.
    Bytes png = toBytes("\x89PNG\r\n\x1a\n");
    png.resize(1000, 0);
    Disk oddMedia;
    // The unknown media byte is on the first disk, which makes the file no D88 image. In
    // oddDisks() such a byte stands on the second disk and is merely a warning.
    oddMedia.mediaType = 0x90;
    // Each row holds one reason in three forms, without the path. The text form is wrapped to 80
    // columns with an indent of two, while the JSON and check forms stay on one line. The raw
    // image is recognised by its size: 40 * 2 * 16 * 256 = 327680.
    struct Case {
        const char* what;
        Bytes bytes;
        std::string text, json, check;
    } cases[] = {
        {"a zip", zip, "not a D88 image: a zip archive",
         R"("d88":false,"size":2000,"looks_like":"zip","reason":"a zip archive")", "not_d88: a zip archive"},
        {"a PNG", png, "not a D88 image: a PNG picture",
         R"("d88":false,"size":1000,"looks_like":"png","reason":"a PNG picture")", "not_d88: a PNG picture"},
        {"a text", toBytes("Disk images of the set: see below.\n"), "not a D88 image: a text",
         R"("d88":false,"size":35,"looks_like":"text","reason":"a text")", "not_d88: a text"},
        {"a raw image of zeros", Bytes(327680, 0),
         "not a D88 image: a raw sector image of a 2D disk (40 x 2 x 16 x 256\n  bytes) with no D88 header",
         R"("d88":false,"size":327680,"looks_like":"raw","reason":"a raw sector image of a 2D disk (40 x 2 x 16 x 256 bytes) with no D88 header")",
         "not_d88: a raw sector image of a 2D disk (40 x 2 x 16 x 256 bytes) with no D88 header"},
        {"empty", {}, "not a D88 image: the file is empty",
         R"("d88":false,"size":0,"looks_like":"other","reason":"the file is empty")", "not_d88: the file is empty"},
        {"an unknown media byte", oddMedia.build(),
         "not a D88 image: its first disk's media byte 0x90 is none of 2D, 2DD,\n  2HD, 1D, 1DD",
         R"("d88":false,"size":688,"looks_like":"other","reason":"its first disk's media byte 0x90 is none of 2D, 2DD, 2HD, 1D, 1DD")",
         "not_d88: its first disk's media byte 0x90 is none of 2D, 2DD, 2HD, 1D, 1DD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, and its three views are then run on it.
        std::string image = writeImage(c.bytes, "file.d88");
        // The verdict is the answer to the question asked, so it goes to standard output and
        // standard error stays empty; the status of 1 still marks the run as failed, in --check as
        // well, where warnings would give 2.
        expectRun({D88INFO_PATH, image}, 1, "file.d88: " + c.text + "\n", "");
        expectRun({D88INFO_PATH, "--json", image}, 1, "{\"path\":\"file.d88\"," + c.json + "}\n", "");
        expectRun({D88INFO_PATH, "--check", image}, 1, "file.d88: " + c.check + "\n", "");
    }
    // Among images, it is one of them.
    std::string zipPath = writeImage(zip, "a.zip"), disk = writeImage(Disk().build(), "blank.d88");
    // The second image is a valid blank disk with nothing to report. The output is then the zip's
    // line alone, and the zip's failure sets the status for the whole run.
    ProgramRun both = run({D88INFO_PATH, "--check", zipPath, disk});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(std::string(both.out.begin(), both.out.end()), "a.zip: not_d88: a zip archive\n");
}

// The manual page's WARNINGS section lists each code of the table, and no
// other, saying of those d88conv --repair mends that it does; its JSON
// section names the codes that are damage.
TEST(WarningTableTest, TheManualListsEveryCode) {
    // Reads the manual's source twice and collects sets of names, which are then compared with
    // d88rules::kWarningKinds. A code that is added, renamed or given another repair or damage
    // flag in the table therefore needs the manual changed with it.
    std::ifstream manual(D88X_MANUAL);
    ASSERT_TRUE(manual) << D88X_MANUAL;
    std::set<std::string> listed, table, mended, tableMended;
    // entry is true when the line before was .TP, which in a manual page means that the present
    // line is the heading of a new entry.
    bool inSection = false, entry = false;
    std::vector<std::string> heading;  // the codes of the entry being read
    for (std::string line; std::getline(manual, line);) {
        // Each section heading sets the flag anew, so the section ends at the next .SH whatever
        // that one is called.
        if (line.rfind(".SH", 0) == 0) inSection = line == ".SH WARNINGS";
        if (!inSection) continue;
        // A new entry or paragraph drops the collected codes, so that words about repair further
        // down are not credited to the entry before.
        if (line == ".TP" || line == ".PP") heading.clear();
        // Each code heads a .TP entry, alone (.B) or with the others it shares its words with (.BR).
        if (entry && (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0)) {
            // Skips the macro name and splits the rest at blanks. Words with other characters than
            // lower-case letters, digits and underscores, such as the commas between codes, are
            // passed over.
            std::istringstream words(line.substr(line.find(' ') + 1));
            for (std::string word; words >> word;)
                if (word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
                    listed.insert(word);
                    heading.push_back(word);
                }
        }
        // Looks for the manual's source form, with escaped hyphens and a closing quote. Where an
        // entry is headed by several codes, the sentence counts for all of them.
        if (line.find("d88conv \\-\\-repair\"") != std::string::npos) mended.insert(heading.begin(), heading.end());
        // Set after the line has been handled, since it describes this line for the next turn of
        // the loop.
        entry = line == ".TP";
    }
    std::set<std::string> damage, tableDamage;
    // The first pass ended by reading past the end, which leaves the stream in a failed state.
    // Without clear() the seek would fail and the second pass would read nothing.
    manual.clear();
    manual.seekg(0);
    // And the JSON section names the codes that are damage, from ".B damage" on.
    bool inDamage = false;
    for (std::string line; std::getline(manual, line);) {
        // The list of damage codes runs from this line to one that starts with "false for".
        // Between them the first word after each .BR is taken as a code.
        if (line == ".B damage") inDamage = true;
        else if (inDamage && line.rfind("false for", 0) == 0) break;
        else if (inDamage && line.rfind(".BR ", 0) == 0) damage.insert(line.substr(4, line.find(' ', 4) - 4));
    }
    for (const d88rules::WarningKind& kind : d88rules::kWarningKinds) {
        table.insert(kind.name);
        if (kind.damage) tableDamage.insert(kind.name);
        if (kind.repair) tableMended.insert(kind.name);
        // Looks the code up and compares addresses, not values: if two entries shared a code, the
        // lookup could return just one of them and the other would fail here.
        EXPECT_EQ(&d88rules::warningKind(kind.code), &kind) << kind.name << ": each code once";
    }
    // Comparing whole sets catches both directions, a code the manual lacks and one it names that
    // the table does not have.
    EXPECT_EQ(listed, table);
    EXPECT_EQ(mended, tableMended);
    EXPECT_EQ(damage, tableDamage);
}

// An image that changes while it is read is a failure for that image.
TEST_F(D88infoTest, AnImageThatChangesIsAFailure) {
    // An absolute path, because the callback below runs in the test's own process, whose working
    // directory is not the scratch directory.
    std::string path = dir.file(writeImage(damagedDiskA()));
    RunOptions options;
    // Shortens the file 0.3 s into the run, from 33388 bytes to 20000. The sixth read is held up
    // for a full second, so the cut is meant to fall after the earlier reads and before this one
    // gets its data. The path is captured by value, so the callback does not depend on the local
    // variable.
    options.whileRunning = [path](pid_t) {
        usleep(300000);
        truncate(path.c_str(), 20000);
    };
    // The sixth read is the disk's records, held up for a second.
    ProgramRun got = runWithSlowImageRead({D88INFO_PATH, "--check", path}, dir.path(), path, 6, 1000000, options);
    // The helper gives -1 where it cannot trace the program. The test is then skipped, not failed.
    if (got.status == -1) GTEST_SKIP() << "no strace here";
    EXPECT_EQ(got.status, 1);
    std::string err(got.err.begin(), got.err.end());
    EXPECT_EQ(err, "d88info: " + path + " changed while it was read\n");
}

// Makes the reads of the image fail from the nth on and checks how much has been printed by then.
// A failure up to the checksums leaves standard output empty. One at the records comes after the
// checksums are known, so the listing appears with them but without tracks. In each case the error
// line is the same and the status is 1.
TEST_F(D88infoTest, ReadErrorsOnTheImage) {
    // An absolute path: the trace run that counts the reads works elsewhere.
    std::string path = dir.file(writeImage(damagedDiskA()));
    struct Case {
        const char* what;
        // Counts reads of the image from 1. The numbers follow the program's present order of
        // reading, so a read added, dropped or moved there shifts them.
        int nth;
        std::string out;
    } cases[] = {
        {"from the first read", 1, ""},
        // The scan's read and the disk's header, then recognition's.
        {"from recognition's read", 3, ""},
        {"from the checksums' read", 4, ""},
        // The checksums' one read of the whole file, the header again and
        // the disk's records.
        {"from the first read of the records", 6,
         path + ":\n"
         "size 33388  crc32 de1b2c00  sha1 386ae679ff2d83ab17c7bc78b573cf385e489174\n"
         "md5 26e1a1064c4b01a14f608f22b3630886\n"
         "1 disk\n"
         "disk 0  offset 0x00000000  size 0x0000826c  media 0x00 2D  write protect 0x00\n"
         "  name \"DISK A\"\n"
         "  crc32 de1b2c00  sha1 386ae679ff2d83ab17c7bc78b573cf385e489174\n"
         "  md5 26e1a1064c4b01a14f608f22b3630886\n"
         "  not Disk A: no identification sector (track 0, C 00 H 00 R 07 N 01)\n"
         "  geometry: no formatted track\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = runWithReadErrors({D88INFO_PATH, path}, dir.path(), path, c.nth);
        if (got.status == -1) GTEST_SKIP() << "no strace here";
        EXPECT_EQ(got.status, 1);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes("d88info: " + path + ": Input/output error\n"), got.err)) << "standard error";
    }
}

// Work that has run a second shows its progress on standard error where
// that is a terminal, one line overwritten in place and cleared before
// the listing; where it is no terminal, nothing. The image's tenth read is
// held up for 1.5 s (strace), under a terminal of script's.
TEST_F(D88infoTest, ProgressOnATerminalOnly) {
    // The script program supplies the terminal; without it there is nothing to test against.
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script here";
    Disk disk;
    Bytes image = disk.build();
    // Fills the image up to 30 MiB beyond the header, so that the checksums take several reads and
    // the total in the progress line is known.
    image.resize(image.size() + 30 * 1024 * 1024, 0xE5);
    // Sets the disk's size field to the whole file. Otherwise the filler would lie after the last
    // disk and be listed as trailing bytes.
    putLe32(image, 0x1c, static_cast<std::uint32_t>(image.size()));
    std::string path = dir.file(writeImage(image, "big.d88"));
    RunOptions terminal;
    terminal.underTerminal = true;
    // The delay of 1.5 s takes the run past the one second after which progress is shown, however
    // fast the machine is.
    ProgramRun shown = runWithSlowImageRead({D88INFO_PATH, path}, dir.path(), path, 10, 1500000, terminal);
    if (shown.status == -1) GTEST_SKIP() << "no strace here";
    std::string text(shown.out.begin(), shown.out.end());
    // Under the terminal both streams arrive in one text, so progress and listing can be compared
    // by position. The carriage return in front is what lets each progress line overwrite the one
    // before.
    std::size_t line = text.find("\rd88info: image 1 of 1, ");
    ASSERT_NE(line, std::string::npos) << text.substr(0, 200);
    // A carriage return and the terminal's sequence for erasing to the end of the line. The search
    // starts behind the first progress line, so what it finds is a later clearing.
    std::size_t cleared = text.find("\r\x1b[K", line + 1);
    // A terminal turns each newline into carriage return and newline, hence the \r\n here, where
    // the other tests expect \n alone.
    std::size_t listing = text.find("big.d88:\r\n");
    ASSERT_NE(cleared, std::string::npos);
    EXPECT_LT(cleared, listing) << "cleared before the listing";
    EXPECT_NE(text.find(" of 30 MiB: "), std::string::npos) << text.substr(line, 80);

    // The same slow read without a terminal. The run lasts just as long, so an empty standard
    // error shows that the terminal decides and not the time.
    ProgramRun plain = runWithSlowImageRead({D88INFO_PATH, path}, dir.path(), path, 10, 1500000, {});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(std::string(plain.err.begin(), plain.err.end()), "") << "no progress where standard error is no terminal";
}

}  // namespace
