// d88fs list: the files of FAT12 and Human68k disks, held to mtools, an
// independent reader, on the real images and on disks mtools makes; the
// faults of crafted disks. The program runs in a scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <d88/d88_disk.h>
#include <d88/disk_image.h>

#include "image_builder.h"
#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

// The folder of real disk images, set at build time. Tests join it with "/" and a file name, and
// because list prints an image's path as it was given, the expected texts are built from this same
// string. They therefore hold wherever the folder lies, provided the program and the expectation
// get an identical path.
const std::string kRealImages = D88X_REAL_IMAGES;

// Looks at the same absolute paths the tests later run, so a copy of mtools elsewhere on PATH does
// not count. One tool missing is enough for false, since madeDisk needs mformat, mcopy, mmd and
// mdel together.
bool haveMtools() {
    for (const char* tool : {"/usr/bin/mcopy", "/usr/bin/mformat", "/usr/bin/mmd", "/usr/bin/mdel"})
        if (access(tool, X_OK) != 0) return false;
    return true;
}

// One file line of a listing: "  KIND SIZE DATE  NAME  (ATTRIBUTES)  STATE: FAULTS".
struct Listed {
    std::string kind;
    long long size;
    std::string name, rest;
};

// Reads the listing by fixed columns, counted from 0: the kind starts at 2, the size ends at 20,
// the date starts at 23 and the name at 44. In "  file            526  2021-10-15 12:21:18
// SUCCESS.EXE  (archive)" the nine characters from 12 give 526 and everything from 44 on is the
// name and what follows. A disk without dates prints "-" padded to the same width. If the
// listing's columns move, the numbers here and in the loop must move with them.
std::vector<Listed> filesOf(const Bytes& out) {
    std::vector<Listed> files;
    std::string text(out.begin(), out.end());
    std::size_t at = 0;
    while (at < text.size()) {
        // On a last line without a newline end is npos; substr then takes what is left, and at is
        // set to the text's size so that the loop stops.
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // Drops the image's path and the "disk N:" line, which have no two-space indent, and lines
        // too short to reach the name column.
        if (line.size() < 44 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        // Label, free and "!" lines share the indent of file lines, and a long warning also passes
        // the length test, so each is named here. Without this a warning would be counted as a
        // file.
        if (line.compare(2, 5, "label") == 0 || line.compare(2, 4, "free") == 0 || line[2] == '!') continue;
        std::string name = line.substr(44);
        // The name ends at the first pair of spaces and all after it is kept as one string.
        // "SPLIT.BIN  (archive)  broken: ..." gives the name SPLIT.BIN and the rest "(archive)
        // broken: ...". A name that itself held two spaces in a row would be cut there; single
        // spaces are kept.
        std::size_t tail = name.find("  ");
        Listed f{line.substr(2, line.find(' ', 2) - 2), std::atoll(line.substr(12, 9).c_str()), name.substr(0, tail),
                 tail == std::string::npos ? "" : name.substr(tail + 2)};
        files.push_back(f);
    }
    return files;
}

// Each file line as "NAME KIND SIZE" and what follows the name.
std::vector<std::string> fileLines(const Bytes& out) {
    // The rest is joined with one space but keeps its inner spacing. That is why expected lines
    // have two spaces before a state that follows attributes, as in "(archive)  deleted", and one
    // space where there are no attributes, as in "DIR/SUB directory 0 broken: ...".
    std::vector<std::string> lines;
    for (const Listed& f : filesOf(out))
        lines.push_back(f.name + " " + f.kind + " " + std::to_string(f.size) + (f.rest.empty() ? "" : " " + f.rest));
    return lines;
}

// The tests that read the real images are skipped where they are not.
#define SKIP_WITHOUT_REAL_IMAGES() \
    if (access(kRealImages.c_str(), R_OK) != 0) GTEST_SKIP() << "no real images at " << kRealImages

// GoogleTest makes a new fixture object for each test, so no test sees another's files. Within one
// test, however, all runs share the work folder: names such as disk.d88, made.img and out are
// relative to it, appear unchanged in the expected output, and stay there between the cases of a
// loop unless the loop removes them.
class D88fsTest : public ::testing::Test {
protected:
    // The program's own path goes in as argv[0], ahead of the arguments. The usage text prints it,
    // so the expected error texts hold D88FS_PATH too.
    ProgramRun run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {D88FS_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(D88FS_PATH, argv, work.path());
    }
    // d88fs list, its options then the image, written as disk.d88.
    ProgramRun listImage(const Bytes& image, const std::vector<std::string>& options) {
        // A failed write is reported but does not stop the test, as EXPECT goes on. Each call
        // overwrites disk.d88 and leaves it in place; the N88-BASIC test runs get on that file
        // after its last call here.
        EXPECT_TRUE(writeImageFile(work.file("disk.d88"), image));
        std::vector<std::string> args = {"list"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("disk.d88");
        return run(args);
    }
    ProgramRun tool(const std::vector<std::string>& argv) {
        RunOptions options;
        // The variable makes mtools skip its sanity checks of a disk's layout, which odd machine
        // formats need not satisfy. It is set by the hook handed to runProgram and not in the
        // test's own code path, so d88fs runs are started without it.
        options.inChild = [] { setenv("MTOOLS_SKIP_CHECK", "1", 1); };
        return runProgram(argv[0], argv, work.path(), options);
    }
    // A 720 KB disk mtools makes: FIRST.BIN, SPLIT.BIN (in two pieces,
    // partly where a deleted file was), EMPTY, DIR/SUB/DEEP.TXT, and a
    // deleted GONE.TXT last; its files' bytes from pattern(size, size).
    Bytes madeDisk() {
        // Writes a file in the scratch folder and copies it onto made.img, giving false if either
        // step fails. The size is also the pattern's seed, so a test can work out a file's bytes
        // again from its size alone, as bytesOf does in the get test.
        auto put = [&](const std::string& name, std::size_t size, const std::string& where) {
            Bytes bytes = pattern(size, static_cast<std::uint32_t>(size));
            return writeFile(work.file(name), bytes) && tool({"/usr/bin/mcopy", "-i", "made.img", name, where}).status == 0;
        };
        unlink(work.file("made.img").c_str());
        // The order of these steps decides where everything lies, and && stops at the first that
        // fails. A cluster is 1024 bytes: FIRST.BIN takes two, GAP.BIN the next two, then DIR, SUB
        // and DEEP.TXT one each. Deleting GAP.BIN opens a hole of two clusters and a free root
        // entry before EMPTY. SPLIT.BIN needs nine clusters, so it fills the hole and goes on
        // behind DEEP.TXT, and it is listed second. Moving a step changes the cluster numbers and
        // the listing order that the tests expect.
        bool made = tool({"/usr/bin/mformat", "-C", "-f", "720", "-v", "CRAFTED", "-i", "made.img", "::"}).status == 0 &&
                    put("FIRST.BIN", 2000, "::/FIRST.BIN") && put("GAP.BIN", 1500, "::/GAP.BIN") && put("EMPTY", 0, "::/EMPTY") &&
                    tool({"/usr/bin/mmd", "-i", "made.img", "::/DIR"}).status == 0 &&
                    tool({"/usr/bin/mmd", "-i", "made.img", "::/DIR/SUB"}).status == 0 &&
                    put("DEEP.TXT", 700, "::/DIR/SUB/DEEP.TXT") &&
                    tool({"/usr/bin/mdel", "-i", "made.img", "::/GAP.BIN"}).status == 0 &&
                    // Into GAP.BIN's place and clusters, and on past the folders: in two pieces.
                    put("SPLIT.BIN", 9000, "::/SPLIT.BIN") && put("GONE.TXT", 100, "::/GONE.TXT") &&
                    tool({"/usr/bin/mdel", "-i", "made.img", "::/GONE.TXT"}).status == 0;
        for (const char* name : {"FIRST.BIN", "GAP.BIN", "EMPTY", "DEEP.TXT", "SPLIT.BIN", "GONE.TXT"}) unlink(work.file(name).c_str());
        // A failed step gives an empty image, which callers catch by asserting the size of 737280
        // bytes (1440 sectors of 512) before they use any offset in it.
        return made ? readFile(work.file("made.img")) : Bytes{};
    }
    TempDir work;
};

// What mtools takes out of a raw sector image: each file's path (folders
// joined with '/') and size, folders with size -1.
std::map<std::string, long long> treeOf(const std::string& root) {
    // Paths are kept relative to the root and with '/', so trees taken from two different folders
    // compare equal when their contents do. The size of -1 keeps a folder distinct from an empty
    // file, whose size is 0.
    std::map<std::string, long long> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string path = std::filesystem::relative(entry.path(), root).generic_string();
        tree[path] = entry.is_directory() ? -1 : static_cast<long long>(entry.file_size());
    }
    return tree;
}

// As an MS-DOS tool shows a name: each part's name cut to 8 characters
// (Human68k's go on to 18), lower case as mtools writes some.
std::string dosName(const std::string& path) {
    std::string out, part;
    auto flush = [&] {
        // Only the last dot splits a part, and the extension is kept whole: "LongFileName.TXT"
        // becomes "longfile.txt". Names that agree in their first eight characters and their
        // extension fold into one key, so maps built with this function hold one entry for both.
        std::size_t dot = part.rfind('.');
        std::string name = dot == std::string::npos ? part : part.substr(0, dot);
        std::string extension = dot == std::string::npos ? "" : part.substr(dot);
        out += name.substr(0, 8) + extension;
        part.clear();
    };
    for (char c : path) {
        if (c == '/') {
            flush();
            out += '/';
        } else {
            // The cast to unsigned char matters for names with bytes of 0x80 and up: where char is
            // signed they would be negative, and tolower is not defined for such values.
            part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // The last part has no '/' after it, so it is still waiting here; without this call the file
    // name itself would be missing from the result.
    flush();
    return out;
}

// Two independent ways to the same files are compared. d88conv turns the image into raw sectors,
// which mcopy unpacks into a host folder; d88fs reads the D88 directly, first with list and then
// with get. Names from both sides go through dosName, so that case and the cut to eight characters
// do not count as differences, while sizes, folders and contents must agree.
TEST_F(D88fsTest, RealDisksListAsAnIndependentReaderSeesThem) {
    SKIP_WITHOUT_REAL_IMAGES();
    if (!haveMtools()) GTEST_SKIP() << "mtools is not installed (package mtools)";
    for (const char* image : {"towns-fputest.d77", "x68000-blank.d88"}) {
        SCOPED_TRACE(image);
        std::string path = kRealImages + "/" + image;
        ProgramRun conv = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "raw", "-o", "disk.img", path}, work.path());
        ASSERT_EQ(conv.status, 0);
        std::string out = work.file(std::string("tree-") + image);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        // -s takes folders with their contents, -n keeps mcopy from asking before it overwrites,
        // and -m keeps the files' times. A question would have nobody to answer it in a test run.
        ASSERT_EQ(tool({"/usr/bin/mcopy", "-s", "-n", "-m", "-i", "disk.img", "::/", out + "/"}).status, 0);
        std::map<std::string, long long> want;
        for (const auto& [name, size] : treeOf(out)) want[dosName(name)] = size;

        ProgramRun got = run({"list", path});
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(sameBytes(Bytes{}, got.err));
        std::map<std::string, long long> listed;
        for (const Listed& f : filesOf(got.out)) {
            EXPECT_EQ(f.rest.find("damaged"), std::string::npos) << f.name;
            listed[dosName(f.name)] = f.kind == "directory" ? -1 : f.size;
        }
        EXPECT_EQ(listed, want);

        // Every file taken out, byte for byte as mtools takes it out.
        std::string into = work.file(std::string("got-") + image);
        ProgramRun taken = run({"get", "-C", into, path});
        EXPECT_EQ(taken.status, 0);
        EXPECT_TRUE(sameBytes(Bytes{}, taken.err));
        // Maps the folded name to the name get really wrote. The two trees may spell a file
        // differently, so the contents below are opened through this map and not under mtools'
        // spelling.
        std::map<std::string, std::string> mine;
        for (const auto& [name, size] : treeOf(into)) mine[dosName(name)] = name;
        // The loop below walks mtools' files only; a file that get wrote in excess would go unseen
        // there, and it is this count that shows it.
        ASSERT_EQ(mine.size(), want.size());
        for (const auto& [name, size] : treeOf(out)) {
            SCOPED_TRACE(name);
            ASSERT_EQ(mine.count(dosName(name)), 1u);
            if (size >= 0) {
                EXPECT_TRUE(sameBytes(readFile(out + "/" + name), readFile(into + "/" + mine[dosName(name)])));
            }
        }
    }
}

// Pins the whole text, spacing included, for one disk. The free figure can be worked out by hand:
// 1232 sectors less 1 boot sector, 4 FAT sectors and 6 of root folder (192 entries of 32 bytes)
// leave 1221 clusters of 1024 bytes. The files and the folder FPU2 take 78, FPU_CALC.EXP alone 24
// for its 23836 bytes, so 1143 clusters, or 1170432 bytes, are free.
TEST_F(D88fsTest, ARealDiskListedExactly) {
    SKIP_WITHOUT_REAL_IMAGES();
    ProgramRun got = run({"list", kRealImages + "/towns-fputest.d77"});
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(sameBytes(
        toBytes(kRealImages + "/towns-fputest.d77\n"
                "disk 0: fat12 (sure: parameter block: 1232 sectors of 1024 bytes, 8 a track, 2 heads, 2 FATs of 2 sectors, "
                "192 root entries, 1 sector a cluster; FAT starts FE FF FF)\n"
                "  label AOMORI\n"
                "  file          23836  2021-10-15 07:24:56  FPU_CALC.EXP  (archive)\n"
                "  file            526  2021-10-15 12:21:18  SUCCESS.EXE  (archive)\n"
                "  file            526  2021-10-15 12:21:18  FAIL.EXE  (archive)\n"
                "  file            242  2024-03-21 23:38:22  FPU_CALC.BAT  (archive)\n"
                "  file            169  2024-04-18 16:49:34  TMENU.ITM  (archive)\n"
                "  file            126  2021-10-15 12:24:16  FPU_CALC.BAK  (archive)\n"
                "  directory         0  2024-03-21 23:36:26  FPU2\n"
                "  file          16186  2024-03-21 22:08:34  FPU2/387.ASM  (archive)\n"
                "  file           3872  2024-03-21 22:11:28  FPU2/MAIN.C  (archive)\n"
                "  file          28544  2024-03-21 22:11:00  FPU2/MAIN.EXP  (archive)\n"
                "  free 1170432 bytes\n"),
        got.out));
    EXPECT_TRUE(sameBytes(Bytes{}, got.err));
}

// A raw 720 KB image as a D88 disk: 80 x 2 x 9 sectors of 512 bytes.
constexpr int kSectorBytes = 512, kSectorsPerTrack = 9;
// The raw image must be a whole number of tracks of 4608 bytes: the loop starts a track while any
// byte is left and then takes nine full sectors from it, so a partial track would read past the
// end. 737280 bytes give tracks 0 to 159. Even tracks are head 0 and odd ones head 1, so track 3
// is C 1 H 1.
Disk d88Of(const Bytes& raw) {
    Disk disk;
    disk.mediaType = 0x10;
    for (std::size_t t = 0; t * kSectorsPerTrack * kSectorBytes < raw.size(); ++t) {
        std::vector<Record>& track = disk.tracks[static_cast<int>(t)];
        for (int r = 1; r <= kSectorsPerTrack; ++r) {
            Record record;
            record.c = static_cast<std::uint8_t>(t / 2);
            record.h = static_cast<std::uint8_t>(t % 2);
            record.r = static_cast<std::uint8_t>(r);
            // N is the sector size as a power of two times 128, so 2 means 512 bytes and must
            // agree with kSectorBytes.
            record.n = 2;
            auto from = raw.begin() + static_cast<long>((t * kSectorsPerTrack + static_cast<std::size_t>(r - 1)) * kSectorBytes);
            record.data = Bytes(from, from + kSectorBytes);
            track.push_back(record);
        }
    }
    return disk;
}

// The root folder's entry of that 8 + 3 name in a 720 KB image mformat
// made: 1 reserved sector, 2 FATs of 3 sectors, then the root.
std::size_t rootEntry(const Bytes& raw, const std::string& name11) {
    // The root runs from byte 3584 up to 7168, 112 entries of 32 bytes. The name must be given as
    // it is stored, eleven characters padded with spaces and without a dot: "EMPTY      ". A
    // result of 0 means not found; it can't be a real answer, as offset 0 is the boot sector, and
    // callers assert on it before writing near the offset.
    for (std::size_t at = 7 * kSectorBytes; at < 14 * kSectorBytes; at += 32)
        if (std::equal(name11.begin(), name11.end(), raw.begin() + static_cast<long>(at))) return at;
    return 0;
}
void setFat(Bytes& raw, int cluster, int value) {
    // Writes both copies of the FAT, at bytes 512 and 2048, so that they stay equal and a test
    // meets just the damage it asked for.
    for (std::size_t fat : {std::size_t{kSectorBytes}, std::size_t{4 * kSectorBytes}}) {
        // Two 12-bit entries share three bytes. Clusters 4 and 5 lie in bytes 6 to 8 of the FAT:
        // setting 4 to 0xABC writes 0xBC to byte 6 and 0xA to the low half of byte 7; setting 5
        // writes 0xC to the high half of byte 7 and 0xAB to byte 8. The masks keep the neighbour's
        // half of the shared byte. The value has to fit in 12 bits.
        std::size_t at = fat + static_cast<std::size_t>(cluster) * 3 / 2;
        if (cluster % 2 == 0) {
            raw[at] = static_cast<std::uint8_t>(value);
            raw[at + 1] = static_cast<std::uint8_t>((raw[at + 1] & 0xF0) | (value >> 8));
        } else {
            raw[at] = static_cast<std::uint8_t>((raw[at] & 0x0F) | ((value & 0x0F) << 4));
            raw[at + 1] = static_cast<std::uint8_t>(value >> 4);
        }
    }
}

// One good disk is built once, and each case lists a copy with its own damage. The files that are
// not hit must still be listed as before, and the exit status is 0 throughout: list tells of
// damage in its text and not by its status.
TEST_F(D88fsTest, DisksMtoolsMadeAndTheirFaults) {
    if (!haveMtools()) GTEST_SKIP() << "mtools is not installed (package mtools)";
    Bytes raw = madeDisk();
    ASSERT_EQ(raw.size(), 737280u);

    std::size_t split = rootEntry(raw, "SPLIT   BIN"), first = rootEntry(raw, "FIRST   BIN"), dir = rootEntry(raw, "DIR        ");
    ASSERT_TRUE(split != 0 && first != 0 && dir != 0);
    // Bytes 26 and 27 of a FAT folder entry hold the first cluster, low byte first.
    int splitCluster = raw[split + 26] | (raw[split + 27] << 8);
    int dirCluster = raw[dir + 26] | (raw[dir + 27] << 8);
    // Each fault gets its own copy of the raw image, so that none of them shows up in another
    // case. Faults that belong to the D88 form, such as a sector's status or a missing sector, are
    // made later on the Disk objects.
    Bytes loop = raw, pastDisk = raw, folderLoop = raw, intoSystem = raw;
    // The first cluster now names itself as the next, so the chain loops after one step and the
    // reported cluster is the file's own first one. Its size in the folder entry is untouched,
    // which is why 9000 is still expected.
    setFat(loop, splitCluster, splitCluster);
    // Stored low byte first, F0 0F is cluster 0xFF0, or 4080. The disk has 713 clusters, numbered
    // 2 to 714, so the chain already fails at its first link.
    pastDisk[first + 26] = 0xF0, pastDisk[first + 27] = 0x0F;
    // FIRST.BIN's chain on into cluster 1, which is the FAT's own.
    setFat(intoSystem, raw[first + 26] | (raw[first + 27] << 8), 1);
    // DIR's first entry after . and .. is SUB: make it DIR itself.
    std::size_t sub = (14 + static_cast<std::size_t>(dirCluster - 2) * 2) * kSectorBytes + 64;
    // SUB's entry is the third one in DIR's cluster, 64 bytes in. For a DIR in cluster 6 that is
    // sector 14 + 4 * 2 = 22, so byte 22 * 512 + 64 = 11328. With its start set to DIR's own
    // cluster, SUB leads back to DIR and the way to DEEP.TXT is gone, so the expected list ends at
    // DIR/SUB.
    folderLoop[sub + 26] = static_cast<std::uint8_t>(dirCluster), folderLoop[sub + 27] = static_cast<std::uint8_t>(dirCluster >> 8);
    Disk damaged = d88Of(raw);
    // FIRST.BIN's first sector (cluster 2, sector 14: C 0 H 1 R 6) read with a data CRC error.
    damaged.tracks[1][5].status = 0xB0;
    // DIR's first sector gone; the root folder's first read with a data CRC error.
    Disk holes = d88Of(raw);
    // The sector's number counted from the start of the disk: data starts at sector 14 and a
    // cluster is two sectors. Cluster 6 gives sector 22, which is track 2, index 4 in the track,
    // and so C 1 H 0 R 5.
    int dirSector = 14 + (dirCluster - 2) * 2;
    // The record is removed whole, as if the sector had never been found. SUB's entry was in it,
    // so this case expects DIR with nothing below it.
    holes.tracks[dirSector / 9].erase(holes.tracks[dirSector / 9].begin() + dirSector % 9);
    // Track 0, index 7 is R 8, the first sector of the root folder. Only the status is changed and
    // the data stay, so the root's entries can still be read and are expected in full, together
    // with a warning.
    holes.tracks[0][7].status = 0xB0;

    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> options;
        std::vector<std::string> want;  // name, kind and what follows it, a line each
    } cases[] = {
        {"as made", d88Of(raw).build(), {},
         {"FIRST.BIN file 2000 (archive)", "SPLIT.BIN file 9000 (archive)", "EMPTY file 0 (archive)", "DIR directory 0",
          "DIR/SUB directory 0", "DIR/SUB/DEEP.TXT file 700 (archive)"}},
        {"deleted entries too", d88Of(raw).build(), {"--deleted"},
         {"FIRST.BIN file 2000 (archive)", "SPLIT.BIN file 9000 (archive)", "EMPTY file 0 (archive)", "DIR directory 0",
          "?ONE.TXT file 100 (archive)  deleted", "DIR/SUB directory 0", "DIR/SUB/DEEP.TXT file 700 (archive)"}},
        {"a chain that loops", d88Of(loop).build(), {},
         {"FIRST.BIN file 2000 (archive)",
          "SPLIT.BIN file 9000 (archive)  broken: chain loops at cluster 0x" + [&] {
              // The cluster number is known only once mtools has made the disk, so this expected
              // line is put together at run time, with three hexadecimal digits as the program
              // prints a 12-bit cluster.
              char hex[8];
              std::snprintf(hex, sizeof hex, "%03x", splitCluster);
              return std::string(hex);
          }(),
          "EMPTY file 0 (archive)", "DIR directory 0", "DIR/SUB directory 0", "DIR/SUB/DEEP.TXT file 700 (archive)"}},
        {"a cluster past the disk", d88Of(pastDisk).build(), {},
         {"FIRST.BIN file 2000 (archive)  broken: chain reaches cluster 0xff0, none of the disk's",
          "SPLIT.BIN file 9000 (archive)", "EMPTY file 0 (archive)", "DIR directory 0", "DIR/SUB directory 0",
          "DIR/SUB/DEEP.TXT file 700 (archive)"}},
        {"a chain into the system area", d88Of(intoSystem).build(), {},
         {"FIRST.BIN file 2000 (archive)  broken: chain reaches cluster 0x001, none of the disk's",
          "SPLIT.BIN file 9000 (archive)", "EMPTY file 0 (archive)", "DIR directory 0", "DIR/SUB directory 0",
          "DIR/SUB/DEEP.TXT file 700 (archive)"}},
        {"a folder that holds itself", d88Of(folderLoop).build(), {},
         {"FIRST.BIN file 2000 (archive)", "SPLIT.BIN file 9000 (archive)", "EMPTY file 0 (archive)", "DIR directory 0",
          "DIR/SUB directory 0 broken: a folder read before: its loop is broken here"}},
        {"a folder's sector missing, the root's read with a CRC error", holes.build(), {},
         {"FIRST.BIN file 2000 (archive)", "SPLIT.BIN file 9000 (archive)", "EMPTY file 0 (archive)", "DIR directory 0"}},
        {"a data CRC error", damaged.build(), {},
         {"FIRST.BIN file 2000 (archive)  damaged: C 00 H 01 R 06: data CRC error", "SPLIT.BIN file 9000 (archive)",
          "EMPTY file 0 (archive)", "DIR directory 0", "DIR/SUB directory 0", "DIR/SUB/DEEP.TXT file 700 (archive)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = listImage(c.image, c.options);
        EXPECT_EQ(got.status, 0);
        std::string text(got.out.begin(), got.out.end());
        EXPECT_NE(text.find("disk 0: fat12 (sure: "), std::string::npos) << text;
        EXPECT_NE(text.find("  label CRAFTED\n"), std::string::npos) << text;
        // Which case must show the two folder warnings is taken from its description: the word
        // "missing" has to stay in that one text and out of the others.
        bool holed = std::string(c.what).find("missing") != std::string::npos;
        char gone[32];
        // Turns the sector number back into an ID: 18 sectors make a cylinder and 9 a track.
        // Sector 22 gives C 01 H 00 R 05.
        std::snprintf(gone, sizeof gone, "C %02x H %02x R %02x", dirSector / 18, dirSector / 9 % 2, dirSector % 9 + 1);
        // Compares presence with holed, so the check works both ways: the case with the hole must
        // print both warnings, one right after the other, and no other case may print that pair.
        EXPECT_EQ(text.find("  ! the root folder: C 00 H 00 R 08: data CRC error: its entries there read as they are\n"
                            "  ! folder DIR: " + std::string(gone) + " missing: its entries there are not listed\n") !=
                      std::string::npos,
                  holed)
            << text;
        std::vector<std::string> lines = fileLines(got.out);
        EXPECT_EQ(lines, c.want);
    }
}

// Output, error output and status are each compared in full. A disk on which no file system is
// found is an answer and gives 0, with the reasons in the listing; a command line that can't be
// carried out gives 1 and writes to standard error. In the case of the missing disk number the
// image's path is already on standard output before the error comes. A change to the usage text
// has to be made in each case that quotes it.
TEST_F(D88fsTest, DisksWithNoFileSystemAndWrongCommandLines) {
    SKIP_WITHOUT_REAL_IMAGES();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {"a disk of no file system", {"list", kRealImages + "/unformatted-2d.d88"}, 0,
         kRealImages + "/unformatted-2d.d88\n"
                       "disk 0: no file system: human68k: no boot sector (C 00 H 00 R 01); fat12: no boot sector (C 00 H 00 R 01)\n",
         ""},
        {"a disk of another kind", {"list", kRealImages + "/pc88-c-app-a.d88"}, 0,
         kRealImages + "/pc88-c-app-a.d88\n"
                       "disk 0: no file system: fat12: no sound parameter block, and track 0 is no known FAT12 layout's; "
                       "n88-basic: 2d: its table does not keep the system track's cluster 0x4a (it holds 0xff); "
                       "cpm: pc8801, pc8001, x1, mz2500, smc777: no entry of its directory is a CP/M one\n",
         ""},
        {"a file system named that the disk is not", {"list", "--fs", "human68k", kRealImages + "/towns-fputest.d77"}, 0,
         kRealImages + "/towns-fputest.d77\n"
                       "disk 0: no file system: human68k: its boot sector is no X68000's\n",
         ""},
        {"the version", {"--version"}, 0, std::string("d88fs ") + D88X_VERSION + "\n", ""},
        {"an unknown command", {"ls", "x.d88"}, 1, "",
         std::string("d88fs: no command 'ls': list or get\nUsage: ") + D88FS_PATH + " list [--disk N]... [--fs NAME] [--deleted] [--json [--sectors]] IMAGE...\n       " + D88FS_PATH +
             " get [--disk N]... [--fs NAME] [-C DIR] IMAGE [NAME...]\n       " + D88FS_PATH + " --fs list\n"},
        {"an option of the other command", {"get", "--json", "x.d88"}, 1, "",
         "d88fs: unknown option '--json'\nUsage: " + std::string(D88FS_PATH) +
             " list [--disk N]... [--fs NAME] [--deleted] [--json [--sectors]] IMAGE...\n       " + D88FS_PATH +
             " get [--disk N]... [--fs NAME] [-C DIR] IMAGE [NAME...]\n       " + D88FS_PATH + " --fs list\n"},
        {"sectors without JSON", {"list", "--sectors", "x.d88"}, 1, "",
         "d88fs: --sectors goes with --json\nUsage: " + std::string(D88FS_PATH) +
             " list [--disk N]... [--fs NAME] [--deleted] [--json [--sectors]] IMAGE...\n       " + D88FS_PATH +
             " get [--disk N]... [--fs NAME] [-C DIR] IMAGE [NAME...]\n       " + D88FS_PATH + " --fs list\n"},
        {"no command", {}, 1, "",
         std::string("d88fs: no command given: list or get\nUsage: ") + D88FS_PATH +
             " list [--disk N]... [--fs NAME] [--deleted] [--json [--sectors]] IMAGE...\n       " + D88FS_PATH +
             " get [--disk N]... [--fs NAME] [-C DIR] IMAGE [NAME...]\n       " + D88FS_PATH + " --fs list\n"},
        {"the file systems", {"--fs", "list"}, 0,
         "human68k\nfat12\nn88-basic\nn88-basic-1d\nn88-basic-2d\nn88-basic-2dd\nn88-basic-2hd\nf-basic\nhu-basic\nhu-basic-s-os\n"
         "cpm\ncpm-pc8801\ncpm-pc8001\ncpm-x1\ncpm-qc10\ncpm-mz2500\ncpm-mz3500\ncpm-smc777\n", ""},
        {"a file system there is none of", {"list", "--fs", "ntfs", "x.d88"}, 1, "",
         "d88fs: no file system 'ntfs' (d88fs --fs list names them)\n"},
        {"no such disk", {"list", "--disk", "3", kRealImages + "/towns-fputest.d77"}, 1, kRealImages + "/towns-fputest.d77\n",
         "d88fs: " + kRealImages + "/towns-fputest.d77: no disk 3 (the image has 1)\n"},
        {"no image", {"list"}, 1, "",
         std::string("d88fs: no image given\nUsage: ") + D88FS_PATH + " list [--disk N]... [--fs NAME] [--deleted] [--json [--sectors]] IMAGE...\n       " + D88FS_PATH +
             " get [--disk N]... [--fs NAME] [-C DIR] IMAGE [NAME...]\n       " + D88FS_PATH + " --fs list\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = run(c.args);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(c.err), got.err)) << "standard error";
    }
}

// Pins what get writes, what it says and how it exits. The status is 2 when something asked for is
// absent, damaged or can't be created, yet the other files are still written. A name that had to
// be changed is told on standard error but leaves the status at 0, since the contents are
// complete.
TEST_F(D88fsTest, GetWritesWhatIsAskedAndSaysWhatIsWrong) {
    if (!haveMtools()) GTEST_SKIP() << "mtools is not installed (package mtools)";
    Bytes raw = madeDisk();
    ASSERT_EQ(raw.size(), 737280u);
    Bytes odd = raw;
    std::size_t empty = rootEntry(odd, "EMPTY      ");
    ASSERT_NE(empty, 0u);
    // A control character in a name: no name a system should make.
    odd[empty + 1] = 0x01;
    // Only the status of the sector is set and its data stay as they were. The case therefore
    // expects 2000 of 2000 bytes and contents equal to the undamaged file, with the complaint on
    // standard error alone.
    Disk damaged = d88Of(raw);
    damaged.tracks[1][5].status = 0xB0;  // FIRST.BIN's first sector
    auto bytesOf = [](std::size_t size) { return pattern(size, static_cast<std::uint32_t>(size)); };
    // What a full get must leave under out. The folders are not entered here, because the loop
    // below derives them from the paths, and the deleted GONE.TXT must not appear.
    const std::map<std::string, Bytes> all = {{"FIRST.BIN", bytesOf(2000)},
                                              {"SPLIT.BIN", bytesOf(9000)},
                                              {"EMPTY", {}},
                                              {"DIR/SUB/DEEP.TXT", bytesOf(700)}};
    // The lines come in the order of the disk's listing. The case that names DEEP.TXT before EMPTY
    // shows this: EMPTY is still written first.
    const std::string allOut =
        "disk 0: FIRST.BIN -> out/FIRST.BIN\ndisk 0: SPLIT.BIN -> out/SPLIT.BIN\ndisk 0: EMPTY -> out/EMPTY\n"
        "disk 0: DIR/SUB/DEEP.TXT -> out/DIR/SUB/DEEP.TXT\n";
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> names;
        int status;
        std::string out, err;
        std::map<std::string, Bytes> files;  // under out/
    } cases[] = {
        {"every file", d88Of(raw).build(), {}, 0, allOut, "", all},
        {"the files named, and the folders on their way", d88Of(raw).build(), {"DIR/SUB/DEEP.TXT", "EMPTY"}, 0,
         "disk 0: EMPTY -> out/EMPTY\ndisk 0: DIR/SUB/DEEP.TXT -> out/DIR/SUB/DEEP.TXT\n", "",
         {{"EMPTY", {}}, {"DIR/SUB/DEEP.TXT", bytesOf(700)}}},
        {"a folder named: all in it", d88Of(raw).build(), {"DIR"}, 0, "disk 0: DIR/SUB/DEEP.TXT -> out/DIR/SUB/DEEP.TXT\n", "",
         {{"DIR/SUB/DEEP.TXT", bytesOf(700)}}},
        {"a name that is not on the disk", d88Of(raw).build(), {"NOPE"}, 2, "", "d88fs: disk.d88: no file NOPE\n", {}},
        {"a damaged file, written as read", damaged.build(), {"FIRST.BIN"}, 2, "disk 0: FIRST.BIN -> out/FIRST.BIN\n",
         "d88fs: disk 0: FIRST.BIN: damaged: 2000 of 2000 bytes written, C 00 H 01 R 06: data CRC error\n",
         {{"FIRST.BIN", bytesOf(2000)}}},
        {"a name this system cannot make", d88Of(odd).build(), {}, 0,
         "disk 0: FIRST.BIN -> out/FIRST.BIN\ndisk 0: SPLIT.BIN -> out/SPLIT.BIN\ndisk 0: E\\x01PTY -> out/E_PTY\n"
         "disk 0: DIR/SUB/DEEP.TXT -> out/DIR/SUB/DEEP.TXT\n",
         "d88fs: disk 0: E\\x01PTY: written as E_PTY, a name this system can make\n",
         {{"FIRST.BIN", bytesOf(2000)}, {"SPLIT.BIN", bytesOf(9000)}, {"E_PTY", {}}, {"DIR/SUB/DEEP.TXT", bytesOf(700)}}},
        {"a FIFO in the way: never replaced, nor waited on", d88Of(raw).build(), {"FIRST.BIN", "EMPTY"}, 2,
         "disk 0: EMPTY -> out/EMPTY\n", "d88fs: disk 0: FIRST.BIN: cannot create out/FIRST.BIN: not a regular file\n",
         {{"EMPTY", {}}}},
        {"several disks, each in its folder", buildImage({d88Of(raw), d88Of(raw)}), {"EMPTY"}, 0,
         "disk 0: EMPTY -> out/disk-0/EMPTY\ndisk 1: EMPTY -> out/disk-1/EMPTY\n", "",
         {{"disk-0/EMPTY", {}}, {"disk-1/EMPTY", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before wrote; any file left over would turn up in the comparison of
        // the trees.
        std::filesystem::remove_all(work.file("out"));
        ASSERT_TRUE(writeImageFile(work.file("disk.d88"), c.image));
        std::vector<std::string> args = {"get", "-C", "out", "disk.d88"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        // The obstacle is set up for the case whose description holds "FIFO", so that word is part
        // of the test's logic and not just a label.
        bool fifo = std::string(c.what).find("FIFO") != std::string::npos;
        // The folder and the FIFO must exist before get runs. Opening a FIFO for writing normally
        // waits until someone reads from it, and nobody does here, so a program that simply opened
        // its target would hang the test.
        if (fifo) {
            ASSERT_EQ(mkdir(work.file("out").c_str(), 0755), 0);
            ASSERT_EQ(mkfifo(work.file("out/FIRST.BIN").c_str(), 0644), 0);
        }
        ProgramRun got = run(args);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(c.err), got.err)) << "standard error";
        std::map<std::string, long long> want;
        for (const auto& [name, bytes] : c.files) {
            EXPECT_TRUE(sameBytes(bytes, readFile(work.file("out/" + name)))) << name;
            std::string folder = name;
            // Adds each folder above the file with the size of -1 that treeOf uses. For
            // "DIR/SUB/DEEP.TXT" the first round enters "DIR/SUB", the second "DIR", and then no
            // '/' is left and the loop ends.
            for (std::size_t slash; (slash = folder.rfind('/')) != std::string::npos;) want[folder = folder.substr(0, slash)] = -1;
            want[name] = static_cast<long long>(bytes.size());
        }
        // lstat looks at the entry itself without opening it, and so proves that the FIFO was not
        // replaced. It must be removed before treeOf runs, which asks every entry that is no
        // folder for its file size, and it is not in want either.
        if (fifo) {
            struct stat info {};
            EXPECT_TRUE(lstat(work.file("out/FIRST.BIN").c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
            unlink(work.file("out/FIRST.BIN").c_str());
        }
        // When nothing could be written, as with a name that is not on the disk, the folder out
        // need not exist at all. That is accepted only if the case expects no files.
        if (access(work.file("out").c_str(), F_OK) == 0) {
            EXPECT_EQ(treeOf(work.file("out")), want);
        } else {
            EXPECT_TRUE(want.empty());
        }
    }
    // A file of the disk named as the image, written where the image is: never over it.
    Bytes named = raw;
    // Overwrites the stored 8 + 3 name in place with exactly eleven bytes, so FIRST.BIN is now
    // called DISK.D88. Size and clusters stay as they were.
    std::copy_n("DISK    D88", 11, named.begin() + static_cast<long>(rootEntry(raw, "FIRST   BIN")));
    std::filesystem::remove_all(work.file("out"));
    ASSERT_EQ(mkdir(work.file("out").c_str(), 0755), 0);
    Bytes image = d88Of(named).build();
    ASSERT_TRUE(writeImageFile(work.file("out/DISK.D88"), image));
    // The image lies in out and get writes to out, so the file DISK.D88 inside the image would
    // land on the image itself. Status 2 and an image still equal to the bytes written above show
    // that it was refused before anything was overwritten.
    ProgramRun got = run({"get", "-C", "out", "out/DISK.D88", "DISK.D88"});
    EXPECT_EQ(got.status, 2);
    EXPECT_TRUE(sameBytes(toBytes("d88fs: disk 0: DISK.D88: cannot create out/DISK.D88: it is the image being read\n"), got.err));
    EXPECT_TRUE(sameBytes(image, readFile(work.file("out/DISK.D88"))));
}

// list --json: the listing's facts, and where get writes each file.
TEST_F(D88fsTest, JsonGivesTheListingAndWhereGetWritesEachFile) {
    if (!haveMtools()) GTEST_SKIP() << "mtools is not installed (package mtools)";
    Bytes raw = madeDisk();
    ASSERT_EQ(raw.size(), 737280u);
    std::size_t empty = rootEntry(raw, "EMPTY      ");
    ASSERT_NE(empty, 0u);
    // A control character makes the name on the disk differ from the one get can write. The JSON
    // must then give both: name keeps the byte 0x01, and path has "E_PTY".
    raw[empty + 1] = 0x01;
    Bytes loop = raw;
    std::size_t split = rootEntry(raw, "SPLIT   BIN");
    setFat(loop, raw[split + 26] | (raw[split + 27] << 8), raw[split + 26] | (raw[split + 27] << 8));
    ASSERT_TRUE(writeImageFile(work.file("one.d88"), d88Of(loop).build()));
    // Two disks in one image, the second with no tracks at all. This makes get put each disk in a
    // folder of its own, and gives a disk whose fs and free must be null.
    ASSERT_TRUE(writeImageFile(work.file("two.d88"), buildImage({d88Of(raw), Disk{}})));

    ProgramRun got = run({"list", "--json", "--deleted", "one.d88", "two.d88"});
    EXPECT_EQ(got.status, 0);
    std::string text(got.out.begin(), got.out.end());
    // The JSON comes as one line for each image, in the order of the command line, so the text is
    // cut at the first newline and each half is parsed by itself.
    std::size_t newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    nlohmann::json one = nlohmann::json::parse(text.substr(0, newline));
    nlohmann::json two = nlohmann::json::parse(text.substr(newline + 1));
    EXPECT_EQ(one["image"], "one.d88");
    const nlohmann::json& disk = one["disks"][0];
    EXPECT_EQ(disk["disk"], 0);
    EXPECT_EQ(disk["fs"], "fat12");
    EXPECT_TRUE(disk["variant"].is_null());
    // The disk has (1440 - 14) / 2 = 713 clusters. FIRST.BIN holds 2, SPLIT.BIN 9, and DIR, SUB
    // and DEEP.TXT one each: 14 in all, so 699 * 1024 = 715776 bytes are free. EMPTY and the
    // deleted file hold none. The loop made in SPLIT.BIN changes one link but frees no cluster.
    EXPECT_EQ(disk["free"], 715776);
    std::vector<std::string> lines;
    for (const nlohmann::json& f : disk["files"]) {
        // Folds the fields of one file into a line, "NAME -> PATH KIND SIZE STATE, FAULT", so that
        // a single comparison covers their values and the order of the files.
        std::string line = f["name"].get<std::string>() + " -> " + f["path"].get<std::string>() + " " + f["kind"].get<std::string>() +
                           " " + std::to_string(f["size"].get<long long>()) + " " + f["state"].get<std::string>();
        for (const nlohmann::json& fault : f["faults"]) line += ", " + fault.get<std::string>();
        EXPECT_TRUE(f["date"].is_string());
        EXPECT_TRUE(f["load"].is_null() && f["exec"].is_null());
        EXPECT_FALSE(f.contains("sectors"));
        lines.push_back(line);
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%03x", raw[split + 26] | (raw[split + 27] << 8));
    EXPECT_EQ(lines, (std::vector<std::string>{"FIRST.BIN -> FIRST.BIN file 2000 whole",
                                               "SPLIT.BIN -> SPLIT.BIN file 9000 broken, chain loops at cluster 0x" + std::string(hex),
                                               "E\x01PTY -> E_PTY file 0 whole", "DIR -> DIR directory 0 whole",
                                               "?ONE.TXT -> ?ONE.TXT file 100 deleted", "DIR/SUB -> DIR/SUB directory 0 whole",
                                               "DIR/SUB/DEEP.TXT -> DIR/SUB/DEEP.TXT file 700 whole"}));
    // Of several disks, each goes into its folder; a disk of none has null.
    ASSERT_EQ(two["disks"].size(), 2u);
    // The folder disk-0 is there because two.d88 holds two disks; one.d88 holds one, and its paths
    // above have no such prefix.
    EXPECT_EQ(two["disks"][0]["files"][0]["path"], "disk-0/FIRST.BIN");
    EXPECT_TRUE(two["disks"][1]["fs"].is_null());
    EXPECT_EQ(two["disks"][1]["why"], "human68k: no boot sector (C 00 H 00 R 01); fat12: no boot sector (C 00 H 00 R 01)");
    EXPECT_TRUE(two["disks"][1]["files"].empty());
    EXPECT_TRUE(two["disks"][1]["free"].is_null());
}

// Like haveMtools, this checks fixed paths, and a single missing tool makes the CP/M test skip.
bool haveCpmtools() {
    for (const char* tool : {"/usr/bin/mkfs.cpm", "/usr/bin/cpmcp", "/usr/bin/cpmls", "/usr/bin/cpmrm", "/usr/bin/cpmchattr"})
        if (access(tool, X_OK) != 0) return false;
    return true;
}

// cpmtools' definition of a machine's disk.
std::string diskdef(const char* name, int tracks, int sectors, int bytes, int boot, int block, int entries) {
    // The tracks are those of all sides together, so a disk of 40 cylinders and 2 heads has 80,
    // and boot counts the tracks before the directory in the same way. Skew is 0 because the raw
    // images given to cpmtools already hold the sectors in the order of their R numbers.
    return std::string("diskdef ") + name + "\n  seclen " + std::to_string(bytes) + "\n  tracks " + std::to_string(tracks) +
           "\n  sectrk " + std::to_string(sectors) + "\n  blocksize " + std::to_string(block) + "\n  maxdir " +
           std::to_string(entries) + "\n  skew 0\n  boottrk " + std::to_string(boot) + "\n  os 2.2\nend\n";
}

// The sectors of a D88's first disk by their IDs, C 0 H 0 R 1 on, as a raw
// image: what cpmtools reads of a disk whose tracks sit anywhere in its
// table.
Bytes sectorsByIds(const std::string& path, int cylinders, int heads, int sectors, int bytes) {
    d88::DiskImage image;
    Bytes raw;
    // An image that can't be opened gives an empty result, which then fails the comparison with
    // d88conv's raw image.
    if (!image.open(path.c_str()) || !image.selectDisk(0)) return raw;
    d88::D88Disk disk(image);
    d88::TrackMap map = disk.trackMap();
    Bytes sector(static_cast<std::size_t>(bytes));
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h)
            for (int r = 1; r <= sectors; ++r) {
                // N is 1 for 256 bytes and 2 otherwise, so bytes must be 256 or 512.
                d88::SectorId id{c, h, r, bytes == 256 ? 1 : 2};
                // One buffer serves all sectors. Filling it before each read keeps a sector that
                // gives no data from repeating the sector before it. 0xE5 is the byte that marks
                // an unused directory entry in CP/M.
                std::fill(sector.begin(), sector.end(), 0xE5);
                // The track is looked up by cylinder and head in the map, as a file may keep its
                // tracks at other places in the table than cylinder * heads + head.
                disk.readSector(d88::trackIndexOf(map, d88::TrackPlace{c, h}), id, sector.data(), bytes);
                raw.insert(raw.end(), sector.begin(), sector.end());
            }
    return raw;
}

// A raw image of heads x sectors of bytes a track as a D88 disk, each
// linear track at its place, its sectors numbered from firstR.
Disk d88OfRaw(const Bytes& raw, int heads, int sectors, int bytes, std::uint8_t media, int firstR = 1) {
    // Unlike d88Of, this takes only whole tracks and drops a partial one at the end, and it is
    // limited to sectors of 256 or 512 bytes.
    Disk disk;
    disk.mediaType = media;
    int n = bytes == 256 ? 1 : 2;
    std::size_t trackBytes = static_cast<std::size_t>(sectors) * static_cast<std::size_t>(bytes);
    for (std::size_t t = 0; (t + 1) * trackBytes <= raw.size(); ++t) {
        // The D88 track table counts two sides for each cylinder. On a one-sided disk the linear
        // track t therefore goes to place 2 * t: cylinder 18 lands at 36, and the odd places stay
        // empty.
        std::vector<Record>& track = disk.tracks[static_cast<int>(heads == 2 ? t : 2 * t)];
        for (int r = 1; r <= sectors; ++r) {
            Record record;
            record.c = static_cast<std::uint8_t>(t / static_cast<std::size_t>(heads));
            record.h = static_cast<std::uint8_t>(t % static_cast<std::size_t>(heads));
            record.r = static_cast<std::uint8_t>(firstR + r - 1);
            record.n = static_cast<std::uint8_t>(n);
            auto from = raw.begin() + static_cast<long>(t * trackBytes + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(bytes));
            record.data = Bytes(from, from + bytes);
            track.push_back(record);
        }
    }
    return disk;
}

// The first half compares d88fs with cpmtools on real disks; the second has cpmtools make a disk
// and then lists it with other sector numbers and with faults. Both halves depend on the file
// diskdefs, written once at the start.
TEST_F(D88fsTest, CpmDisksAsCpmtoolsReadsThem) {
    SKIP_WITHOUT_REAL_IMAGES();
    if (!haveCpmtools()) GTEST_SKIP() << "cpmtools is not installed (package cpmtools)";
    // Each real disk's layout as the disk shows it: its directory's track,
    // and where the block HELLO.COM names lies.
    struct Real {
        const char* image;
        const char* machine;
        int cylinders, heads, sectors, bytes, boot, block, entries;
    } reals[] = {
        {"cpm-pc88.d88", "pc8801", 40, 2, 16, 256, 4, 2048, 128},
        {"cpm-pc8001.d88", "pc8001", 40, 1, 16, 256, 2, 1024, 64},
        {"cpm-pc8001-media-1d.d88", "pc8001", 40, 1, 16, 256, 2, 1024, 64},
        {"cpm-qc10.d88", "qc10", 40, 2, 10, 512, 4, 2048, 64},
        {"cpm-mz3500.d88", "mz3500", 40, 1, 32, 256, 3, 2048, 128},
        {"cpm-smc777.d88", "smc777", 70, 2, 16, 256, 4, 4096, 256},
    };
    std::string defs;
    // Each definition bears the name of its image, so that cpmcp can be told the format with -f
    // and the image's name. The one added after the loop, pc8801, is for the disk made in the
    // second half.
    for (const Real& r : reals)
        defs += diskdef(r.image, r.cylinders * r.heads, r.sectors, r.bytes, r.boot, r.block, r.entries);
    defs += diskdef("pc8801", 80, 16, 256, 4, 2048, 128);
    // cpmtools finds a file named diskdefs in its working folder, and tool runs it in the scratch
    // folder, so these definitions are the ones used.
    ASSERT_TRUE(writeFile(work.file("diskdefs"), toBytes(defs)));
    for (const Real& r : reals) {
        SCOPED_TRACE(r.image);
        std::string path = kRealImages + "/" + r.image;
        Bytes raw = sectorsByIds(path, r.cylinders, r.heads, r.sectors, r.bytes);
        ASSERT_TRUE(writeFile(work.file("disk.img"), raw));
        // d88conv's raw image is those sectors, one-sided disks included.
        ASSERT_EQ(runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "raw", "-o", "conv.img", path}, work.path()).status, 0);
        EXPECT_TRUE(sameBytes(raw, readFile(work.file("conv.img"))));
        std::filesystem::remove_all(work.file("cpm"));
        ASSERT_EQ(mkdir(work.file("cpm").c_str(), 0755), 0);
        ASSERT_EQ(tool({"/usr/bin/cpmcp", "-f", r.image, "disk.img", "0:HELLO.COM", "cpm/"}).status, 0);
        std::filesystem::remove_all(work.file("out"));
        ProgramRun got = run({"get", "-C", "out", path});
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(sameBytes(toBytes("disk 0: HELLO.COM -> out/HELLO.COM\n"), got.out));
        Bytes hello = readFile(work.file("out/HELLO.COM"));
        EXPECT_TRUE(sameBytes(readFile(work.file("cpm/hello.com")), hello));
        // Every one of these disks holds the same short C source there.
        EXPECT_EQ(std::string(hello.begin(), hello.begin() + std::min<std::size_t>(hello.size(), 19)), "#include <stdio.h>\n");
        ProgramRun listed = run({"list", path});
        std::string text(listed.out.begin(), listed.out.end());
        EXPECT_NE(text.find(std::string("disk 0: cpm-") + r.machine + " (sure: "), std::string::npos) << text;
    }

    // A disk mkfs.cpm makes, files of two users, one of several extents
    // and read-only, one of no bytes, one deleted; then faults.
    Bytes big = pattern(20000, 7), small = toBytes("hi\n");
    ASSERT_TRUE(writeFile(work.file("big.bin"), big) && writeFile(work.file("small.txt"), small) &&
                writeFile(work.file("zero.dat"), Bytes{}));
    unlink(work.file("made.img").c_str());
    // The order matters for what follows. BIG.BIN is copied first and so gets the first directory
    // entry and the first blocks behind the directory, which the faults below address by fixed
    // offsets. GONE.TXT is copied and then removed, which leaves a deleted entry. The prefix "3:"
    // puts SMALL.TXT under user 3, listed as the folder user3.
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"/usr/bin/mkfs.cpm", "-f", "pc8801", "made.img"},
             {"/usr/bin/cpmcp", "-f", "pc8801", "made.img", "big.bin", "0:BIG.BIN"},
             {"/usr/bin/cpmcp", "-f", "pc8801", "made.img", "small.txt", "3:SMALL.TXT"},
             {"/usr/bin/cpmcp", "-f", "pc8801", "made.img", "zero.dat", "0:ZERO.DAT"},
             {"/usr/bin/cpmcp", "-f", "pc8801", "made.img", "small.txt", "0:GONE.TXT"},
             {"/usr/bin/cpmrm", "-f", "pc8801", "made.img", "0:GONE.TXT"},
             {"/usr/bin/cpmchattr", "-f", "pc8801", "made.img", "r", "0:BIG.BIN"}})
        ASSERT_EQ(tool(step).status, 0) << step[0];
    Bytes raw = readFile(work.file("made.img"));
    // Brings the image to the full 80 * 16 * 256 = 327680 bytes, as it need not have been written
    // to its end. d88OfRaw builds only the tracks it has bytes for, so a short image would give a
    // disk with tracks missing.
    raw.resize(80 * 16 * 256, 0xE5);
    constexpr std::size_t kDirectory = 4 * 16 * 256;
    // For the lying extent: 20000 bytes fill 157 records of 128, or 20096 bytes. That is one full
    // extent of 16384 and 29 records of the next. With the extent number raised to 3, the size
    // becomes 3 * 16384 + 29 * 128 = 52864, and extent 0 is missing.
    Bytes pastDisk = raw, lies = raw;
    // BIG.BIN's second block made one past the disk's 152.
    ASSERT_EQ(raw[kDirectory + 1], 'B');
    // The block numbers start at byte 16 of an entry, so byte 17 is the second. The disk has 76
    // tracks behind the boot tracks, each of two blocks, which makes 152, and 200 is none of them.
    // The case expects BIG.BIN to be left out of the listing altogether.
    pastDisk[kDirectory + 17] = 200;
    // BIG.BIN's extent says a second 16 KB that no extent has: the
    // machine's entry holds two, so say a fourth.
    lies[kDirectory + 12] = 3;
    // The directory's 128 entries of 32 bytes take 4096 bytes, just track 4, so the first file's
    // data start on track 5. That is C 02 H 01, as the expected message says.
    Disk crc = d88OfRaw(raw, 2, 16, 256, 0x00);
    crc.tracks[5][0].status = 0xB0;  // BIG.BIN's first block: linear track 5, R 1
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> options;
        std::vector<std::string> want;
    } cases[] = {
        {"as made", d88OfRaw(raw, 2, 16, 256, 0x00).build(), {},
         {"user3 directory 0", "BIG.BIN file 20096 (read-only)", "user3/SMALL.TXT file 128", "ZERO.DAT file 0"}},
        {"sectors numbered from 0", d88OfRaw(raw, 2, 16, 256, 0x00, 0).build(), {},
         {"user3 directory 0", "BIG.BIN file 20096 (read-only)", "user3/SMALL.TXT file 128", "ZERO.DAT file 0"}},
        {"sectors numbered from 0x15", d88OfRaw(raw, 2, 16, 256, 0x00, 0x15).build(), {},
         {"user3 directory 0", "BIG.BIN file 20096 (read-only)", "user3/SMALL.TXT file 128", "ZERO.DAT file 0"}},
        {"deleted entries too", d88OfRaw(raw, 2, 16, 256, 0x00).build(), {"--deleted"},
         {"user3 directory 0", "BIG.BIN file 20096 (read-only)", "user3/SMALL.TXT file 128", "ZERO.DAT file 0",
          "GONE.TXT file 128 deleted"}},
        {"a block past the disk", d88OfRaw(pastDisk, 2, 16, 256, 0x00).build(), {"--fs", "cpm-pc8801"},
         {"user3 directory 0", "user3/SMALL.TXT file 128", "ZERO.DAT file 0"}},
        {"an extent count that lies", d88OfRaw(lies, 2, 16, 256, 0x00).build(), {},
         {"user3 directory 0", "BIG.BIN file 52864 (read-only)  broken: extent 0 missing",
          "user3/SMALL.TXT file 128", "ZERO.DAT file 0"}},
        {"a data CRC error", crc.build(), {},
         {"user3 directory 0", "BIG.BIN file 20096 (read-only)  damaged: C 02 H 01 R 01: data CRC error",
          "user3/SMALL.TXT file 128", "ZERO.DAT file 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = listImage(c.image, c.options);
        EXPECT_EQ(got.status, 0);
        std::vector<std::string> lines = fileLines(got.out);
        EXPECT_EQ(lines, c.want) << std::string(got.out.begin(), got.out.end());
    }
    // What get writes is what cpmtools takes out, to its last record.
    ASSERT_TRUE(writeImageFile(work.file("disk.d88"), d88OfRaw(raw, 2, 16, 256, 0x00).build()));
    std::filesystem::remove_all(work.file("out"));
    ProgramRun got = run({"get", "-C", "out", "disk.d88"});
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(sameBytes(toBytes("disk 0: BIG.BIN -> out/BIG.BIN\ndisk 0: user3/SMALL.TXT -> out/user3/SMALL.TXT\n"
                                  "disk 0: ZERO.DAT -> out/ZERO.DAT\n"),
                          got.out));
    Bytes gotBig = readFile(work.file("out/BIG.BIN")), gotSmall = readFile(work.file("out/user3/SMALL.TXT"));
    // CP/M stores a length in records of 128 bytes, so the files come back longer than they went
    // in: 20000 bytes as 20096, and 3 bytes as 128. The comparisons below therefore take only as
    // many bytes as were copied in; the rest of the last record is filling.
    ASSERT_EQ(gotBig.size(), 20096u);
    ASSERT_EQ(gotSmall.size(), 128u);
    EXPECT_TRUE(sameBytes(big, Bytes(gotBig.begin(), gotBig.begin() + 20000)));
    EXPECT_TRUE(sameBytes(small, Bytes(gotSmall.begin(), gotSmall.begin() + 3)));
}

}  // namespace

