// d88conv --to d88: each disk as a file of its own, byte for byte its span
// of the image; which disks, which names, and the same safe replacement as
// d88x's. Images are built here; the program runs in a scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "image_builder.h"
#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

Disk diskNamed(const std::string& name, int tracks) {
    Disk disk;
    disk.name = name;
    for (int t = 0; t < tracks; ++t) disk.tracks[t] = fullTrack(t / 2, t % 2, 1, 4, 1);
    return disk;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + length));
}

class D88convTest : public ::testing::Test {
protected:
    ProgramRun run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {D88CONV_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(D88CONV_PATH, argv, work.path());
    }
    // The run's texts and status, and exactly these files in the directory.
    void expect(const ProgramRun& got, int status, const std::string& out, const std::string& err,
                const std::map<std::string, Bytes>& files) {
        EXPECT_EQ(got.status, status);
        EXPECT_TRUE(sameBytes(toBytes(out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(err), got.err)) << "standard error";
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files) names.push_back(name);
        EXPECT_EQ(listDirectory(work.path()), names);
        for (const auto& [name, bytes] : files) EXPECT_TRUE(sameBytes(bytes, readFile(work.file(name)))) << name;
    }
    std::string put(const std::string& name, const Bytes& bytes) {
        EXPECT_TRUE(writeImageFile(work.file(name), bytes));
        return name;
    }
    TempDir work;
};

}  // namespace

TEST_F(D88convTest, EachDiskIsItsSpanOfTheImage) {
    Bytes a = diskNamed("A", 4).build(), b = diskNamed("B", 2).build();
    Bytes both = buildImage({diskNamed("A", 4), diskNamed("B", 2)});
    Bytes cut = slice(both, 0, a.size() + 1000);
    const std::string usage = std::string("Usage: ") + D88CONV_PATH + " --to d88|raw|hfe [--repair] [--disk N]... [--double-step] [--rpm 300|360] [-o FILE] IMAGE\n";
    struct Case {
        const char* what;
        std::string image;  // its name in the directory
        Bytes bytes;
        std::vector<std::string> args;  // IMAGE stands for the image
        int status;
        std::string out, err;
        std::map<std::string, Bytes> written;
    } cases[] = {
        {"every disk, numbered", "set.d88", both, {"--to", "d88", "IMAGE"}, 0, "disk 0 -> set-0.d88\ndisk 1 -> set-1.d88\n", "",
         {{"set-0.d88", a}, {"set-1.d88", b}}},
        {"the image's own extension", "set.D77", both, {"--to", "d88", "IMAGE"}, 0, "disk 0 -> set-0.D77\ndisk 1 -> set-1.D77\n",
         "", {{"set-0.D77", a}, {"set-1.D77", b}}},
        {"another extension becomes .d88", "set.img", both, {"--to", "d88", "--disk", "1", "IMAGE"}, 0, "disk 1 -> set-1.d88\n",
         "", {{"set-1.d88", b}}},
        {"a one-disk image is numbered too", "one.1dd", a, {"--to", "d88", "IMAGE"}, 0, "disk 0 -> one-0.1dd\n", "",
         {{"one-0.1dd", a}}},
        {"disks named, in that order", "set.d88", both, {"--to", "d88", "--disk", "1", "--disk", "0", "IMAGE"}, 0,
         "disk 1 -> set-1.d88\ndisk 0 -> set-0.d88\n", "", {{"set-0.d88", a}, {"set-1.d88", b}}},
        {"-o names the one file", "set.d88", both, {"--to", "d88", "--disk", "1", "-o", "second.d88", "IMAGE"}, 0,
         "disk 1 -> second.d88\n", "", {{"second.d88", b}}},
        {"a disk cut off by the end of the file", "cut.d88", cut, {"--to", "d88", "IMAGE"}, 0,
         "disk 0 -> cut-0.d88\ndisk 1 -> cut-1.d88\n",
         "d88conv: disk 1: cut off by the end of the file: 1000 of " + std::to_string(b.size()) + " bytes written\n",
         {{"cut-0.d88", a}, {"cut-1.d88", slice(b, 0, 1000)}}},
        {"no such disk: nothing written", "set.d88", both, {"--to", "d88", "--disk", "0", "--disk", "2", "IMAGE"}, 1, "",
         "d88conv: set.d88: no disk 2 (the image has 2 disks)\n", {}},
        {"-o with several disks", "set.d88", both, {"--to", "d88", "-o", "x.d88", "IMAGE"}, 1, "",
         "d88conv: -o names one file, but 2 disks are to be written\n", {}},
        {"not a D88 image", "pack.zip", toBytes(std::string("PK\x03\x04", 4) + std::string(100, 'x')), {"--to", "d88", "IMAGE"},
         1, "", "d88conv: pack.zip: not a D88 image: a zip archive\n", {}},
        {"no format", "set.d88", both, {"IMAGE"}, 1, "", usage, {}},
        {"a format there is none of", "set.d88", both, {"--to", "dsk", "IMAGE"}, 1, "", "d88conv: --to takes d88, raw or hfe\n" + usage, {}},
        {"a disk number that is none", "set.d88", both, {"--to", "d88", "--disk", "x", "IMAGE"}, 1, "",
         "d88conv: --disk takes a disk's number, 0 to 63\n" + usage, {}},
        {"an unknown option", "set.d88", both, {"--to", "d88", "--bogus", "IMAGE"}, 1, "",
         "d88conv: unknown option '--bogus'\n" + usage, {}},
        {"the version", "set.d88", both, {"--version"}, 0, std::string("d88conv ") + D88X_VERSION + "\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
        put(c.image, c.bytes);
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "IMAGE") a = c.image;
        std::map<std::string, Bytes> files = c.written;
        files[c.image] = c.bytes;
        expect(run(args), c.status, c.out, c.err, files);
    }
}