namespace {

// Folders within folders, deeper than any disk of the time had them.
TEST_F(D88fsTest, FoldersToAnyDepth) {
    if (!haveMtools()) GTEST_SKIP() << "mtools is not installed (package mtools)";
    ASSERT_EQ(tool({"/usr/bin/mformat", "-C", "-f", "720", "-i", "deep.img", "::"}).status, 0);
    std::string path;
    for (int depth = 0; depth < 40; ++depth) {
        // The path grows by one folder each round, and each folder must exist before mmd can make
        // the next one inside it.
        path += "/D" + std::to_string(depth);
        ASSERT_EQ(tool({"/usr/bin/mmd", "-i", "deep.img", "::" + path}).status, 0);
    }
    ASSERT_TRUE(writeFile(work.file("END.TXT"), toBytes("the end\n")));
    ASSERT_EQ(tool({"/usr/bin/mcopy", "-i", "deep.img", "END.TXT", "::" + path + "/END.TXT"}).status, 0);
    ASSERT_TRUE(writeImageFile(work.file("deep.d88"), d88Of(readFile(work.file("deep.img"))).build()));
    ProgramRun got = run({"list", "deep.d88"});
    EXPECT_EQ(got.status, 0);
    std::vector<Listed> files = filesOf(got.out);
    // 40 folders and one file. The count is asserted first, since back() on an empty list is not
    // defined, and the file is expected last, behind all the folders that lead to it.
    ASSERT_EQ(files.size(), 41u);
    EXPECT_EQ(files.back().name, path.substr(1) + "/END.TXT");
    EXPECT_EQ(files.back().size, 8);
    EXPECT_EQ(files.back().rest, "(archive)");
}

}  // namespace

namespace {

// The real disk BASICs' disks, listed exactly as the notes and the disks
// agree: F-BASIC machine code its header, code and trailer; Hu-BASIC
// sizes and addresses from the entry, an ASCII file to its 0x1A.
TEST_F(D88fsTest, RealBasicDisksListedExactly) {
    // The free figures follow from the cluster counts. F-BASIC has 152 clusters of 2048 bytes:
    // 311296 on the empty disk, and 58 fewer on the demo disk, whose 32932-byte file alone takes
    // 17. Hu-BASIC has 80 clusters of 4096, two of them the system's: 78 * 4096 = 319488 when
    // empty, and 66 * 4096 = 270336 with twelve files of one cluster each.
    SKIP_WITHOUT_REAL_IMAGES();
    struct Case {
        const char* image;
        std::string out;
    } cases[] = {
        {"fm77av-demo.d77",
         "disk 0: f-basic (sure: ID sector \"S\", a table of 152 clusters of 8 sectors, 7 directory entries in use)\n"
         "  basic            41  -                    DEMO2019  (ascii)\n"
         "  binary        32932  -                    DM2019-0  (load 0x1800, exec 0x1800)\n"
         "  binary        18109  -                    DM2019-1  (load 0x1800, exec 0x1800)\n"
         "  binary        16548  -                    DM2019-2  (load 0x1800, exec 0x1800)\n"
         "  binary         1725  -                    DM2019-3  (load 0x1800, exec 0x1800)\n"
         "  binary        39057  -                    DM2019M  (load 0x1800, exec 0x1800)\n"
         "  binary         1083  -                    DM2019L  (load 0x1000, exec 0x1000)\n"
         "  free 192512 bytes\n"},
        {"fm7-empty.d77",
         "disk 0: f-basic (sure: ID sector \"S\", a table of 152 clusters of 8 sectors, 0 directory entries in use)\n"
         "  free 311296 bytes\n"},
        {"x1-hubasic-2d.d88",
         "disk 0: hu-basic (sure: its table starts 01 8F, 80 clusters of 16 sectors, 2 directory entries in use)\n"
         "  basic          1346  2022-02-02 21:33:00  StopTheClock.Bas\n"
         "  ascii          1426  2022-02-02 21:42:00  StopTheClock.Asc\n"
         "  free 311296 bytes\n"},
        {"sword-sos-test.d88",
         "disk 0: hu-basic (sure: its table starts 01 8F, 80 clusters of 16 sectors, 12 directory entries in use)\n"
         "  binary           54  2023-03-10 19:00:00  testPause.bin  (load 0x3000, exec 0x3000)\n"
         "  binary         1037  2023-03-10 19:00:00  testWopen.bin  (load 0x3000, exec 0x3000)\n"
         "  binary          154  2023-03-10 19:00:00  testRopen.bin  (load 0x3000, exec 0x3000)\n"
         "  binary          251  2023-03-10 19:00:00  testCTC.bin  (load 0x8000, exec 0x8000)\n"
         "  binary           75  2023-03-10 19:00:00  test8255.bin  (load 0x3000, exec 0x3000)\n"
         "  binary           71  2023-03-10 19:00:00  testPad.bin  (load 0x3000, exec 0x3000)\n"
         "  binary          295  2023-03-10 19:00:00  testASCII.bin  (load 0x3000, exec 0x3000)\n"
         "  binary           30  2023-03-10 19:00:00  testBatErr.bin  (load 0x3000, exec 0x3000)\n"
         "  binary           49  2023-03-10 19:00:00  testGetL.bin  (load 0x3000, exec 0x3000)\n"
         "  binary           34  2023-03-10 19:01:00  testFLGet.bin  (load 0x3000, exec 0x3000)\n"
         "  binary          228  2023-03-10 19:01:00  testGRAM.bin  (load 0x3000, exec 0x3000)\n"
         "  binary          228  2023-03-09 04:08:00  testMZ700.bin  (load 0x3000, exec 0x3000)\n"
         "  free 270336 bytes\n"},
        {"csharp-writer-test.d88",
         "disk 0: hu-basic (sure: its table starts 01 8F, 80 clusters of 16 sectors, 0 directory entries in use)\n"
         "  free 319488 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string path = kRealImages + "/" + c.image;
        ProgramRun got = run({"list", path});
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(sameBytes(toBytes(path + "\n" + c.out), got.out));
        EXPECT_TRUE(sameBytes(Bytes{}, got.err));
    }
}

// What get writes of them: each file's bytes as the disk holds them.
TEST_F(D88fsTest, RealBasicDisksTakenOut) {
    SKIP_WITHOUT_REAL_IMAGES();
    ASSERT_EQ(run({"get", "-C", "fm", kRealImages + "/fm77av-demo.d77"}).status, 0);
    // An ASCII program before its 0x1A.
    Bytes demo = readFile(work.file("fm/DEMO2019"));
    // The program begins with an empty line, and its 41 bytes match the size in the listing.
    // Neither the 0x1A nor anything behind it may be written.
    EXPECT_TRUE(sameBytes(toBytes("\r\n10 CLEAR,&H6FFF\r\n20 LOADM\"DM2019L\",,R\r\n"), demo));
    // Machine code: 0x00, length, load address, the code, 0xFF 0x00 0x00 and the exec address.
    struct Code {
        const char* name;
        std::size_t length;
        int load;
    } codes[] = {{"DM2019-0", 32922, 0x1800}, {"DM2019-3", 1715, 0x1800}, {"DM2019L", 1073, 0x1000}};
    for (const Code& c : codes) {
        SCOPED_TRACE(c.name);
        Bytes code = readFile(work.file(std::string("fm/") + c.name));
        // Five bytes of header and five of trailer surround the code, so DM2019-0 with 32922 bytes
        // of code is a file of 32932, the size list shows.
        ASSERT_EQ(code.size(), c.length + 10);
        // Length and address are stored high byte first: 32922 is 0x809A, so DM2019-0 starts 00 80
        // 9A 18 00. The low byte of the address is written as 0x00, which holds for each load
        // address in the table.
        EXPECT_TRUE(sameBytes(Bytes{0x00, static_cast<std::uint8_t>(c.length >> 8), static_cast<std::uint8_t>(c.length & 0xFF),
                                    static_cast<std::uint8_t>(c.load >> 8), 0x00},
                              Bytes(code.begin(), code.begin() + 5)));
        // The exec address is compared with the load address, as the two are equal for these three
        // files.
        EXPECT_TRUE(sameBytes(Bytes{0xFF, 0x00, 0x00, static_cast<std::uint8_t>(c.load >> 8), 0x00}, Bytes(code.end() - 5, code.end())));
    }
    ASSERT_EQ(run({"get", "-C", "x1", kRealImages + "/x1-hubasic-2d.d88"}).status, 0);
    Bytes ascii = readFile(work.file("x1/StopTheClock.Asc")), basic = readFile(work.file("x1/StopTheClock.Bas"));
    ASSERT_EQ(ascii.size(), 1426u);
    EXPECT_EQ(std::string(ascii.begin(), ascii.begin() + 4), "100 ");
    // Lines end in a lone carriage return, and the file stops right behind the last one.
    EXPECT_EQ(std::string(ascii.end() - 8, ascii.end()), "GOTO200\r");
    EXPECT_EQ(std::count(ascii.begin(), ascii.end(), 0x1A), 0);
    ASSERT_EQ(basic.size(), 1346u);
    // A tokenised program ends in its end of program: a link of 0.
    EXPECT_TRUE(sameBytes(Bytes{0x00, 0x00}, Bytes(basic.end() - 2, basic.end())));
}

}  // namespace

namespace {

// A disk BASIC's disk made as the notes lay it out: a raw image of its
// linear tracks (every byte 0xFF, as a format leaves it), then turned into
// a D88 disk. Clusters of clusterSectors sectors from firstTrack on, the
// table a byte a cluster.
struct BasicDisk {
    int heads, sectors, tracks;
    int firstTrack, clusterSectors;
    Bytes raw;
    // Sectors are fixed at 256 bytes, and tracks counts both sides, so 40 cylinders with two heads
    // are 80. firstTrack is the linear track where cluster 0 lies.
    BasicDisk(int heads_, int sectors_, int tracks_, int firstTrack_, int clusterSectors_)
        : heads(heads_), sectors(sectors_), tracks(tracks_), firstTrack(firstTrack_), clusterSectors(clusterSectors_),
          raw(static_cast<std::size_t>(tracks_) * static_cast<std::size_t>(sectors_) * 256, 0xFF) {}
    // Where the sector R (from 1) of a linear track starts.
    std::size_t at(int track, int r) const { return (static_cast<std::size_t>(track) * sectors + static_cast<std::size_t>(r - 1)) * 256; }
    // Clusters are counted along each track and then on to the next. With 16 sectors a track and 8
    // a cluster there are two to a track: from track 0, cluster 11 is track 5, R 9; from track 4,
    // as on F-BASIC, cluster 3 is that same place. A cluster may not be larger than a track, or
    // perTrack would be 0 and the division fail.
    std::size_t clusterAt(int n) const {
        int perTrack = sectors / clusterSectors;
        return at(firstTrack + n / perTrack, 1 + (n % perTrack) * clusterSectors);
    }
    // Copies without looking at sector or cluster borders, so the bytes have to fit within raw
    // from the given offset on.
    void put(std::size_t where, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), raw.begin() + static_cast<long>(where)); }
    // A file's bytes over its clusters, in order.
    void fill(const std::vector<int>& clusters, const Bytes& data) {
        // Each cluster takes its full size until the data run out: 2300 bytes over two clusters of
        // 2048 are written as 2048 and 252. Once done reaches the end n is 0, so clusters can be
        // given without data, as the full-disk case does. Bytes not written keep what was there
        // before, normally 0xFF, and data beyond the last cluster are left out.
        std::size_t done = 0, clusterBytes = static_cast<std::size_t>(clusterSectors) * 256;
        for (int c : clusters) {
            std::size_t n = std::min(clusterBytes, data.size() - std::min(done, data.size()));
            put(clusterAt(c), Bytes(data.begin() + static_cast<long>(done), data.begin() + static_cast<long>(done + n)));
            done += n;
        }
    }
    Bytes build(std::uint8_t media) const { return d88OfRaw(raw, heads, sectors, 256, media).build(); }
};