// What is in the way of an output name: d88x's rules and words.
TEST_F(D88convTest, OnlyFilesAndLinksAreReplacedAndNeverTheImage) {
    Bytes a = diskNamed("A", 2).build();
    Bytes both = buildImage({diskNamed("A", 2), diskNamed("B", 2)});
    put("set.d88", both);
    put("set-0.d88", toBytes("earlier"));
    ASSERT_EQ(mkdir(work.file("set-1.d88").c_str(), 0700), 0);
    ProgramRun got = run({"--to", "d88", "set.d88"});
    expect(got, 1, "disk 0 -> set-0.d88\n", "d88conv: cannot create set-1.d88: Is a directory\n",
           {{"set.d88", both}, {"set-0.d88", a}, {"set-1.d88", {}}});
    rmdir(work.file("set-1.d88").c_str());
    // A hard link to the image under the output's name.
    unlink(work.file("set-0.d88").c_str());
    ASSERT_EQ(link(work.file("set.d88").c_str(), work.file("set-0.d88").c_str()), 0);
    got = run({"--to", "d88", "--disk", "0", "set.d88"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(std::string(got.err.begin(), got.err.end()), "d88conv: cannot create set-0.d88: it is the image being read\n");
    EXPECT_TRUE(sameBytes(both, readFile(work.file("set.d88"))));
}

// -o may name a file in another folder: its temporary file is made there.
TEST_F(D88convTest, OutputIntoAnotherFolder) {
    Bytes a = diskNamed("A", 2).build();
    Bytes both = buildImage({diskNamed("A", 2), diskNamed("B", 2)});
    put("set.d88", both);
    ASSERT_EQ(mkdir(work.file("sub").c_str(), 0700), 0);
    ProgramRun got = run({"--to", "d88", "--disk", "0", "-o", "sub/first.d88", "set.d88"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(std::string(got.out.begin(), got.out.end()), "disk 0 -> sub/first.d88\n");
    EXPECT_EQ(listDirectory(work.file("sub")), std::vector<std::string>{"first.d88"});
    EXPECT_TRUE(sameBytes(a, readFile(work.file("sub/first.d88"))));
}

namespace {

// A disk of tracks formatted R 1 to sectors of N, each record's data the
// builder's pattern for its ID; a raw image is those data in C, H, R order.
Disk regularDisk(int tracks, int heads, int sectors, int n, std::uint8_t media = 0x00) {
    Disk disk;
    disk.mediaType = media;
    for (int t = 0; t < tracks; ++t) disk.tracks[t] = fullTrack(t / heads, t % heads, 1, sectors, n);
    return disk;
}

Bytes rawOf(int tracks, int heads, int sectors, int n) {
    Bytes out;
    for (int t = 0; t < tracks; ++t)
        for (int r = 1; r <= sectors; ++r) {
            Bytes data = sectorData(t / heads, t % heads, r, n);
            out.insert(out.end(), data.begin(), data.end());
        }
    return out;
}

}  // namespace

TEST_F(D88convTest, RawImagesOfRegularDisksAndTheFirstTrackThatIsNot) {
    Disk interleaved = regularDisk(4, 2, 8, 2);
    std::swap(interleaved.tracks[1][0], interleaved.tracks[1][5]);
    Disk trailing = regularDisk(4, 2, 16, 1);
    trailing.tracks[4] = {Record{}};
    trailing.tracks[4][0].sectorCount = 0;
    Disk missing = regularDisk(6, 2, 16, 1);
    missing.tracks[3].erase(missing.tracks[3].begin() + 8);  // R 09
    Disk otherN = regularDisk(4, 2, 16, 1);
    otherN.tracks[2] = fullTrack(1, 0, 1, 16, 2);
    Disk twice = regularDisk(4, 2, 16, 1);
    twice.tracks[1][5].r = 5;
    Disk badLength = regularDisk(4, 2, 16, 1);
    badLength.tracks[2][2].data.resize(200);
    Disk gap = regularDisk(4, 2, 16, 1);
    gap.tracks.erase(2);
    Disk damaged = regularDisk(4, 2, 16, 1);
    damaged.tracks[2][1].status = 0xB0;
    damaged.tracks[3][4].deleted = 0x10;
    Bytes damagedRaw = rawOf(4, 2, 16, 1);
    Disk evenEntries;  // a one-head disk at every other entry, as some writers leave them
    evenEntries.mediaType = 0x30;
    for (int c = 0; c < 3; ++c) evenEntries.tracks[2 * c] = fullTrack(c, 0, 1, 16, 1);
    struct Case {
        const char* what;
        Disk disk;
        int status;
        std::string out, err;
        Bytes raw;  // empty: no file
    } cases[] = {
        {"2D, 40 x 2 x 16 x 256", regularDisk(80, 2, 16, 1), 0, "disk 0 -> disk.img\n", "", rawOf(80, 2, 16, 1)},
        {"2HD, 77 x 2 x 8 x 1024", regularDisk(154, 2, 8, 3, 0x20), 0, "disk 0 -> disk.img\n", "", rawOf(154, 2, 8, 3)},
        {"one-sided 1D", regularDisk(6, 1, 16, 1, 0x30), 0, "disk 0 -> disk.img\n", "", rawOf(6, 1, 16, 1)},
        {"one-sided 1D at every other entry", evenEntries, 0, "disk 0 -> disk.img\n", "", rawOf(3, 1, 16, 1)},
        {"records interleaved: written in R order", interleaved, 0, "disk 0 -> disk.img\n", "", rawOf(4, 2, 8, 2)},
        {"unformatted tracks after the last", trailing, 0, "disk 0 -> disk.img\n", "", rawOf(4, 2, 16, 1)},
        {"a sector missing", missing, 1, "",
         "d88conv: disk 0: track 3 (C 01 H 01): R 01-08,0a-10: not the sectors of track 0\n", {}},
        {"another size code", otherN, 1, "", "d88conv: disk 0: track 2 (C 01 H 00): N 02: not the N of track 0\n", {}},
        {"an ID twice", twice, 1, "", "d88conv: disk 0: track 1 (C 00 H 01): R 05 twice\n", {}},
        {"a length not 128 << N", badLength, 1, "",
         "d88conv: disk 0: track 2 (C 01 H 00): R 03: length 0x00c8 is not 128 << N\n", {}},
        {"a track absent among formatted ones", gap, 1, "",
         "d88conv: disk 0: track 3 (C 01 H 01): formatted after the unformatted or absent track 2\n", {}},
        {"damaged records: written as recorded, and named", damaged, 0, "disk 0 -> disk.img\n",
         "d88conv: disk 0: C 01 H 00 R 02: data CRC error, written as recorded\n"
         "d88conv: disk 0: C 01 H 01 R 05: deleted data, written as recorded\n",
         damagedRaw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
        Bytes image = c.disk.build();
        put("disk.d88", image);
        std::map<std::string, Bytes> files = {{"disk.d88", image}};
        if (!c.raw.empty()) files["disk.img"] = c.raw;
        expect(run({"--to", "raw", "disk.d88"}), c.status, c.out, c.err, files);
    }
    // Several disks are numbered.
    for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
    Bytes pair = buildImage({regularDisk(2, 2, 16, 1), regularDisk(2, 2, 8, 2)});
    put("pair.d88", pair);
    expect(run({"--to", "raw", "pair.d88"}), 0, "disk 0 -> pair-0.img\ndisk 1 -> pair-1.img\n", "",
           {{"pair.d88", pair}, {"pair-0.img", rawOf(2, 2, 16, 1)}, {"pair-1.img", rawOf(2, 2, 8, 2)}});
}

TEST_F(D88convTest, HelpSaysWhatItDoes) {
    ProgramRun help = run({"--help"}), shortHelp = run({"-h"});
    EXPECT_EQ(help.status, 0);
    std::string text(help.out.begin(), help.out.end());
    EXPECT_EQ(text.rfind(std::string("Usage: ") + D88CONV_PATH + " --to d88|raw|hfe", 0), 0u) << text;
    EXPECT_NE(text.find("  --disk N "), std::string::npos) << text;
    EXPECT_TRUE(sameBytes(help.out, shortHelp.out));
    EXPECT_TRUE(help.err.empty());
}