// The N88-BASIC media of the notes.
struct N88Medium {
    const char* name;
    std::uint8_t media;
    int cylinders, heads, sectors, systemC, systemH, directorySectors, clusterSectors, clusters;
    long long freeWithFiveUsed;  // bytes free once five clusters are a file's
    // The linear track of the directory and table: 18 * 2 + 1 = 37 on 2D, 18 on the one-sided 1D,
    // and 35 * 2 = 70 on 2HD.
    int systemTrack() const { return systemC * heads + systemH; }
    // The directory fills the sectors from R 1, one sector lies between, and then come three
    // copies of the table up to the end of the track: R 14 to 16 on 2D, R 24 to 26 on 2HD.
    int tableR() const { return directorySectors + 2; }
};
// The free figure is all clusters less those of the system track less five: for 2D, (160 - 2 - 5)
// * 2048 = 313344. On 2DD and 2HD a cluster is a whole track, so the system takes one cluster
// there and not two. The order of the rows matters, since the test of faults takes the 2D medium
// as element 1.
const N88Medium kN88Media[] = {
    {"1d", 0x30, 40, 1, 16, 18, 0, 12, 8, 80, (80 - 2 - 5) * 2048LL},
    {"2d", 0x00, 40, 2, 16, 18, 1, 12, 8, 160, (160 - 2 - 5) * 2048LL},
    {"2dd", 0x10, 80, 2, 16, 40, 0, 12, 16, 160, (160 - 1 - 5) * 4096LL},
    {"2hd", 0x20, 77, 2, 26, 35, 0, 22, 26, 154, (154 - 1 - 5) * 6656LL},
};

struct N88Disk : BasicDisk {
    N88Medium m;
    int entries = 0;
    explicit N88Disk(const N88Medium& medium)
        : BasicDisk(medium.heads, medium.sectors, medium.cylinders * medium.heads, 0, medium.clusterSectors), m(medium) {
        // The system track's clusters are the system's, in every copy.
        int perTrack = m.sectors / m.clusterSectors;
        // On 2D the system track 37 holds clusters 74 and 75 (0x4A and 0x4B), on 2DD track 80 is
        // cluster 80. These entries must be set before any file is added, so that the table keeps
        // the system's own clusters out of use.
        for (int k = 0; k < perTrack; ++k) link(m.systemTrack() * perTrack + k, 0xFE);
    }
    // Writes the same value into each copy of the table. A test that wants copies which differ
    // changes one byte in raw afterwards.
    void link(int cluster, std::uint8_t value, int copies = 3) {
        for (int copy = 0; copy < copies; ++copy) raw[at(m.systemTrack(), m.tableR() + copy) + static_cast<std::size_t>(cluster)] = value;
    }
    // The next directory entry: its first byte, name, extension, attributes, first cluster.
    void entry(const std::string& name, const std::string& extension, std::uint8_t attributes, int first) {
        Bytes e(16, 0xFF);
        // Pads or cuts the name to six characters and the extension to three, so an entry always
        // starts with exactly nine bytes of name.
        std::string padded = (name + "      ").substr(0, 6) + (extension + "   ").substr(0, 3);
        std::copy(padded.begin(), padded.end(), e.begin());
        e[9] = attributes;
        e[10] = static_cast<std::uint8_t>(first);
        // Entries are 16 bytes and 16 of them fill a sector, so the seventeenth goes to R 2. There
        // is no check against the directory's end.
        put(at(m.systemTrack(), 1) + static_cast<std::size_t>(entries++) * 16, e);
    }
    // A file: its entry, its chain over the clusters, ending with sectors used of the last.
    void file(const std::string& name, const std::string& extension, std::uint8_t attributes, const std::vector<int>& clusters,
              int lastSectors, const Bytes& data) {
        // The chain is written from the list of clusters: {6, 5} with 3 sectors sets 6 to 5 and 5
        // to 0xC3. The size is not stored anywhere; it follows from the chain, here one cluster
        // and 3 * 256 bytes. lastSectors is not held to the cluster's size, which lets a test
        // write an end code that is too large. The list may not be empty, as its front and back
        // are used.
        entry(name, extension, attributes, clusters.front());
        for (std::size_t i = 0; i + 1 < clusters.size(); ++i) link(clusters[i], static_cast<std::uint8_t>(clusters[i + 1]));
        link(clusters.back(), static_cast<std::uint8_t>(0xC0 + lastSectors));
        fill(clusters, data);
    }
    Bytes build() const { return BasicDisk::build(m.media); }
};

// N88-BASIC on each medium: files of each kind, one of a whole cluster and
// one of a sector, one in two pieces, a deleted one, and one the BASIC
// never sees after the directory's first unused entry.
TEST_F(D88fsTest, N88BasicDisksOfEachMedium) {
    for (const N88Medium& m : kN88Media) {
        SCOPED_TRACE(m.name);
        N88Disk disk(m);
        int cluster = m.clusterSectors * 256;
        // The text is 11 bytes with its 0x1A and is expected as 10, while the program fills its
        // cluster to the last byte and is listed at full cluster size.
        Bytes text = toBytes("10 PRINT\r\n\x1a"), program = pattern(static_cast<std::size_t>(cluster), 1);
        Bytes split = Bytes(static_cast<std::size_t>(cluster + 3 * 256), 'A');
        disk.file("ASCII", "TXT", 0x00, {2}, 1, text);
        disk.file("PROG", "BAS", 0x80, {3}, m.clusterSectors, program);
        disk.file("CODE", "", 0x11, {4}, 1, pattern(256, 2));
        disk.file("SPLIT", "DAT", 0x00, {6, 5}, 3, split);
        // The length is given because the string starts with a zero byte, at which it would
        // otherwise end. That zero marks the entry as deleted, and the lost first letter is shown
        // as '?'. No chain is written for it, so its size is 0.
        disk.entry(std::string("\0ONE", 4), "", 0x00, 7);
        // The first byte 0xFF makes this the first unused entry, where the directory ends. Five
        // entries stand before it, so the warning calls it entry 5, counted from 0.
        disk.entry("\xFF", "", 0xFF, 0xFF);
        // Lies behind the directory's end and so is not listed, but its cluster is marked as used
        // in the table. That is why the free space expected below is one cluster less than
        // freeWithFiveUsed: ASCII, PROG and CODE hold one cluster each, SPLIT two, and HIDDEN the
        // sixth.
        disk.file("HIDDEN", "", 0x00, {8}, 1, text);
        Bytes image = disk.build();
        ProgramRun got = listImage(image, {});
        EXPECT_EQ(got.status, 0);
        std::string text_out(got.out.begin(), got.out.end());
        EXPECT_NE(text_out.find(std::string("disk 0: n88-basic-") + m.name + " (sure: system track C " + std::to_string(m.systemC) +
                                " H " + std::to_string(m.systemH) + ": "),
                  std::string::npos)
            << text_out;
        EXPECT_NE(text_out.find("  ! 1 entry after the directory's end (its first unused entry, 5) is not listed\n"), std::string::npos)
            << text_out;
        EXPECT_NE(text_out.find("  free " + std::to_string(m.freeWithFiveUsed - cluster) + " bytes\n"), std::string::npos) << text_out;
        std::vector<std::string> want = {"ASCII.TXT ascii 10", "PROG.BAS basic " + std::to_string(cluster), "CODE binary 256 (write-protected)",
                                         "SPLIT.DAT ascii " + std::to_string(cluster + 3 * 256)};
        EXPECT_EQ(fileLines(got.out), want) << text_out;
        // The deleted entry stands fifth in the directory, right behind SPLIT.DAT, so its line
        // goes in at index 4.
        want.insert(want.begin() + 4, std::string("?ONE ascii 0 deleted"));
        EXPECT_EQ(fileLines(listImage(image, {"--deleted"}).out), want);
        // Each file as it lies on the disk, the ASCII one before its 0x1A;
        // the entry past the end said, as what may be a file not written.
        std::filesystem::remove_all(work.file("out"));
        ProgramRun taken = run({"get", "-C", "out", "disk.d88"});
        // All the listed files are written whole, and yet the status is 2: an entry behind the
        // directory's end counts as something get could not deliver.
        EXPECT_EQ(taken.status, 2);
        EXPECT_TRUE(sameBytes(toBytes("d88fs: disk 0: !: 1 entry after the directory's end (its first unused entry, 5) is not listed\n"),
                              taken.err));
        EXPECT_TRUE(sameBytes(toBytes("10 PRINT\r\n"), readFile(work.file("out/ASCII.TXT"))));
        EXPECT_TRUE(sameBytes(program, readFile(work.file("out/PROG.BAS"))));
        EXPECT_TRUE(sameBytes(split, readFile(work.file("out/SPLIT.DAT"))));
    }
}

}  // namespace

namespace {

// An F-BASIC 2D disk as the notes lay it out: ID sector "S", the table at
// C 1 H 0 R 1 from byte 5, the directory from C 1 H 0 R 4, clusters of 8
// sectors from C 2 H 0.
struct FBasicDisk : BasicDisk {
    int entries = 0;
    // Cluster 0 lies on linear track 4, C 2 H 0. The number of cylinders can be changed so that
    // the last test can build a disk with F-BASIC's ID sector on a medium the program does not
    // accept.
    explicit FBasicDisk(int cylinders = 40) : BasicDisk(2, 16, cylinders * 2, 4, 8) {
        put(at(0, 3), toBytes("S  "));
    }
    // The first five bytes of the table's sector are not cluster entries, so cluster n is at byte
    // 5 + n. There is one copy only, unlike N88Disk.
    void link(int cluster, std::uint8_t value) { raw[at(2, 1) + 5 + static_cast<std::size_t>(cluster)] = value; }
    void file(const std::string& name, std::uint8_t type, std::uint8_t ascii, std::uint8_t random, const std::vector<int>& clusters,
              std::uint8_t end, const Bytes& data) {
        // An entry is 32 bytes: the name in the first eight, then from byte 11 the type, the ASCII
        // flag, the random-access flag and the first cluster; all from byte 15 on is 0xFF.
        Bytes e(32, 0x00);
        std::string padded = (name + "        ").substr(0, 8);
        std::copy(padded.begin(), padded.end(), e.begin());
        e[11] = type;
        e[12] = ascii;
        e[13] = random;
        e[14] = static_cast<std::uint8_t>(clusters.front());
        std::fill(e.begin() + 15, e.end(), 0xFF);
        put(at(2, 4) + static_cast<std::size_t>(entries++) * 32, e);
        for (std::size_t i = 0; i + 1 < clusters.size(); ++i) link(clusters[i], static_cast<std::uint8_t>(clusters[i + 1]));
        // The end code is passed as it goes on the disk and counts from zero: 0xC0 is one sector
        // used and 0xC7 all eight. N88-BASIC's counts from one, so the same 0xC1 means two sectors
        // here and one there.
        link(clusters.back(), end);
        fill(clusters, data);
    }
};

// A Hu-BASIC 2D disk: the table at C 0 H 0 R 15 from 01 8F, the directory
// at C 0 H 1, cluster n on linear track n.
struct HuBasicDisk : BasicDisk {
    int entries = 0;
    HuBasicDisk() : BasicDisk(2, 16, 80, 0, 16) {
        // Clears just the sector R 15, as a zero in this table means a free cluster. The 0xFF left
        // by the constructor of the base would read as codes in every entry.
        std::fill(raw.begin() + static_cast<long>(at(0, 15)), raw.begin() + static_cast<long>(at(0, 16)), 0x00);
        // Clusters 0 and 1 form the system's own chain: 0 goes on to 1, and 0x8F ends it with all
        // 16 sectors used. These two bytes are also how the listing says it knows the disk, "its
        // table starts 01 8F".
        link(0, 0x01);
        link(1, 0x8F);
    }
    void link(int cluster, std::uint8_t value) { raw[at(0, 15) + static_cast<std::size_t>(cluster)] = value; }
    // An end code here is 0x80 plus the number of sectors less one, so 0x81 means two sectors, or
    // 512 bytes. The size is stored in the entry independently of the chain, which lets a test
    // make the two disagree.
    void file(std::uint8_t mode, const std::string& name, const std::string& extension, int size, const std::vector<int>& clusters,
              std::uint8_t end, const Bytes& data, const Bytes& date = {0x86, 0x41, 0x23, 0x12, 0x34}) {
        Bytes e(32, 0x00);
        e[0] = mode;
        // Thirteen characters of name, three of extension and one space make 17 bytes, filling
        // bytes 1 to 0x11. The size must follow directly at 0x12.
        std::string padded = (name + std::string(13, ' ')).substr(0, 13) + (extension + "   ").substr(0, 3) + " ";
        std::copy(padded.begin(), padded.end(), e.begin() + 1);
        e[0x12] = static_cast<std::uint8_t>(size & 0xFF);
        e[0x13] = static_cast<std::uint8_t>(size >> 8);
        // Low byte first, the load address is 0x3000 and the exec address 0x3002. They differ, so
        // a mix-up of the two would show in the listing.
        e[0x14] = 0x00, e[0x15] = 0x30, e[0x16] = 0x02, e[0x17] = 0x30;
        std::copy(date.begin(), date.end(), e.begin() + 0x18);
        e[0x1E] = static_cast<std::uint8_t>(clusters.front());
        put(at(1, 1) + static_cast<std::size_t>(entries++) * 32, e);
        for (std::size_t i = 0; i + 1 < clusters.size(); ++i) link(clusters[i], static_cast<std::uint8_t>(clusters[i + 1]));
        link(clusters.back(), end);
        fill(clusters, data);
    }
};

// Each family's faults: its own end codes read, chains that break, sizes
// that lie, sectors lost, and disks of a medium it does not know.
TEST_F(D88fsTest, BasicDisksAndTheirFaults) {
    const N88Medium& twoD = kN88Media[1];
    // Each of these three helpers makes an empty disk of its family, lets the case change it, and
    // returns the finished image. A case can thus be written within the table and has a disk of
    // its own.
    auto n88 = [&](auto&& make) {
        N88Disk disk(twoD);
        make(disk);
        return disk.build();
    };
    auto fbasic = [&](auto&& make) {
        FBasicDisk disk;
        make(disk);
        return disk.build(0x00);
    };
    auto hubasic = [&](auto&& make) {
        HuBasicDisk disk;
        make(disk);
        return disk.build(0x00);
    };
    Bytes code(2048, 0xAA);
    // Header 00, length 3 and load 0x1234, three bytes of code, then the trailer with exec 0x5678,
    // 13 bytes in all. The 0x1A behind them is not part of the file, so the size expected is 13
    // and not 14.
    Bytes machine = {0x00, 0x00, 0x03, 0x12, 0x34, 1, 2, 3, 0xFF, 0x00, 0x00, 0x56, 0x78, 0x1A};
    // N88-BASIC's table copies differ; a directory sector lost.
    Bytes copies = n88([&](N88Disk& d) {
        d.file("A", "", 0x01, {10}, 8, code);
        // All three copies held 0xC8 for cluster 10; now the second one says a single sector. The
        // size must stay 2048, which shows that the first copy is the one read.
        d.raw[d.at(twoD.systemTrack(), twoD.tableR() + 1) + 10] = 0xC1;
    });
    // Built from the raw tracks and not through the helper, because a record has to be taken out
    // of the Disk before it is turned into an image.
    Disk lost = d88OfRaw(
        [&] {
            N88Disk d(twoD);
            d.file("A", "", 0x01, {10}, 8, code);
            // With A these are 17 entries, one more than a sector holds, so only B15 lies in R 2
            // and is lost. All of them name cluster 10 and are therefore each listed with its 2048
            // bytes.
            for (int i = 0; i < 16; ++i) d.entry("B" + std::to_string(i), "", 0x01, 10);
            return d.raw;
        }(),
        2, 16, 256, 0x00);
    std::vector<Record>& system = lost.tracks[twoD.systemTrack()];
    system.erase(system.begin() + 1);  // R 2: the entries from the 17th
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> files, warnings;
    } cases[] = {
        {"n88: a chain into the system track", n88([&](N88Disk& d) {
             d.file("A", "", 0x01, {10}, 1, code);
             // Cluster 74 is the first of the system track on 2D. The chain breaks there, and the
             // one cluster read before it still counts in full: 2048 bytes.
             d.link(10, 74);
         }),
         {"A binary 2048 broken: chain reaches the system's cluster 0x4a"}, {}},
        {"n88: a loop", n88([&](N88Disk& d) {
             d.file("A", "", 0x01, {10, 11}, 1, code);
             d.link(11, 10);
         }),
         {"A binary 4096 broken: chain loops at cluster 0x0a"}, {}},
        {"n88: an end code past the cluster", n88([&](N88Disk& d) { d.file("A", "", 0x01, {10}, 9, code); }),
         {"A binary 2048 broken: end code 0xc9 at cluster 0x0a says 9 sectors of 8"}, {}},
        {"n88: a first cluster of 0xC0", n88([&](N88Disk& d) { d.entry("A", "", 0x01, 0xC0); }),
         {"A binary 0 broken: first cluster 0xc0 is none of the disk's"}, {}},
        {"n88: a full disk", n88([&](N88Disk& d) {
             std::vector<int> all;
             // All 160 clusters but the two of the system track: 158 * 2048 = 323584 bytes, and
             // nothing is left free. No data are given, as only the table matters here.
             for (int c = 0; c < 160; ++c)
                 if (c != 74 && c != 75) all.push_back(c);
             d.file("ALL", "", 0x80, all, 8, {});
         }),
         {"ALL basic 323584"}, {"free 0 bytes"}},
        {"n88: table copies that differ", copies, {"A binary 2048"},
         {"! the table's copy in R 15 differs from the first (R 14) at 1 cluster: the first is read"}},
        {"n88: a directory sector missing", lost.build(),
         {"A binary 2048", "B0 binary 2048", "B1 binary 2048", "B2 binary 2048", "B3 binary 2048", "B4 binary 2048", "B5 binary 2048",
          "B6 binary 2048", "B7 binary 2048", "B8 binary 2048", "B9 binary 2048", "B10 binary 2048", "B11 binary 2048",
          "B12 binary 2048", "B13 binary 2048", "B14 binary 2048"},
         {"! the directory: C 12 H 01 R 02 missing"}},
        {"f-basic: end codes, flags and a header", fbasic([&](FBasicDisk& d) {
             // Three kinds of size in one disk: eight full sectors for 0xC7, one cluster and one
             // sector (2304 bytes) for a text without a 0x1A, and for machine code the length in
             // its header. The chain of CODE would allow 256 bytes, but 13 are expected.
             d.file("DATA", 1, 0x00, 0xFF, {0}, 0xC7, code);
             d.file("TEXT", 1, 0xFF, 0x00, {1, 3}, 0xC0, Bytes(2300, 'x'));
             d.file("CODE", 2, 0x00, 0x00, {2}, 0xC0, machine);
         }),
         {"DATA data 2048 (random-access)", "TEXT data 2304 (ascii)", "CODE binary 13 (load 0x1234, exec 0x5678)"}, {}},
        {"f-basic: a header past its chain", fbasic([&](FBasicDisk& d) {
             // The header claims 0x1000 bytes of code, which with header and trailer is 4096 + 10
             // = 4106. The chain has a single sector of 256 bytes. The exec address would stand in
             // the trailer beyond it, so only the load address is listed.
             d.file("CODE", 2, 0x00, 0x00, {2}, 0xC0, {0x00, 0x10, 0x00, 0x12, 0x34});
         }),
         {"CODE binary 4106 (load 0x1234)  broken: its size says 4106 bytes, its chain holds 256"}, {}},
        {"f-basic: a link past the clusters", fbasic([&](FBasicDisk& d) {
             d.file("A", 1, 0x00, 0x00, {5}, 0xC0, {});
             // 0x98 is 152, one more than the last cluster, 151, and it lies below the end codes.
             // Besides breaking the file it brings a warning about the table itself.
             d.link(5, 0x98);
         }),
         {"A data 2048 broken: cluster 0x05 holds 0x98, no link or end code"}, {"! its table's cluster 0x05 holds 0x98, no code"}},
        {"f-basic: a loop", fbasic([&](FBasicDisk& d) {
             d.file("A", 1, 0x00, 0x00, {5, 6}, 0xC0, {});
             d.link(6, 5);
         }),
         {"A data 4096 broken: chain loops at cluster 0x05"}, {}},
        {"hu-basic: sizes, end codes, a name of the X1's set", hubasic([&](HuBasicDisk& d) {
             d.file(0x01, "CODE", "bin", 300, {2}, 0x81, code);
             // The entry's size is 0, and the 4 expected comes from the text itself, which ends
             // before the zero byte.
             d.file(0x04, "NOTE", "Asc", 0, {3}, 0x80, Bytes{'h', 'i', '\r', '\n', 0x00});
             d.file(0x02, "\xb1\xe0", "", 4000, {4}, 0x8F, Bytes(4096, 1));
         }),
         {"CODE.bin binary 300 (load 0x3000, exec 0x3002)", "NOTE.Asc ascii 4", "\\xb1\\xe0 basic 4000"}, {}},
        {"hu-basic: a size past its chain", hubasic([&](HuBasicDisk& d) { d.file(0x01, "A", "", 600, {2}, 0x81, code); }),
         {"A binary 600 (load 0x3000, exec 0x3002)  broken: its size says 600 bytes, its chain holds 512"}, {}},
        {"hu-basic: a chain into the system track", hubasic([&](HuBasicDisk& d) { d.file(0x02, "A", "", 10, {1}, 0x8F, {}); }),
         {"A basic 10 broken: chain reaches the system's cluster 0x01"}, {}},
        {"hu-basic: a folder, a date that is none", hubasic([&](HuBasicDisk& d) {
             // The name holds an escape character, which the listing must print as \x1b in text. A
             // raw one would be taken by a terminal as the start of a command.
             d.file(0x80, "SUB\x1b[2J", "", 0, {5}, 0x80, {}, {0x86, 0xD1, 0x23, 0x12, 0x34});
         }),
         {"SUB\\x1b[2J directory 0"}, {"! folder SUB\\x1b[2J: its entries are not read, the layout of Hu-BASIC's folders not being known here"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun got = listImage(c.image, {});
        EXPECT_EQ(got.status, 0);
        std::string text(got.out.begin(), got.out.end());
        EXPECT_EQ(fileLines(got.out), c.files) << text;
        // Warnings are looked up one by one, each as a whole line, so an additional warning would
        // not fail a case; the file lines above, by contrast, must match exactly.
        for (const std::string& w : c.warnings) EXPECT_NE(text.find("  " + w + "\n"), std::string::npos) << text;
    }
    // A layout known only on 2D is not guessed at on a disk of 80 cylinders.
    FBasicDisk wide(80);
    // The disk carries F-BASIC's ID sector but has 80 cylinders. With the file system named on the
    // command line the answer gives its reason for refusal alone, and the status is still 0.
    wide.file("A", 1, 0x00, 0x00, {0}, 0xC0, {});
    ProgramRun refused = listImage(wide.build(0x10), {"--fs", "f-basic"});
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(sameBytes(toBytes("disk.d88\ndisk 0: no file system: f-basic: its ID sector is F-BASIC's, but the disk is no 2D disk "
                                  "of 40 x 2 x 16 sectors of 256 bytes, and F-BASIC's layout on other media is not known here\n"),
                          refused.out));
}

}  // namespace

namespace {

// Names of the machines' one-byte sets written as names here, S-OS told
// by its boot record, and the BASICs' addresses and dates in JSON.
TEST_F(D88fsTest, BasicNamesVariantsAndJson) {
    SKIP_WITHOUT_REAL_IMAGES();
    HuBasicDisk disk;
    disk.file(0x01, "\xb1\xe0", "", 3, {2}, 0x80, {1, 2, 3});
    // A boot record as S-OS has it: 0x01, then the name, with spaces behind. It goes into the
    // first sector of track 0 and leaves the table in R 15 of the same track as it was.
    Bytes boot(32, 0x20);
    boot[0] = 0x01;
    std::string name = "S-OS SWORD";
    std::copy(name.begin(), name.end(), boot.begin() + 1);
    disk.put(disk.at(0, 1), boot);
    ASSERT_TRUE(writeImageFile(work.file("disk.d88"), disk.build(0x00)));
    ProgramRun listed = run({"list", "disk.d88"});
    std::string text(listed.out.begin(), listed.out.end());
    EXPECT_NE(text.find("disk 0: hu-basic-s-os (sure: its table starts 01 8F, 80 clusters of 16 sectors, 1 directory entry in use, "
                        "its boot record names S-OS)\n"),
              std::string::npos)
        << text;
    // The katakana as JIS X 0201 has it, the graphic character as its byte.
    ProgramRun got = run({"get", "-C", "out", "disk.d88"});
    EXPECT_EQ(got.status, 0);
    // The two bytes of the name take different ways: 0xB1 is a half-width katakana and becomes the
    // three UTF-8 bytes EF BD B1, while 0xE0 has no such character and is written as "_xE0".
    EXPECT_TRUE(sameBytes(Bytes{1, 2, 3}, readFile(work.file("out/\xef\xbd\xb1_xE0"))));
    std::string said(got.err.begin(), got.err.end());
    EXPECT_NE(said.find("a name this system can make"), std::string::npos) << said;

    ProgramRun json = run({"list", "--json", kRealImages + "/fm77av-demo.d77", kRealImages + "/x1-hubasic-2d.d88"});
    ASSERT_EQ(json.status, 0);
    std::string lines(json.out.begin(), json.out.end());
    nlohmann::json fm = nlohmann::json::parse(lines.substr(0, lines.find('\n')));
    nlohmann::json x1 = nlohmann::json::parse(lines.substr(lines.find('\n') + 1));
    // The first two files of the demo disk show both sides of the address fields: the BASIC
    // program has null for load, the machine code its numbers, as plain integers and not as
    // hexadecimal text.
    const nlohmann::json& demo = fm["disks"][0]["files"][0];
    const nlohmann::json& code = fm["disks"][0]["files"][1];
    EXPECT_EQ(fm["disks"][0]["fs"], "f-basic");
    EXPECT_TRUE(fm["disks"][0]["variant"].is_null());
    EXPECT_EQ(demo["kind"], "basic");
    EXPECT_EQ(demo["attributes"], nlohmann::json::array({"ascii"}));
    EXPECT_TRUE(demo["load"].is_null());
    EXPECT_EQ(code["name"], "DM2019-0");
    EXPECT_EQ(code["kind"], "binary");
    EXPECT_EQ(code["size"], 32932);
    EXPECT_EQ(code["load"], 0x1800);
    EXPECT_EQ(code["exec"], 0x1800);
    EXPECT_EQ(x1["disks"][0]["fs"], "hu-basic");
    EXPECT_EQ(x1["disks"][0]["files"][1]["date"], "2022-02-02 21:42:00");
    EXPECT_EQ(x1["disks"][0]["files"][1]["kind"], "ascii");
}

// list --json --sectors: each whole file's sectors, read in their order,
// hold its bytes as get writes them, on every real disk with files.
TEST_F(D88fsTest, SectorsOfEachFileHoldItsBytes) {
    SKIP_WITHOUT_REAL_IMAGES();
    // Counts the files really compared. Since images without a listing and files that are not
    // whole are passed over, the loop could otherwise succeed without having checked anything.
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kRealImages)) {
        std::string path = entry.path().string();
        ProgramRun listed = run({"list", "--json", "--sectors", path});
        // The folder may hold files that list does not accept, and these are passed over without
        // failing the test.
        if (listed.status != 0 || listed.out.empty()) continue;
        nlohmann::json json = nlohmann::json::parse(std::string(listed.out.begin(), listed.out.end()));
        d88::DiskImage image;
        ASSERT_TRUE(image.open(path.c_str()));
        for (const nlohmann::json& disk : json["disks"]) {
            ASSERT_TRUE(image.selectDisk(disk["disk"].get<int>()));
            d88::D88Disk read(image);
            std::filesystem::remove_all(work.file("out"));
            // Reads one disk at a time, the one the JSON entry speaks of. The path in the JSON
            // must be where this call writes, since the file is opened under out with that very
            // path.
            ProgramRun got = run({"get", "--disk", std::to_string(disk["disk"].get<int>()), "-C", "out", path});
            for (const nlohmann::json& file : disk["files"]) {
                SCOPED_TRACE(entry.path().filename().string() + ": " + file["path"].get<std::string>());
                if (file["kind"] == "directory") {
                    EXPECT_TRUE(file["sectors"].empty());
                    continue;
                }
                // Files that are deleted, damaged or broken are left out, as nothing is promised
                // about their bytes.
                if (file["state"] != "whole") continue;
                Bytes held;
                for (const nlohmann::json& s : file["sectors"]) {
                    // Each sector is given as four numbers: the track's place in the image's
                    // table, then C, H and R. N is not among them, so it starts as 0 and is looked
                    // up next.
                    d88::SectorId id{s[1].get<int>(), s[2].get<int>(), s[3].get<int>(), 0};
                    // The ID's N is the record's own.
                    d88::DiskRecord records[256];
                    // Searches the records of that track for the first with the same C, H and R
                    // and takes its N, which readSector needs as part of the full ID.
                    int count = read.listRecords(s[0].get<int>(), 0, records, 256);
                    for (int i = 0; i < count; ++i)
                        if (records[i].id.c == id.c && records[i].id.h == id.h && records[i].id.r == id.r) {
                            id.n = records[i].id.n;
                            break;
                        }
                    Bytes data(8192);
                    // Cuts the buffer to the number of bytes read, so that sectors of different
                    // sizes join without gaps.
                    data.resize(static_cast<std::size_t>(read.readSector(s[0].get<int>(), id, data.data(), 8192)));
                    held.insert(held.end(), data.begin(), data.end());
                }
                std::string name = file["path"].get<std::string>();
                Bytes bytes = readFile(work.file("out/" + name));
                // Sectors are whole while a file may end within its last one, so the sectors can
                // hold more than the file. Only the beginning is compared, and the length is
                // asserted first because std::equal reads as many bytes from held as the file has.
                ASSERT_GE(held.size(), bytes.size());
                EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), held.begin())) << "its sectors do not start with its bytes";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 20);
}

}  // namespace
