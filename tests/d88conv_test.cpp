// d88conv --to d88: each disk as a file of its own, byte for byte its span
// of the image; which disks, which names, and the same safe replacement as
// d88x's. Images are built here; the program runs in a scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disk_a_image.h"
#include "image_builder.h"
#include "conv_lines.h"
#include "run_program.h"
#include "test_support.h"

using namespace d88test;

namespace {

// Two heads are assumed: track t is cylinder t / 2, side t % 2, with R 1 to 4 of 256 bytes. With a
// header of 688 bytes and 16 + 256 for a record, 4 tracks make 688 + 16 x 272 = 5040 bytes and 2
// tracks 2864, so disks A and B differ in size as well as in name.
Disk diskNamed(const std::string& name, int tracks) {
    Disk disk;
    disk.name = name;
    for (int t = 0; t < tracks; ++t) disk.tracks[t] = fullTrack(t / 2, t % 2, 1, 4, 1);
    return disk;
}

// There is no bounds check: from + length must not pass the end of bytes, or the second iterator
// is invalid.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + length));
}

// Runs d88conv inside a scratch directory and holds its texts, its status and the files it leaves.
// Since gtest builds the fixture anew for each test, no test sees another's files, but the cases
// of one table share the directory and have to clear it between them.
class D88convTest : public ::testing::Test {
protected:
    ProgramRun run(const std::vector<std::string>& args) {
        // The program's own path goes first as argv[0]. The usage text begins with it, which is
        // why the expected usage strings are built from D88CONV_PATH.
        std::vector<std::string> argv = {D88CONV_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramRun got = runProgram(D88CONV_PATH, argv, work.path());
        // Checks the size that ends each file's line against the file on disk and takes it off, so
        // expected output names files alone. This is done for standard output only; lines that go
        // to standard error keep their sizes. It has to happen while the written files are still
        // there.
        got.out = sizesChecked(got.out, work.path());
        return got;
    }
    // The run's texts and status, and exactly these files in the directory.
    void expect(const ProgramRun& got, int status, const std::string& out, const std::string& err,
                const std::map<std::string, Bytes>& files) {
        // Expectations rather than assertions, so that one failing run shows its status, both
        // texts and its files together.
        EXPECT_EQ(got.status, status);
        EXPECT_TRUE(sameBytes(toBytes(out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(toBytes(err), got.err)) << "standard error";
        // The map yields its names in sorted order, and they are compared with the directory
        // listing as a whole. An unexpected file therefore fails the test as a missing one does,
        // and so does a temporary file left behind, since the listing includes names that begin
        // with a dot.
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files) names.push_back(name);
        EXPECT_EQ(listDirectory(work.path()), names);
        for (const auto& [name, bytes] : files) EXPECT_TRUE(sameBytes(bytes, readFile(work.file(name)))) << name;
    }
    // Returns the name it was given, so that a call can stand where a program argument is built.
    // The name is relative to the scratch directory, where the program runs.
    std::string put(const std::string& name, const Bytes& bytes) {
        EXPECT_TRUE(writeImageFile(work.file(name), bytes));
        return name;
    }
    TempDir work;
};

}  // namespace

// Each file's line names its size, and comes out as the file is in place:
// a run ended while the second disk is written has said the first.
TEST_F(D88convTest, EachLineSaysItsFilesSizeAsTheFileIsInPlace) {
    // The disks built alone are what the files must hold: an image of several disks is their bytes
    // one after the other, so a disk's file has the size of that disk's own build.
    Bytes a = diskNamed("A", 4).build(), b = diskNamed("B", 2).build();
    ASSERT_TRUE(writeImageFile(work.file("set.d88"), buildImage({diskNamed("A", 4), diskNamed("B", 2)})));
    // Called directly and not through run(), which would take the sizes off the lines, and they
    // are what this test is about.
    ProgramRun whole = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "d88", "set.d88"}, work.path());
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(sameBytes(toBytes("disk 0 -> set-0.d88 (" + std::to_string(a.size()) + " bytes)\ndisk 1 -> set-1.d88 (" +
                                  std::to_string(b.size()) + " bytes)\n"),
                          whole.out));
    // Both outputs are removed so that the set-0.d88 found at the end can only come from the
    // second, interrupted run.
    unlink(work.file("set-0.d88").c_str());
    unlink(work.file("set-1.d88").c_str());
    RunOptions options;
    std::string where = work.path();
    // Waits for the temporary file of the second disk, whose name begins with .d88x-set-1, and
    // then ends the program. By that time the first disk is finished and the second is not. The
    // process is looked up by its path and directory, and the pid passed in goes unused.
    options.whileRunning = [where](pid_t) {
        // At most 500 looks 10 ms apart, about 5 s. If the file is never seen no signal is sent,
        // and the status check below fails instead of the test hanging here.
        for (int tries = 0; tries < 500; ++tries) {
            std::vector<std::string> names = listDirectory(where);
            pid_t program = programIn(D88CONV_PATH, where);
            if (program > 0 && std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".d88x-set-1", 0) == 0; })) {
                kill(program, SIGTERM);
                return;
            }
            usleep(10000);
        }
    };
    // The second disk's file's first write, held up for 1 s.
    ProgramRun cut = runWithSlowWrite({D88CONV_PATH, "--to", "d88", work.file("set.d88")}, work.path(), ".d88x-set-1", 1000000, options);
    // A status of -1 stands for a run that could not be slowed down; the test is skipped then, as
    // without the delay the signal might come too late.
    if (cut.status == -1) GTEST_SKIP() << "no strace here";
    // A run ended by a signal is reported as 128 plus its number: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(cut.status, 128 + SIGTERM);
    // The first line has to be there although the program was killed, so it must have left the
    // program's buffer before work on the second disk began.
    EXPECT_TRUE(sameBytes(toBytes("disk 0 -> set-0.d88 (" + std::to_string(a.size()) + " bytes)\n"), cut.out));
    // Neither set-1.d88 nor its temporary file remains after the signal. The names are in byte
    // order, where '-' comes before '.', so set-0.d88 precedes set.d88.
    EXPECT_EQ(listDirectory(work.path()), (std::vector<std::string>{"set-0.d88", "set.d88"}));
}

// Paths show as d88info and d88fs show them: UTF-8 as it is in a UTF-8
// locale, but for its controls and bidirectional marks; escaped bytes in
// any other locale, or where a name is not UTF-8.
TEST_F(D88convTest, PathsShowAsEveryProgramShowsThem) {
    // Two characters of three UTF-8 bytes each, which makes six escapes where the locale cannot
    // show them.
    const std::string music = "\xe9\x9f\xb3\xe6\xa5\xbd";
    // In the shown column a doubled backslash is one printed backslash, so a byte comes out as
    // four visible characters such as \xe9. In the third row the a stays as it is and the three
    // bytes of the override mark are escaped.
    const struct {
        const char* label;
        std::string name, locale, shown;
    } rows[] = {
        {"UTF-8 in a UTF-8 locale", music, "C.UTF-8", music},
        {"UTF-8 in the C locale", music, "C", "\\xe9\\x9f\\xb3\\xe6\\xa5\\xbd"},
        {"a right-to-left override in a UTF-8 locale", "a\xe2\x80\xae", "C.UTF-8", "a\\xe2\\x80\\xae"},
        {"not UTF-8, in a UTF-8 locale", "c\xff", "C.UTF-8", "c\\xff"},
    };
    Bytes b = diskNamed("B", 2).build();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::string image = put(row.name + ".d88", buildImage({diskNamed("A", 4), diskNamed("B", 2)}));
        // The locale is set for the program's run alone; the file's name on disk is the same raw
        // bytes whichever locale is used.
        RunOptions options;
        options.locale = row.locale;
        ProgramRun wrote = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "d88", "--disk", "1", image}, work.path(), options);
        EXPECT_EQ(wrote.status, 0);
        EXPECT_TRUE(sameBytes(toBytes("disk 1 -> " + row.shown + "-1.d88 (" + std::to_string(b.size()) + " bytes)\n"), wrote.out));
        // Asks for a disk the image lacks, so that the name is also seen in an error message. The
        // first run shows the output's path on standard output, this one the image's path on
        // standard error, and both must be written alike.
        ProgramRun refused = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "d88", "--disk", "5", image}, work.path(), options);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(sameBytes(toBytes("d88conv: " + row.shown + ".d88: no disk 5 (the image has 2 disks)\n"), refused.err));
        // The first two rows use the same name under different locales, so image and output are
        // removed before the next row begins.
        unlink(work.file(row.name + "-1.d88").c_str());
        unlink(work.file(image).c_str());
    }
}

// -o that names a stream writes into it as it is: "-", a FIFO (directly or
// through a link), /dev/stdout, a character device; the file's line goes to
// standard error, and nothing there is replaced.
TEST_F(D88convTest, OutputToStreamsIsWrittenIntoNotReplaced) {
    Bytes b = diskNamed("B", 2).build();
    ASSERT_TRUE(writeImageFile(work.file("set.d88"), buildImage({diskNamed("A", 4), diskNamed("B", 2)})));
    // Output into a stream puts the file's line on standard error, where run() does not touch it,
    // so the size is part of the expected text throughout this test.
    const std::string line = " (" + std::to_string(b.size()) + " bytes)\n";
    // Standard output carries the disk's bytes here and not lines of text, so the program is
    // started directly and its output compared as it came.
    ProgramRun dash = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "d88", "--disk", "1", "-o", "-", "set.d88"}, work.path());
    EXPECT_EQ(dash.status, 0);
    EXPECT_TRUE(sameBytes(b, dash.out)) << "standard output";
    EXPECT_TRUE(sameBytes(toBytes("disk 1 -> standard output" + line), dash.err));

    ProgramRun device = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "d88", "--disk", "1", "-o", "/dev/stdout", "set.d88"},
                                   work.path());
    EXPECT_EQ(device.status, 0);
    EXPECT_TRUE(sameBytes(b, device.out)) << "through /dev/stdout into the file standard output is";
    EXPECT_TRUE(sameBytes(toBytes("disk 1 -> /dev/stdout" + line), device.err));
    // lstat looks at the link itself and not at what it leads to. Had the output been renamed over
    // /dev/stdout, a regular file would stand there and S_ISLNK would be false.
    struct stat link {};
    EXPECT_TRUE(lstat("/dev/stdout", &link) == 0 && S_ISLNK(link.st_mode)) << "/dev/stdout is still a link";

    // The same for a character device, with another format. The check after it is that /dev/null
    // is still a device and has not become a regular file.
    ProgramRun null = runProgram(D88CONV_PATH, {D88CONV_PATH, "--to", "hfe", "--disk", "1", "-o", "/dev/null", "set.d88"}, work.path());
    EXPECT_EQ(null.status, 0);
    struct stat device_ {};
    EXPECT_TRUE(stat("/dev/null", &device_) == 0 && S_ISCHR(device_.st_mode));

    ASSERT_EQ(mkfifo(work.file("pipe").c_str(), 0600), 0);
    // The link's target is relative and so is resolved from the scratch directory that holds the
    // link.
    ASSERT_EQ(symlink("pipe", work.file("so").c_str()), 0);
    for (const char* name : {"pipe", "so"}) {
        SCOPED_TRACE(name);
        Bytes read;
        // Opening a FIFO for writing blocks until someone opens it for reading, so the reader has
        // to be running before the program starts. It reads the FIFO itself in both rounds, as the
        // link leads to the same one.
        std::thread reader([&] { read = readFile(work.file("pipe")); });
        ProgramRun got = run({"--to", "d88", "--disk", "1", "-o", name, "set.d88"});
        // The bytes may be looked at only after the join: the thread writes into read until the
        // program closes its end and the reader sees the end of the data.
        reader.join();
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(sameBytes(b, read)) << "what the FIFO carried";
        EXPECT_TRUE(sameBytes(toBytes(std::string("disk 1 -> ") + name + line), got.err));
        // The listing holds the three names made before the run and nothing else: writing into the
        // stream leaves no temporary file beside it.
        EXPECT_EQ(listDirectory(work.path()), (std::vector<std::string>{"pipe", "set.d88", "so"}));
    }
}

// The system's folders hold its devices and links: no output named by a
// program is made or replaced there (/dev/pts refuses new files anyway, so
// this is safe to try as root).
TEST_F(D88convTest, NothingIsMadeOrReplacedUnderDev) {
    ASSERT_TRUE(writeImageFile(work.file("set.d88"), compactDiskA().build()));
    // Both programs are held to the same rule. They run in /dev/pts with the image given by its
    // full path, so the output names they make up fall into that folder and not beside the image.
    for (const char* tool : {D88CONV_PATH, D88X_PATH}) {
        SCOPED_TRACE(tool);
        std::vector<std::string> argv = {tool, "--to", "d88", work.file("set.d88")};
        // One side is made a std::string so that the texts are compared and not the pointers. d88x
        // takes the image alone, without the --to that d88conv needs.
        if (tool == std::string(D88X_PATH)) argv = {tool, work.file("set.d88")};
        ProgramRun got = runProgram(tool, argv, "/dev/pts");
        std::string err(got.err.begin(), got.err.end());
        // Looks for the reason alone, wherever it stands, since the two programs put their own
        // words around it.
        EXPECT_NE(err.find("it lies under /dev or /proc, where nothing is replaced"), std::string::npos) << err;
    }
}

// A file made after the image changed may mix two of its versions: it is
// removed, not renamed into place, and said; what was in place before stays.
TEST_F(D88convTest, AFileMadeFromAChangedImageIsNotPutInPlace) {
    Bytes a = diskNamed("A", 4).build();
    ASSERT_TRUE(writeImageFile(work.file("set.d88"), buildImage({diskNamed("A", 4), diskNamed("B", 2)})));
    // Something is already in place under the second output's name. Its content must survive,
    // which shows that the half-made file was never renamed over it.
    ASSERT_TRUE(writeFile(work.file("set-1.d88"), toBytes("earlier")));
    RunOptions options;
    std::string where = work.path(), image = work.file("set.d88");
    // Waits, for about 5 s at most, until the second disk's temporary file appears, then adds a
    // byte to the image. The first disk is in place by then, so only the second is made from an
    // image that changed.
    options.whileRunning = [where, image](pid_t) {
        for (int tries = 0; tries < 500; ++tries) {
            std::vector<std::string> names = listDirectory(where);
            if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".d88x-set-1", 0) == 0; })) {
                std::FILE* grown = std::fopen(image.c_str(), "ab");
                // One zero byte is enough to change the file's size. Closing the file flushes it,
                // so the change has reached the image before this returns and while the program's
                // write is still held up.
                if (grown != nullptr) std::fputc(0, grown), std::fclose(grown);
                return;
            }
            usleep(10000);
        }
    };
    // The second disk's file's first write, held up for 1 s while the image grows.
    ProgramRun got = runWithSlowWrite({D88CONV_PATH, "--to", "d88", image}, work.path(), ".d88x-set-1", 1000000, options);
    if (got.status == -1) GTEST_SKIP() << "no strace here";
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(sameBytes(toBytes("disk 0 -> set-0.d88 (" + std::to_string(a.size()) + " bytes)\n"), got.out));
    // Two messages are expected, one for the disk that was not written and one for the image as a
    // whole. The image appears with its full path because that is how it was given on the command
    // line.
    EXPECT_TRUE(sameBytes(toBytes("d88conv: disk 1: not written: the image changed while it was read\nd88conv: " + image +
                                  ": changed while it was read\n"),
                          got.err));
    // set-1.d88 is the earlier file, as the next check shows, and no name beginning with .d88x
    // remains beside it.
    EXPECT_EQ(listDirectory(work.path()), (std::vector<std::string>{"set-0.d88", "set-1.d88", "set.d88"}));
    EXPECT_TRUE(sameBytes(toBytes("earlier"), readFile(work.file("set-1.d88"))));
}

// --repair says "no change" only where each disk asked for was written
// and none changed: a disk it could not write is no unchanged one.
TEST_F(D88convTest, NoChangeOnlyWhereEveryDiskWasWritten) {
    // Disk 0 is sound, so its repaired file equals the disk built alone.
    Bytes a = diskNamed("A", 4).build();
    ASSERT_TRUE(writeImageFile(work.file("set.d88"), buildImage({diskNamed("A", 4), diskNamed("B", 2)})));
    // A directory stands where the second output should go; it is not replaced, so that disk
    // cannot be written.
    ASSERT_EQ(mkdir(work.file("set-1.d88").c_str(), 0700), 0);
    ProgramRun got = run({"--to", "d88", "--repair", "set.d88"});
    EXPECT_EQ(got.status, 1);
    // No closing "no change" line is expected, although the one disk that was written did not
    // change.
    EXPECT_TRUE(sameBytes(toBytes("disk 0 -> set-0.d88\n"), got.out));
    EXPECT_TRUE(sameBytes(toBytes("d88conv: cannot create set-1.d88: Is a directory\n"), got.err));
    EXPECT_TRUE(sameBytes(a, readFile(work.file("set-0.d88"))));
}

// The reader finds 64 disks at most: those past them are said, and the
// run fails, in d88conv and d88fs alike; a few bytes past them are no disk.
TEST_F(D88convTest, DisksPastThe64thAreSaid) {
    Bytes one = Disk().build();
    // Makes count copies of a blank disk and adds trailing zero bytes. 687 of them are one short
    // of the 688 bytes of a header, so they cannot be taken for another disk.
    auto disks = [&one](std::size_t count, std::size_t trailing = 0) {
        Bytes image;
        for (std::size_t i = 0; i < count; ++i) image.insert(image.end(), one.begin(), one.end());
        image.insert(image.end(), trailing, 0);
        return image;
    };
    Bytes zeroSized = disks(64);
    Bytes last = one;
    // The size field lies at 0x1c of the header. With 0 in it the scan cannot step past this disk
    // and would meet the same header again without end, so the expected count is 1.
    putLe32(last, 0x1c, 0);  // a disk whose size field is 0: counted once
    zeroSized.insert(zeroSized.end(), last.begin(), last.end());
    // The numbers are what lies beyond 64: 70 - 64 = 6. For 2064 disks it would be 2000, but the
    // count stops at 1024 and the text says "or more".
    const struct {
        const char* label;
        Bytes image;
        std::string said;  // "" for nothing
    } rows[] = {
        {"64 disks", disks(64), ""},
        {"64 disks and bytes short of a header", disks(64, 687), ""},
        {"70 disks", disks(70), "6 disks past the 64th not read"},
        {"65 disks, the last of size 0", zeroSized, "1 disk past the 64th not read"},
        {"a run of 2000 more", disks(2064), "1024 or more disks past the 64th not read"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // remove_all and not unlink, because the d88fs get of an earlier row leaves a directory
        // named files.
        for (const std::string& name : listDirectory(work.path())) std::filesystem::remove_all(work.file(name));
        ASSERT_TRUE(writeImageFile(work.file("many.d88"), row.image));
        std::string err = row.said.empty() ? "" : "d88conv: many.d88: " + row.said + "\n";
        ProgramRun got = run({"--to", "d88", "many.d88"});
        // Disks left unread make the run fail even though the first 64 are written, as the count
        // of 65 names below confirms.
        EXPECT_EQ(got.status, row.said.empty() ? 0 : 1);
        EXPECT_TRUE(sameBytes(toBytes(err), got.err)) << "standard error";
        EXPECT_EQ(listDirectory(work.path()).size(), 65u) << "64 disks written, and the image";
        // Asked for one disk, nothing is said of the rest.
        EXPECT_EQ(run({"--to", "d88", "--disk", "3", "-o", "three.d88", "many.d88"}).status, 0);
        // d88fs must give the same words and status as d88conv under its own name. get writes what
        // it extracts below files, which keeps it apart from the 64 disks in the directory.
        for (const char* command : {"list", "get"}) {
            std::vector<std::string> argv = {D88FS_PATH, command, "many.d88"};
            if (std::string(command) == "get") argv = {D88FS_PATH, command, "-C", "files", "many.d88"};
            ProgramRun fs = runProgram(D88FS_PATH, argv, work.path());
            std::string fsErr = row.said.empty() ? "" : "d88fs: many.d88: " + row.said + "\n";
            EXPECT_TRUE(sameBytes(toBytes(fsErr), fs.err)) << command;
            EXPECT_EQ(fs.status, row.said.empty() ? 0 : 1) << command;
        }
    }
}

TEST_F(D88convTest, EachDiskIsItsSpanOfTheImage) {
    // Built alone, the disks give the expected files; built together, the image they are cut from.
    // An unchanged copy of each span is the whole promise of --to d88 without --repair.
    Bytes a = diskNamed("A", 4).build(), b = diskNamed("B", 2).build();
    Bytes both = buildImage({diskNamed("A", 4), diskNamed("B", 2)});
    // The whole of disk A and the first 1000 bytes of disk B, whose size field still names its
    // full length. The warning therefore says 1000 of 2864 bytes.
    Bytes cut = slice(both, 0, a.size() + 1000);
    Disk unknown = diskNamed("B", 2);
    // 0x04 is none of the media bytes the program knows. As the second disk it is still found, and
    // its file is written unchanged with a warning.
    unknown.mediaType = 0x04;
    Bytes withUnknown = buildImage({diskNamed("A", 4), unknown});
    // Printed after the message when the arguments themselves are wrong, but not when an image or
    // a disk number fails. It is compared in full, so a new option has to be added here and in the
    // other tests that repeat this text.
    const std::string usage = std::string("Usage: ") + D88CONV_PATH +
                              " --to d88|raw|hfe [--repair] [--disk N]... [--double-step[=copies]] [--rpm 300|360] "
                              "[--rate 250|300|500] [--interface N] [--geometry C,H,S,SIZE [--first-sector R]] [--max-output BYTES] [-o FILE] IMAGE...\n";
    // The files in written are the outputs alone; the loop adds the image, which must come through
    // each case unchanged.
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
        {"a later disk's media byte that names none", "set.d88", withUnknown, {"--to", "d88", "IMAGE"}, 0,
         "disk 0 -> set-0.d88\ndisk 1 -> set-1.d88\n",
         "d88conv: disk 1: its media byte 0x04 is none of 2D, 2DD, 2HD, 1D, 1DD: no reader takes the file alone (--repair names one)\n",
         {{"set-0.d88", a}, {"set-1.d88", unknown.build()}}},
        {"no such disk: nothing written", "set.d88", both, {"--to", "d88", "--disk", "0", "--disk", "2", "IMAGE"}, 1, "",
         "d88conv: set.d88: no disk 2 (the image has 2 disks)\n", {}},
        {"-o with several disks", "set.d88", both, {"--to", "d88", "-o", "x.d88", "IMAGE"}, 1, "",
         "d88conv: -o names one file, but 2 disks are to be written\n", {}},
        {"not a D88 image", "pack.zip", toBytes(std::string("PK\x03\x04", 4) + std::string(100, 'x')), {"--to", "d88", "IMAGE"},
         1, "", "d88conv: pack.zip: not a D88 image: a zip archive\n", {}},
        {"no format", "set.d88", both, {"IMAGE"}, 1, "", "d88conv: no --to given: it takes d88, raw or hfe\n" + usage, {}},
        {"no image", "set.d88", both, {"--to", "d88"}, 1, "", "d88conv: no image given\n" + usage, {}},
        {"a format there is none of", "set.d88", both, {"--to", "dsk", "IMAGE"}, 1, "", "d88conv: --to takes d88, raw or hfe\n" + usage, {}},
        {"a disk number that is none", "set.d88", both, {"--to", "d88", "--disk", "x", "IMAGE"}, 1, "",
         "d88conv: --disk takes a disk's number, 0 to 63\n" + usage, {}},
        {"an unknown option", "set.d88", both, {"--to", "d88", "--bogus", "IMAGE"}, 1, "",
         "d88conv: unknown option '--bogus'\n" + usage, {}},
        {"the version", "set.d88", both, {"--version"}, 0, std::string("d88conv ") + D88X_VERSION + "\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file list is checked exactly, so what an earlier case wrote would fail this one.
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
        put(c.image, c.bytes);
        std::vector<std::string> args = c.args;
        // The cases share the word IMAGE for the input, and the copy of the arguments gets the
        // case's real file name in its place.
        for (std::string& a : args)
            if (a == "IMAGE") a = c.image;
        std::map<std::string, Bytes> files = c.written;
        files[c.image] = c.bytes;
        expect(run(args), c.status, c.out, c.err, files);
    }
}

// A disk past 2 GiB into the file (the first disk's size field is the
// most it holds): its bytes and its records' positions are as any other's.
TEST_F(D88convTest, ADiskPastTwoGibibytesIsWrittenAsAnyOther) {
    Disk first;
    first.name = "FIRST";
    // 0x7FFFFFF0 is 2147483632, 16 bytes short of 2 GiB. The second disk starts there, so all but
    // its first 16 bytes, its track table and its records included, lie at offsets that a signed
    // 32-bit number cannot hold.
    first.forcedSize = 0x7FFFFFF0;
    Disk second = diskNamed("SECOND", 1);
    Bytes head = first.build(), bytes = second.build(), sectors;
    // The raw image expected of the second disk: its one track's four sectors in R order, 4 x 256
    // = 1024 bytes without any header.
    for (int r = 1; r <= 4; ++r) {
        Bytes data = sectorData(0, 0, r, 1);
        sectors.insert(sectors.end(), data.begin(), data.end());
    }
    // Written with plain file calls, since building the image in memory would take more than 2
    // GiB. The seek leaves a hole up to the second disk.
    std::FILE* file = std::fopen(work.file("big.d88").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Sparse: only the two disks' bytes are written.
    bool written = std::fwrite(head.data(), 1, head.size(), file) == head.size() && fseeko(file, 0x7FFFFFF0, SEEK_SET) == 0 &&
                   std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first in the condition so that the file is closed, and its buffer written out,
    // even where an earlier write failed.
    ASSERT_TRUE(std::fclose(file) == 0 && written);
    // Copying the span, rewriting by --repair and taking out the sectors are tried in turn, each
    // on the disk that lies far into the file. The repair must find nothing to change.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        Bytes file;
    } cases[] = {
        {"its span", {"--to", "d88"}, "disk 1 -> out\n", bytes},
        {"repaired", {"--to", "d88", "--repair"}, "disk 1 -> out\nno change\n", bytes},
        {"its sectors", {"--to", "raw"}, "disk 1 -> out\n", sectors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        // The same name out is used by all three cases, so each run also replaces the file of the
        // one before.
        for (const char* a : {"--disk", "1", "-o", "out", "big.d88"}) args.push_back(a);
        ProgramRun got = run(args);
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(sameBytes(toBytes(c.out), got.out)) << "standard output";
        EXPECT_TRUE(sameBytes(Bytes{}, got.err)) << "standard error";
        EXPECT_TRUE(sameBytes(c.file, readFile(work.file("out"))));
    }
}

// What is in the way of an output name: d88x's rules and words.
TEST_F(D88convTest, OnlyFilesAndLinksAreReplacedAndNeverTheImage) {
    Bytes a = diskNamed("A", 2).build();
    Bytes both = buildImage({diskNamed("A", 2), diskNamed("B", 2)});
    put("set.d88", both);
    // An ordinary file under the first output's name, which may be replaced, and below it a
    // directory under the second's, which may not.
    put("set-0.d88", toBytes("earlier"));
    ASSERT_EQ(mkdir(work.file("set-1.d88").c_str(), 0700), 0);
    ProgramRun got = run({"--to", "d88", "set.d88"});
    // The first disk is written although the second fails, and the status tells of the failure.
    // The directory is listed with empty bytes, as it has no content to read.
    expect(got, 1, "disk 0 -> set-0.d88\n", "d88conv: cannot create set-1.d88: Is a directory\n",
           {{"set.d88", both}, {"set-0.d88", a}, {"set-1.d88", {}}});
    rmdir(work.file("set-1.d88").c_str());
    // A hard link to the image under the output's name.
    unlink(work.file("set-0.d88").c_str());
    // A hard link is the same file under another name, so comparing paths would not show that the
    // output is the image. The program must find it out from the file itself.
    ASSERT_EQ(link(work.file("set.d88").c_str(), work.file("set-0.d88").c_str()), 0);
    got = run({"--to", "d88", "--disk", "0", "set.d88"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(std::string(got.err.begin(), got.err.end()), "d88conv: cannot create set-0.d88: it is the image being read\n");
    // Read back through its own name, the image still holds both disks.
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
    // The finished file is the only name in the folder: the temporary file made beside it has been
    // renamed and not left there.
    EXPECT_EQ(listDirectory(work.file("sub")), std::vector<std::string>{"first.d88"});
    EXPECT_TRUE(sameBytes(a, readFile(work.file("sub/first.d88"))));
}

namespace {

// A disk of tracks formatted R 1 to sectors of N, each record's data the
// builder's pattern for its ID; a raw image is those data in C, H, R order.
Disk regularDisk(int tracks, int heads, int sectors, int n, std::uint8_t media = 0x00) {
    // tracks counts table entries and not cylinders, so 80 tracks with 2 heads are 40 cylinders.
    // Track t is cylinder t / heads, side t % heads, which leaves the entries without gaps on a
    // one-headed disk too.
    Disk disk;
    disk.mediaType = media;
    for (int t = 0; t < tracks; ++t) disk.tracks[t] = fullTrack(t / heads, t % heads, 1, sectors, n);
    return disk;
}

// Walks tracks and sectors with the same division as regularDisk and takes the data from
// sectorData, so the expected bytes never pass through the program or a built image. For rawOf(80,
// 2, 16, 1) that is 80 x 16 x 256 = 327680 bytes.
Bytes rawOf(int tracks, int heads, int sectors, int n, int firstR = 1) {
    Bytes out;
    for (int t = 0; t < tracks; ++t)
        for (int r = firstR; r < firstR + sectors; ++r) {
            Bytes data = sectorData(t / heads, t % heads, r, n);
            out.insert(out.end(), data.begin(), data.end());
        }
    return out;
}

}  // namespace

TEST_F(D88convTest, RawImagesOfRegularDisksAndTheFirstTrackThatIsNot) {
    Disk interleaved = regularDisk(4, 2, 8, 2);
    // Exchanges R 1 and R 6 in the track's order of records; their IDs and data stay together. The
    // raw image must come out as if they had never moved.
    std::swap(interleaved.tracks[1][0], interleaved.tracks[1][5]);
    Disk trailing = regularDisk(4, 2, 16, 1);
    trailing.tracks[4] = {Record{}};
    // A lone record with a sector count of 0 marks an unformatted track. After the last formatted
    // one it adds nothing to the raw image.
    trailing.tracks[4][0].sectorCount = 0;
    Disk missing = regularDisk(6, 2, 16, 1);
    // Leaves R 1 to 8 and 10 to 16, which the message gives in hex as 01-08,0a-10.
    missing.tracks[3].erase(missing.tracks[3].begin() + 8);  // R 09
    Disk otherN = regularDisk(4, 2, 16, 1);
    otherN.tracks[2] = fullTrack(1, 0, 1, 16, 2);
    Disk twice = regularDisk(4, 2, 16, 1);
    // The sixth record had R 6; named R 5 it repeats its neighbour's ID and leaves R 6 missing as
    // well. The message expected is about the repetition, not the gap.
    twice.tracks[1][5].r = 5;
    Disk badLength = regularDisk(4, 2, 16, 1);
    // N 1 stands for 128 << 1 = 256 bytes, but the record now holds 200, which the message shows
    // as 0x00c8.
    badLength.tracks[2][2].data.resize(200);
    Disk gap = regularDisk(4, 2, 16, 1);
    // Entry 2 is C 01 H 00. Entry 3 still holds C 01 H 01, so the refusal names track 3 as
    // formatted after a place that is not.
    gap.tracks.erase(2);
    Disk damaged = regularDisk(4, 2, 16, 1);
    // A status of 0xB0 is told as a data CRC error and a deleted mark of 0x10 as deleted data.
    // Neither alters the record's bytes, so the raw image expected is that of the undamaged disk,
    // and the run succeeds with two notes.
    damaged.tracks[2][1].status = 0xB0;
    damaged.tracks[3][4].deleted = 0x10;
    Bytes damagedRaw = rawOf(4, 2, 16, 1);
    Disk evenEntries;  // a one-head disk at every other entry, as some writers leave them
    evenEntries.mediaType = 0x30;
    // Cylinders 0, 1 and 2 stand at entries 0, 2 and 4. They still have to come out as a
    // one-headed disk of 3 cylinders, without the absent odd entries being taken for missing
    // sides.
    for (int c = 0; c < 3; ++c) evenEntries.tracks[2 * c] = fullTrack(c, 0, 1, 16, 1);
    Disk evenEntriesPastEnd = evenEntries;  // an odd entry that is no track
    evenEntriesPastEnd.forcedTrackOffsets[3] = 0x7fffffff;
    Disk evenUnder2D = evenEntries;  // the same under a 2D media byte
    evenUnder2D.mediaType = 0x00;
    Disk fromZero, from15;  // sectors numbered from 0, and from 0x15 in another order
    for (int t = 0; t < 4; ++t) {
        fromZero.tracks[t] = fullTrack(t / 2, t % 2, 0, 16, 1);
        from15.tracks[t] = fullTrack(t / 2, t % 2, 0x15, 5, 2);
        // Moves R 0x18 to the front and R 0x15 to the fourth place, so the lowest R has to be
        // found among all the records and not read from the first.
        std::swap(from15.tracks[t][0], from15.tracks[t][3]);
    }
    Disk lastSide = regularDisk(4, 2, 16, 1);  // the last cylinder's side 1 gone
    lastSide.tracks.erase(3);
    Disk cutOff = regularDisk(4, 2, 16, 1);  // the disk ends the last track after the first of its 16 records
    cutOff.tracks[3].resize(1);
    // One record is stored, yet it claims 16 in its track. As this is the last track, the disk
    // ends where the second record would begin.
    cutOff.tracks[3][0].sectorCount = 16;
    Disk placedTwice = regularDisk(4, 2, 16, 1);  // track 3's records name C 01 H 00, as track 2's do
    // The entry is for side 1 but the IDs say side 0, so two tracks claim C 01 H 00. Writing
    // either would drop the other, and the disk is refused.
    placedTwice.tracks[3] = fullTrack(1, 0, 1, 16, 1);
    // Where raw is empty the disk is refused, and the directory must then hold the image alone.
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
        {"one-sided 1D at every other entry, an odd entry past the end", evenEntriesPastEnd, 0, "disk 0 -> disk.img\n", "",
         rawOf(3, 1, 16, 1)},
        {"one-sided at every other entry under a 2D media byte", evenUnder2D, 0, "disk 0 -> disk.img\n", "", rawOf(3, 1, 16, 1)},
        {"records interleaved: written in R order", interleaved, 0, "disk 0 -> disk.img\n", "", rawOf(4, 2, 8, 2)},
        {"sectors numbered from 0", fromZero, 0, "disk 0 -> disk.img\n", "", rawOf(4, 2, 16, 1, 0)},
        {"sectors numbered from 0x15, out of order", from15, 0, "disk 0 -> disk.img\n", "", rawOf(4, 2, 5, 2, 0x15)},
        {"unformatted tracks after the last", trailing, 0, "disk 0 -> disk.img\n", "", rawOf(4, 2, 16, 1)},
        {"a sector missing", missing, 1, "",
         "d88conv: disk 0: track 3 (C 01 H 01): R 01-08,0a-10: not the sectors of track 0\n", {}},
        {"another size code", otherN, 1, "", "d88conv: disk 0: track 2 (C 01 H 00): N 02: not the N of track 0\n", {}},
        {"an ID twice", twice, 1, "", "d88conv: disk 0: track 1 (C 00 H 01): R 05 twice; d88info: duplicate_id: 1 duplicate ID\n", {}},
        {"a length not 128 << N", badLength, 1, "",
         "d88conv: disk 0: track 2 (C 01 H 00): R 03: length 0x00c8 is not 128 << N; d88info: length_not_n: 1 length not N\n", {}},
        {"a track absent among formatted ones", gap, 1, "",
         "d88conv: disk 0: track 3 (C 01 H 01): formatted after C 01 H 00, which is absent or unformatted\n", {}},
        {"the last cylinder's other side absent", lastSide, 1, "",
         "d88conv: disk 0: track 2 (C 01 H 00): its other side, C 01 H 01, is absent or unformatted\n", {}},
        {"a track cut off: d88info's warning says why", cutOff, 1, "",
         "d88conv: disk 0: track 3 (C 01 H 01): R 01: not the sectors of track 0; d88info: track_cut_off: cut off by the end of "
         "the disk: 1 of 16 records\n",
         {}},
        {"two tracks of one place", placedTwice, 1, "", "d88conv: disk 0: track 3 (C 01 H 00): C 01 H 00 again, as at track 2\n",
         {}},
        {"damaged records: written as recorded, and named", damaged, 0, "disk 0 -> disk.img\n",
         "d88conv: disk 0: C 01 H 00 R 02: data CRC error, written as recorded\n"
         "d88conv: disk 0: C 01 H 01 R 05: deleted data, written as recorded\n",
         damagedRaw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reads disk.d88 and may write disk.img, so a file left from the last case
        // would hide a missing output or break the exact listing.
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
        Bytes image = c.disk.build();
        put("disk.d88", image);
        std::map<std::string, Bytes> files = {{"disk.d88", image}};
        if (!c.raw.empty()) files["disk.img"] = c.raw;
        expect(run({"--to", "raw", "disk.d88"}), c.status, c.out, c.err, files);
    }
    // Several disks are numbered.
    for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
    // Two disks of different geometry are each judged alone. Their names get numbers, whereas a
    // single disk in the cases above gives disk.img without one; --to d88 numbers a lone disk as
    // well.
    Bytes pair = buildImage({regularDisk(2, 2, 16, 1), regularDisk(2, 2, 8, 2)});
    put("pair.d88", pair);
    expect(run({"--to", "raw", "pair.d88"}), 0, "disk 0 -> pair-0.img\ndisk 1 -> pair-1.img\n", "",
           {{"pair.d88", pair}, {"pair-0.img", rawOf(2, 2, 16, 1)}, {"pair-1.img", rawOf(2, 2, 8, 2)}});
}

TEST_F(D88convTest, HelpSaysWhatItDoes) {
    ProgramRun help = run({"--help"}), shortHelp = run({"-h"});
    EXPECT_EQ(help.status, 0);
    std::string text(help.out.begin(), help.out.end());
    // rfind with position 0 can match at the start only, so this asks whether the text begins with
    // the usage line. A mention further down does not count.
    EXPECT_EQ(text.rfind(std::string("Usage: ") + D88CONV_PATH + " --to d88|raw|hfe", 0), 0u) << text;
    EXPECT_NE(text.find("  --disk N "), std::string::npos) << text;
    // Both spellings must give the same bytes, so what is checked in one text holds for the other.
    EXPECT_TRUE(sameBytes(help.out, shortHelp.out));
    EXPECT_TRUE(help.err.empty());
}

namespace {

std::string hex8(std::size_t value) {
    // "0x", eight digits and the final zero take 11 of the 16 characters. Eight digits are a
    // minimum, and the sizes here are far below 2^32.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08zx", value);
    return text;
}

// A disk's size field, as the change line says it.
std::string sizeLine(const Bytes& before, const Bytes& after) {
    // Uses the lengths of the two byte strings, so before must be a disk as long as its size field
    // says. For an image cut short the uncut disk is passed, because the field still holds the old
    // size.
    return "disk 0: size field " + hex8(before.size()) + " -> " + hex8(after.size()) + "\n";
}

// Takes its bytes by value, so the caller's copy keeps its field. 0x1C is where the header holds
// the disk's size.
Bytes withSize(Bytes bytes, std::size_t size) {
    putLe32(bytes, 0x1C, static_cast<std::uint32_t>(size));
    return bytes;
}

}  // namespace

// --repair: each quirk mended, every change said in d88info's words, the
// disk written as the builder lays out the clean disk; d88info finds none
// of the mended warnings in it, and a second repair changes nothing.
TEST_F(D88convTest, RepairMendsEachQuirkAndSaysSo) {
    // Four tracks of four 256-byte sectors, 5040 bytes in all. Most cases below spoil a copy of
    // this disk, and the repaired file must match these bytes again.
    Disk clean = regularDisk(4, 2, 4, 1);
    Bytes cleanBytes = clean.build();

    // Sectors of 8 x 1024 bytes under the default media byte of 0x00, 2D. The repair reads the
    // medium from track 0 and sets 0x20.
    Disk hd = regularDisk(2, 2, 8, 3);
    Disk hdFixed = hd;
    hdFixed.mediaType = 0x20;
    // 90 tracks with 2 heads give 45 cylinders. Sectors of 128 bytes, one to a track, keep the
    // density out of it, so the cylinder count alone decides for 2DD.
    Disk wide = regularDisk(90, 2, 1, 0);  // 45 cylinders
    Disk wideFixed = wide;
    wideFixed.mediaType = 0x10;

    Disk pastEnd = clean;
    // Entry 9 belongs to none of the disk's four tracks, so clearing it gives back the clean disk
    // byte for byte, with no size change. The entry made next, 0x100, lies below 0x2B0 and hence
    // within the header.
    pastEnd.forcedTrackOffsets[9] = 0x7fffffff;
    Disk inHeader = clean;
    inHeader.forcedTrackOffsets[9] = 0x100;

    // A track read over two turns: R 1-4 twice, then again R 2.
    Disk twice = clean;
    twice.tracks[1] = fullTrack(0, 1, 1, 4, 1);
    for (const Record& r : fullTrack(0, 1, 1, 4, 1)) twice.tracks[1].push_back(r);
    // The track now has 4 + 4 + 1 = 9 records with R 2 three times. Four lines about copies, one
    // for the sector count and one for the size field add up to the 6 changes expected.
    twice.tracks[1].push_back(fullTrack(0, 1, 2, 1, 1)[0]);

    // The last record's data cut by the end of the file, and a header cut.
    Bytes cutData(cleanBytes.begin(), cleanBytes.end() - 156);
    Disk cutDataFixed = clean;
    // 156 of the last record's 256 bytes are gone, so it is kept with length 100. Its N still says
    // 256, which d88info goes on reporting: the repair tells the truth about the data but cannot
    // bring it back.
    cutDataFixed.tracks[3].back().data.resize(100);
    Bytes cutHeader(cleanBytes.begin(), cleanBytes.end() - 256 - 10);
    // The cut takes the last 256 data bytes and 10 of the 16 header bytes. The 6 bytes left make
    // no record, so the track keeps three and the remainder is reported as dropped.
    Disk cutHeaderFixed = clean;
    cutHeaderFixed.tracks[3].pop_back();

    Disk shared = clean;
    // The records first built for track 3 are no longer reached by any entry: 4 x 272 = 1088
    // bytes, reported as dropped. Track 0's records written a second time take exactly that room,
    // so no size change is expected.
    shared.forcedTrackOffsets[3] = 0x2B0;  // track 3 is track 0's records again
    Disk sharedFixed = clean;
    sharedFixed.tracks[3] = clean.tracks[0];

    Disk everyOther;  // a 1D disk at every other entry
    // The media byte must be set before the copy below it is taken. The loop then puts the same
    // cylinders at entries 0, 2, 4 in one disk and at 0, 1, 2 in the other.
    everyOther.mediaType = 0x30;
    Disk everyOtherFixed = everyOther;
    for (int c = 0; c < 3; ++c) {
        everyOther.tracks[2 * c] = fullTrack(c, 0, 1, 4, 1);
        everyOtherFixed.tracks[c] = fullTrack(c, 0, 1, 4, 1);
    }
    // The same with an odd entry that is no track: it does not make the
    // table one of C, and cleared it leaves one of C x 2.
    Disk everyOtherPastEnd = everyOther;
    everyOtherPastEnd.forcedTrackOffsets[3] = 0x7fffffff;

    // Track 0's records after track 1's in the file.
    Disk swapped;
    swapped.tracks[0] = fullTrack(0, 1, 1, 4, 1);
    swapped.tracks[1] = fullTrack(0, 0, 1, 4, 1);
    Bytes swappedBytes = swapped.build();
    // The table starts at 0x20 with 4 bytes to an entry. Side 1 was built first, at 0x2B0, and
    // side 0 follows 1088 bytes later at 1776; exchanging the two entries makes the table right
    // while the records stay in the wrong order.
    putLe32(swappedBytes, 0x20, 0x2B0 + 4 * (16 + 256));
    putLe32(swappedBytes, 0x24, 0x2B0);
    Disk swappedFixed;
    swappedFixed.tracks[0] = fullTrack(0, 0, 1, 4, 1);
    swappedFixed.tracks[1] = fullTrack(0, 1, 1, 4, 1);

    Bytes padded = cleanBytes;
    padded.resize(padded.size() + 64, 0xE5);
    // The size field is raised to cover the 64 added bytes, which makes them part of the disk. The
    // 100 bytes added to trailing are left outside the field, so they count as bytes after the
    // last disk and no size line is expected.
    padded = withSize(padded, padded.size());
    Bytes trailing = cleanBytes;
    trailing.resize(trailing.size() + 100, 0x1A);

    // Several at once: a 2HD disk as 2D, an entry past the end, a track read twice, bytes after it.
    Disk several = hd;
    // 0x00100000 is 1 MiB, far past the end of this small disk. With 1 line for the medium, 8 for
    // copies, and 1 each for the sector count, this entry, the bytes after the disk and the size
    // field, the total is 13.
    several.forcedTrackOffsets[7] = 0x00100000;
    for (const Record& r : fullTrack(0, 1, 1, 8, 3)) several.tracks[1].push_back(r);
    Bytes severalBytes = several.build();
    severalBytes.resize(severalBytes.size() + 3, 0);
    Bytes severalFixed = hdFixed.build();

    Bytes twoDisks = buildImage({clean, pastEnd});

    // Read twice, a track of 4 x 1024 is more than a 2D track holds; once, not.
    Disk wideTwice = regularDisk(4, 2, 4, 3);
    Disk wideOnce = wideTwice;
    // The copies double track 1 from 4096 to 8192 bytes. The medium has to be judged by what
    // remains after they are dropped, so no change of the media byte is expected.
    for (const Record& r : fullTrack(0, 1, 1, 4, 3)) wideTwice.tracks[1].push_back(r);
    // A later disk whose byte names no medium and whose tracks tell none.
    Disk noMedium;
    // A disk without tracks offers nothing to tell its medium by, and the repair settles on 0x00,
    // 2D. It stands behind a clean disk because its media byte would keep it from being read
    // alone.
    noMedium.mediaType = 0x04;
    Bytes noMediumDisks = buildImage({clean, noMedium});
    // And one whose tracks no medium holds: three heads.
    Disk threeHeads;
    threeHeads.mediaType = 0x04;
    for (int h = 0; h < 3; ++h) threeHeads.tracks[h] = fullTrack(0, h, 1, 4, 1);
    Disk threeHeadsFixed = threeHeads;
    // Three heads fit none of the media, yet the byte must name one: 0x20 is expected. d88info
    // then still warns of the mismatch, which the check field of that case holds.
    threeHeadsFixed.mediaType = 0x20;

    // An empty check means that d88info finds nothing in the files written. Otherwise it lists
    // what may remain after the repair, and a line's leading file name decides which file it
    // belongs to.
    struct Case {
        const char* what;
        Bytes image;
        std::string out;
        std::map<std::string, Bytes> written;
        std::string check;  // d88info --check of the files written, each line led by its file's name
    } cases[] = {
        {"the media byte of the tracks' density", hd.build(),
         "disk 0: media 0x00 (2D) -> 0x20 (2HD): track 0 holds 8 records of 1024 bytes\ndisk 0 -> disk-0.d88\n1 change\n",
         {{"disk-0.d88", hdFixed.build()}}, ""},
        {"the media byte of the cylinders", wide.build(),
         "disk 0: media 0x00 (2D) -> 0x10 (2DD): 45 cylinders\ndisk 0 -> disk-0.d88\n1 change\n",
         {{"disk-0.d88", wideFixed.build()}}, ""},
        {"an entry past the end", pastEnd.build(),
         "disk 0: track 9's entry 0x7fffffff lies past the disk's end: cleared\ndisk 0 -> disk-0.d88\n1 change\n",
         {{"disk-0.d88", cleanBytes}}, ""},
        {"an entry inside the header", inHeader.build(),
         "disk 0: track 9's entry 0x00000100 points inside the disk header: cleared\ndisk 0 -> disk-0.d88\n1 change\n",
         {{"disk-0.d88", cleanBytes}}, ""},
        {"a track read over two turns", twice.build(),
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 01 kept once\n"
         "disk 0: track 1: 3 duplicate records of C 00 H 01 R 02 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 03 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 04 kept once\n"
         "disk 0: track 1: sector count 9 -> 4\n" +
             sizeLine(twice.build(), cleanBytes) + "disk 0 -> disk-0.d88\n6 changes\n",
         {{"disk-0.d88", cleanBytes}}, ""},
        {"a record's data cut off by the end of the file", cutData,
         "disk 0: track 3: C 01 H 01 R 04 N 01: data cut off by the end of the file: length 256 -> 100\n" +
             sizeLine(cleanBytes, cutDataFixed.build()) + "disk 0 -> disk-0.d88\n2 changes\n",
         {{"disk-0.d88", cutDataFixed.build()}}, "disk-0.d88: disk 0 track 3: length_not_n: 1 length not N\n"},
        {"a record's header cut off by the end of the file", cutHeader,
         "disk 0: track 3: sector count 4 -> 3\ndisk 0: 6 bytes that no track's records hold: dropped\n" +
             sizeLine(cleanBytes, cutHeaderFixed.build()) + "disk 0 -> disk-0.d88\n3 changes\n",
         {{"disk-0.d88", cutHeaderFixed.build()}}, ""},
        {"a track with another's records", shared.build(),
         "disk 0: track 3: same records as track 0: written as its own\n"
         "disk 0: 1088 bytes that no track's records hold: dropped\ndisk 0 -> disk-0.d88\n2 changes\n",
         {{"disk-0.d88", sharedFixed.build()}}, ""},
        {"a one-head disk at every other entry", everyOther.build(),
         "disk 0: track table: cylinder C at entry C, not C x 2, as one-head disks are read\ndisk 0 -> disk-0.d88\n1 change\n",
         {{"disk-0.d88", everyOtherFixed.build()}}, ""},
        {"a one-head disk at every other entry, an odd entry past the end", everyOtherPastEnd.build(),
         "disk 0: track table: cylinder C at entry C, not C x 2, as one-head disks are read\n"
         "disk 0: track 3's entry 0x7fffffff lies past the disk's end: cleared\ndisk 0 -> disk-0.d88\n2 changes\n",
         {{"disk-0.d88", everyOtherFixed.build()}}, ""},
        {"tracks out of order", swappedBytes,
         "disk 0: tracks written in track order: track 1's records lay before track 0's\ndisk 0 -> disk-0.d88\n1 change\n",
         {{"disk-0.d88", swappedFixed.build()}}, ""},
        {"bytes after the tracks", padded,
         "disk 0: 64 bytes that no track's records hold: dropped\n" + sizeLine(padded, cleanBytes) +
             "disk 0 -> disk-0.d88\n2 changes\n",
         {{"disk-0.d88", cleanBytes}}, ""},
        {"bytes after the last disk", trailing, "disk 0: 100 bytes after the last disk: dropped\ndisk 0 -> disk-0.d88\n1 change\n",
         {{"disk-0.d88", cleanBytes}}, ""},
        {"several at once", severalBytes,
         "disk 0: media 0x00 (2D) -> 0x20 (2HD): track 0 holds 8 records of 1024 bytes\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 01 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 02 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 03 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 04 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 05 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 06 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 07 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 08 kept once\n"
         "disk 0: track 1: sector count 16 -> 8\n"
         "disk 0: track 7's entry 0x00100000 lies past the disk's end: cleared\n"
         "disk 0: 3 bytes after the last disk: dropped\n" +
             sizeLine(several.build(), severalFixed) + "disk 0 -> disk-0.d88\n13 changes\n",
         {{"disk-0.d88", severalFixed}}, ""},
        {"copies that alone overfill the medium", wideTwice.build(),
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 01 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 02 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 03 kept once\n"
         "disk 0: track 1: 2 duplicate records of C 00 H 01 R 04 kept once\n"
         "disk 0: track 1: sector count 8 -> 4\n" +
             sizeLine(wideTwice.build(), wideOnce.build()) + "disk 0 -> disk-0.d88\n6 changes\n",
         {{"disk-0.d88", wideOnce.build()}}, ""},
        {"a byte that names no medium on a disk of no track", noMediumDisks,
         "disk 0 -> disk-0.d88\ndisk 1: media 0x04 (none) -> 0x00 (2D): the byte names none of 2D, 2DD, 2HD, 1D, 1DD\n"
         "disk 1 -> disk-1.d88\n1 change\n",
         {{"disk-0.d88", cleanBytes}, {"disk-1.d88", Disk{}.build()}}, ""},
        {"a byte that names no medium on a disk no medium holds", buildImage({clean, threeHeads}),
         "disk 0 -> disk-0.d88\ndisk 1: media 0x04 (none) -> 0x20 (2HD): the byte names none of 2D, 2DD, 2HD, 1D, 1DD\n"
         "disk 1 -> disk-1.d88\n1 change\n",
         {{"disk-0.d88", cleanBytes}, {"disk-1.d88", threeHeadsFixed.build()}},
         "disk-1.d88: disk 0: media_mismatch: media 2HD does not fit 3 heads (at most 2)\n"},
        {"each disk on its own", twoDisks,
         "disk 0 -> disk-0.d88\ndisk 1: track 9's entry 0x7fffffff lies past the disk's end: cleared\ndisk 1 -> disk-1.d88\n1 change\n",
         {{"disk-0.d88", cleanBytes}, {"disk-1.d88", cleanBytes}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
        put("disk.d88", c.image);
        std::map<std::string, Bytes> files = c.written;
        files["disk.d88"] = c.image;
        expect(run({"--to", "d88", "--repair", "disk.d88"}), 0, c.out, "", files);
        // Each file written goes through two more tests: d88info must report just what the case
        // allows, and a second repair must return the same bytes.
        for (const auto& [name, bytes] : c.written) {
            std::vector<std::string> argv = {D88INFO_PATH, "--check", name};
            ProgramRun info = runProgram(D88INFO_PATH, argv, work.path());
            // The lines of this file, each of which begins with its name.
            std::string want;
            std::istringstream lines(c.check);
            // Picks this file's lines from the expected text, as d88info is run for one file at a
            // time. A file with no line of its own has to pass without output.
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(name + ": ", 0) == 0) want += line + "\n";
            // d88info --check ends with 2 where it gives warnings and 0 where it gives none, so
            // the status follows from the expected text.
            EXPECT_EQ(info.status, want.empty() ? 0 : 2) << name;
            EXPECT_TRUE(sameBytes(toBytes(want), info.out)) << "d88info --check " << name;
            // Mended once, mended for good.
            unlink(work.file("again.d88").c_str());
            put("again.d88", readFile(work.file(name)));
            // The file is repaired again under a name of its own, leaving the first result in
            // place. "no change" and equal bytes together show that the repair has nothing left to
            // alternate between.
            ProgramRun again = run({"--to", "d88", "--repair", "--disk", "0", "-o", "again-0.d88", "again.d88"});
            EXPECT_TRUE(sameBytes(toBytes("disk 0 -> again-0.d88\nno change\n"), again.out)) << name << " again";
            EXPECT_TRUE(sameBytes(bytes, readFile(work.file("again-0.d88")))) << name << " again";
            // Both files of the second repair go, so the next file of the same case starts from
            // the same directory.
            unlink(work.file("again-0.d88").c_str());
            unlink(work.file("again.d88").c_str());
        }
    }
}

// A size field that gives no disk (0, or below the header) over sound
// tracks: refused with the way out, mended from the tracks by --repair;
// the disks the scan finds at its header again are said once, not written.
TEST_F(D88convTest, SizeFieldsThatGiveNoDisk) {
    Disk clean = regularDisk(4, 2, 4, 1);
    Bytes cleanBytes = clean.build();
    Disk zero = clean;
    zero.forcedSize = 0;
    Disk negative = clean;
    // Read as a signed number 0xFFFFF000 is -4096, which is how the refusal shows it, while the
    // repair's change line gives the field in hex.
    negative.forcedSize = 0xFFFFF000u;
    // With a size of 0 the next disk is looked for at the same header, until the reader's 64 disks
    // are used up: disk 0 and then 1 to 63. They are told in one line. The negative size ends the
    // scan, so that case has no such line.
    const std::string again = "d88conv: disks 1-63: disk 0 again (a size field led the scan back to its header): not written again\n";
    const std::string refused = "d88conv: disk 0: its size field (0) gives no disk: nothing written; d88conv --to d88 --repair sets it from the tracks\n";
    const std::string mended = "disk 0 -> disk-0.d88\n1 change\n";
    struct Case {
        const char* what;
        Bytes image;
        std::string refusedErr, mendedOut, mendedErr;
        std::map<std::string, Bytes> mendedFiles;
    } cases[] = {
        {"a size field of 0", zero.build(), refused + again, "disk 0: size field 0x00000000 -> " + hex8(cleanBytes.size()) + "\n" + mended,
         again, {{"disk-0.d88", cleanBytes}}},
        {"a negative size field", negative.build(),
         "d88conv: disk 0: its size field (-4096) gives no disk: nothing written; d88conv --to d88 --repair sets it from the tracks\n",
         "disk 0: size field 0xfffff000 -> " + hex8(cleanBytes.size()) + "\n" + mended, "", {{"disk-0.d88", cleanBytes}}},
        {"a later disk's size field of 0", buildImage({clean, zero}),
         "d88conv: disk 1: its size field (0) gives no disk: nothing written; d88conv --to d88 --repair sets it from the tracks\n"
         "d88conv: disks 2-63: disk 1 again (a size field led the scan back to its header): not written again\n",
         "disk 0 -> disk-0.d88\ndisk 1: size field 0x00000000 -> " + hex8(cleanBytes.size()) + "\ndisk 1 -> disk-1.d88\n1 change\n",
         "d88conv: disks 2-63: disk 1 again (a size field led the scan back to its header): not written again\n",
         {{"disk-0.d88", cleanBytes}, {"disk-1.d88", cleanBytes}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
        put("disk.d88", c.image);
        std::map<std::string, Bytes> files = {{"disk.d88", c.image}};
        // More than one mended file marks the case of two disks. Its first disk is sound, so even
        // the run without --repair writes it, and it belongs to the files expected after the
        // refusal.
        if (c.mendedFiles.size() > 1) files["disk-0.d88"] = cleanBytes;
        // Without --repair the status is 1 and nothing is made of the disk whose size is unusable.
        expect(run({"--to", "d88", "disk.d88"}), 1, c.mendedFiles.size() > 1 ? "disk 0 -> disk-0.d88\n" : "", c.refusedErr, files);
        files.insert(c.mendedFiles.begin(), c.mendedFiles.end());
        // The repair runs in the same directory and replaces what the first run wrote. It succeeds
        // even where the message about repeated disks is printed again.
        expect(run({"--to", "d88", "--repair", "disk.d88"}), 0, c.mendedOut, c.mendedErr, files);
    }
}

// What may be meant is never mended: records that copy protection and
// damage leave, each kept byte for byte, and the disk written as it was.
TEST_F(D88convTest, RepairKeepsWhatMayBeMeant) {
    // Applies one change to a fresh copy of the clean disk and returns the image, so the cases
    // differ from a sound disk in just the thing they name.
    auto with = [](const std::function<void(Disk&)>& change) {
        Disk disk = regularDisk(4, 2, 4, 1);
        change(disk);
        return disk.build();
    };
    // The record has the ID that track 1 already holds, C 00 H 01 R 02, but other data. The two
    // after it keep the data and differ in status or mark. None is a true copy, so dropping one
    // would lose something that was on the disk.
    Record otherData = fullTrack(0, 1, 2, 1, 1)[0];
    otherData.data = pattern(256, 99);
    Record badCopy = fullTrack(0, 1, 2, 1, 1)[0];
    badCopy.status = 0xB0;
    Record deletedCopy = fullTrack(0, 1, 2, 1, 1)[0];
    deletedCopy.deleted = 0x10;
    struct Case {
        const char* what;
        Bytes image;
    } cases[] = {
        {"a clean disk", with([](Disk&) {})},
        {"the same ID with other data", with([&](Disk& d) { d.tracks[1].push_back(otherData); })},
        {"the same ID and data with a CRC error", with([&](Disk& d) { d.tracks[1].push_back(badCopy); })},
        {"the same ID and data with a deleted mark", with([&](Disk& d) { d.tracks[1].push_back(deletedCopy); })},
        {"an N its length is not", with([](Disk& d) { d.tracks[2][1].n = 6; })},
        {"ID and data CRC errors, no data mark", with([](Disk& d) {
             // In the order of the label: an ID CRC error, a data CRC error and no data mark. The
             // last record keeps its stored bytes here, and they must still be in the file
             // written.
             d.tracks[0][0].status = 0xA0;
             d.tracks[0][1].status = 0xB0;
             d.tracks[0][2].status = 0xF0;
         })},
        {"a deleted-data mark", with([](Disk& d) { d.tracks[3][2].deleted = 0x10; })},
        {"records out of order", with([](Disk& d) { std::reverse(d.tracks[2].begin(), d.tracks[2].end()); })},
        {"an FM track", with([](Disk& d) {
             for (Record& r : d.tracks[0]) r.density = 0x40;
         })},
        {"another cylinder's ID", with([](Disk& d) { d.tracks[1][3].c = 9; })},
        {"an unformatted track among formatted ones", with([](Disk& d) {
             // Replaces a track in the middle by the single record that marks it unformatted; the
             // repair may neither remove the marker nor close up the tracks.
             d.tracks[2] = {Record{}};
             d.tracks[2][0].sectorCount = 0;
         })},
        {"a long track on a 2HD disk", regularDisk(2, 2, 26, 1, 0x20).build()},
        // Halved, entries 0, 4, 8 would be 0, 2, 4: read as C x 2 again.
        {"a one-head disk at every fourth entry", [] {
             Disk d;
             d.mediaType = 0x30;
             // Cylinders 0, 2 and 4 stand at entries 0, 4 and 8, that is at cylinder x 2. Moving
             // them to 0, 2 and 4 would leave a table that looks in need of the same change once
             // more.
             for (int c = 0; c < 3; ++c) d.tracks[4 * c] = fullTrack(2 * c, 0, 1, 4, 1);
             return d.build();
         }()},
        {"blank tracks marked with the size", with([](Disk& d) { d.forcedTrackOffsets[8] = static_cast<std::uint32_t>(d.build().size()); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
        put("disk.d88", c.image);
        // The file written is compared with the image itself and not with a disk built for the
        // purpose, so a single altered byte shows.
        expect(run({"--to", "d88", "--repair", "disk.d88"}), 0, "disk 0 -> disk-0.d88\nno change\n", "",
               {{"disk.d88", c.image}, {"disk-0.d88", c.image}});
    }
    const std::string usage = std::string("Usage: ") + D88CONV_PATH +
                              " --to d88|raw|hfe [--repair] [--disk N]... [--double-step[=copies]] [--rpm 300|360] "
                              "[--rate 250|300|500] [--interface N] [--geometry C,H,S,SIZE [--first-sector R]] [--max-output BYTES] [-o FILE] IMAGE...\n";
    unlink(work.file("disk-0.d88").c_str());
    // The directory still holds the image of the loop's last case, cases[13] of 14, which is what
    // the listing must show. The index has to move with the last case. The refusal comes from the
    // arguments, so nothing is written.
    expect(run({"--to", "hfe", "--repair", "disk.d88"}), 1, "", "d88conv: --repair is for --to d88\n" + usage,
           {{"disk.d88", cases[13].image}});
}

namespace {

// Several images in one run: each read in turn and named in its lines;
// one that cannot be read is said, the others are still written; -o
// names one file of one image.
TEST_F(D88convTest, SeveralImagesInOneRun) {
    // One image with a single disk and one with two, so that names without and with a number occur
    // in the same run.
    Bytes first = regularDisk(2, 2, 16, 1).build(), second = buildImage({regularDisk(2, 2, 8, 2), regularDisk(2, 2, 16, 1)});
    put("a.d88", first);
    put("b.d88", second);
    // The missing image stands in the middle: the one after it must still be converted, while the
    // status becomes 1. With several images each line begins with the image's name.
    expect(run({"--to", "raw", "a.d88", "missing.d88", "b.d88"}), 1,
           "a.d88: disk 0 -> a.img\nb.d88: disk 0 -> b-0.img\nb.d88: disk 1 -> b-1.img\n",
           "d88conv: missing.d88: No such file or directory\n",
           {{"a.d88", first}, {"b.d88", second}, {"a.img", rawOf(2, 2, 16, 1)}, {"b-0.img", rawOf(2, 2, 8, 2)},
            {"b-1.img", rawOf(2, 2, 16, 1)}});
    for (const char* name : {"a.img", "b-0.img", "b-1.img"}) unlink(work.file(name).c_str());
    // More images than are opened ahead: each said in its turn.
    std::vector<std::string> args = {"--to", "raw"};
    std::string out;
    std::map<std::string, Bytes> files = {{"a.d88", first}, {"b.d88", second}};
    // Eight images, c to j, with the missing one put after e. The lines must come in the order of
    // the arguments, however many of the images were opened before their turn.
    for (char c = 'c'; c <= 'j'; ++c) {
        std::string name(1, c);
        put(name + ".d88", first);
        // Both the image and its output are expected for each letter, besides a.d88 and b.d88,
        // which are in the directory but not among this run's arguments.
        files[name + ".d88"] = first;
        files[name + ".img"] = rawOf(2, 2, 16, 1);
        args.push_back(name + ".d88");
        out += name + ".d88: disk 0 -> " + name + ".img\n";
        if (c == 'e') args.push_back("missing.d88");
    }
    expect(run(args), 1, out, "d88conv: missing.d88: No such file or directory\n", files);
    // Leaves a.d88 and b.d88 alone, the two files that the runs below use and list.
    for (char c = 'c'; c <= 'j'; ++c) {
        unlink(work.file(std::string(1, c) + ".img").c_str());
        unlink(work.file(std::string(1, c) + ".d88").c_str());
    }
    const std::string usage = std::string("Usage: ") + D88CONV_PATH +
                              " --to d88|raw|hfe [--repair] [--disk N]... [--double-step[=copies]] [--rpm 300|360] "
                              "[--rate 250|300|500] [--interface N] [--geometry C,H,S,SIZE [--first-sector R]] [--max-output BYTES] [-o FILE] IMAGE...\n";
    // Unlike several disks of one image, several images are known from the arguments alone, so the
    // refusal comes with the usage text and before anything is written.
    expect(run({"--to", "raw", "-o", "x.img", "a.d88", "b.d88"}), 1, "",
           "d88conv: -o names one file, but 2 images are to be read\n" + usage, {{"a.d88", first}, {"b.d88", second}});
    // --repair counts its changes for each image.
    expect(run({"--to", "d88", "--repair", "--disk", "0", "a.d88", "b.d88"}), 0,
           "a.d88: disk 0 -> a-0.d88\na.d88: no change\nb.d88: disk 0 -> b-0.d88\nb.d88: no change\n", "",
           {{"a.d88", first}, {"b.d88", second}, {"a-0.d88", first}, {"b-0.d88", regularDisk(2, 2, 8, 2).build()}});
}

}  // namespace

namespace {

// A raw sector image of each standard size back to a D88: one disk of the
// size's geometry, whose records d88info reads without a warning and whose
// sectors, written raw again, are the image's bytes.
TEST_F(D88convTest, RawImagesBackToD88) {
    // The bytes are the product of the four numbers, as in 77 x 2 x 8 x 1024 = 1261568. No two
    // sizes are equal, so the file's length alone is enough to tell the geometry when none is
    // given.
    struct Size {
        long long bytes;
        int cylinders, heads, sectors, sectorBytes;
        const char* media;
    } sizes[] = {
        {163840, 40, 1, 16, 256, "1D"},   {327680, 40, 2, 16, 256, "2D"},    {348160, 40, 2, 17, 256, "2D"},
        {655360, 80, 2, 16, 256, "2DD"},  {737280, 80, 2, 9, 512, "2DD"},    {1228800, 80, 2, 15, 512, "2HD"},
        {1261568, 77, 2, 8, 1024, "2HD"}, {1474560, 80, 2, 18, 512, "2HD"},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.bytes);
        for (const std::string& name : listDirectory(work.path())) unlink(work.file(name).c_str());
        // The content is seeded with the size, so it is not the builder's sector pattern. A sector
        // put in the wrong place would show when the image is compared at the end.
        Bytes raw = pattern(static_cast<std::size_t>(s.bytes), static_cast<std::uint32_t>(s.bytes));
        put("disk.img", raw);
        ProgramRun got = run({"--to", "d88", "disk.img"});
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(sameBytes(toBytes("disk 0 -> disk-0.d88\n"), got.out));
        // The disk made must satisfy d88info without a single warning, which covers its media
        // byte, sector counts and lengths.
        ProgramRun check = runProgram(D88INFO_PATH, {D88INFO_PATH, "--check", "disk-0.d88"}, work.path());
        EXPECT_EQ(check.status, 0);
        EXPECT_TRUE(sameBytes(Bytes{}, check.out));
        ProgramRun info = runProgram(D88INFO_PATH, {D88INFO_PATH, "disk-0.d88"}, work.path());
        std::string text(info.out.begin(), info.out.end());
        // Builds the line as d88info words it, including the singular for one head.
        std::string geometry = "  geometry: " + std::to_string(s.cylinders) + " cylinders x " + std::to_string(s.heads) +
                               (s.heads == 1 ? " head, " : " heads, ") + std::to_string(s.sectors) + " sectors of " +
                               std::to_string(s.sectorBytes) + " bytes\n";
        EXPECT_NE(text.find(geometry), std::string::npos) << text;
        // The two spaces and the words after the medium tie the match to that field, so that 2D is
        // not found within 2DD.
        EXPECT_NE(text.find(std::string(" ") + s.media + "  write protect"), std::string::npos) << text;
        ASSERT_EQ(run({"--to", "raw", "-o", "back.img", "disk-0.d88"}).status, 0);
        // There and back has to give the same bytes: the header and record headers added on the
        // way are gone again and the sectors are in their old order.
        EXPECT_TRUE(sameBytes(raw, readFile(work.file("back.img"))));
    }
}

// A geometry and first sector given, for an image of no standard size, and
// what is refused.
TEST_F(D88convTest, RawImagesOfAGeometryGiven) {
    // 35 x 16 x 256 = 143360 bytes, which is none of the standard sizes above. The sectors' data
    // is that of R 0 to 15, matching the first sector given below.
    Bytes raw = rawOf(35, 1, 16, 1, 0);  // 35 x 1 x 16 x 256, sectors from 0
    put("odd.img", raw);
    ProgramRun got = run({"--to", "d88", "--geometry", "35,1,16,256", "--first-sector", "0", "odd.img"});
    EXPECT_EQ(got.status, 0);
    Disk want;
    // One head makes it a 1D disk, 0x30, with cylinder c at entry c. The whole file is compared,
    // so the header and the IDs counted from 0 are checked too.
    want.mediaType = 0x30;
    for (int c = 0; c < 35; ++c) want.tracks[c] = fullTrack(c, 0, 0, 16, 1);
    EXPECT_TRUE(sameBytes(want.build(), readFile(work.file("odd-0.d88"))));
    const std::string usage = std::string("Usage: ") + D88CONV_PATH +
                              " --to d88|raw|hfe [--repair] [--disk N]... [--double-step[=copies]] [--rpm 300|360] "
                              "[--rate 250|300|500] [--interface N] [--geometry C,H,S,SIZE [--first-sector R]] [--max-output BYTES] [-o FILE] IMAGE...\n";
    // The first and last cases fail because of the file and give one line; the three between fail
    // because of the option's value and add the usage text. The file too small is measured against
    // 40 x 16 x 256 = 163840 bytes.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"a geometry larger than the file", {"--to", "d88", "--geometry", "40,1,16,256", "odd.img"},
         "d88conv: odd.img: the file holds 143360 bytes, fewer than the 163840 of the geometry given\n"},
        {"a geometry of no sector size", {"--to", "d88", "--geometry", "35,1,16,300", "odd.img"},
         "d88conv: --geometry takes CYLINDERS,HEADS,SECTORS,SIZE: 1-255 cylinders, 1 or 2 heads, 1-255 sectors of 128, 256, "
         "512, 1024, 2048, 4096 or 8192 bytes\n" + usage},
        {"a geometry cut short", {"--to", "d88", "--geometry", "35,1", "odd.img"},
         "d88conv: --geometry takes CYLINDERS,HEADS,SECTORS,SIZE: 1-255 cylinders, 1 or 2 heads, 1-255 sectors of 128, 256, "
         "512, 1024, 2048, 4096 or 8192 bytes\n" + usage},
        {"a first sector past 255", {"--to", "d88", "--first-sector", "256", "odd.img"},
         "d88conv: --first-sector takes a sector number, 0 to 255\n" + usage},
        {"--repair of a raw image", {"--to", "d88", "--repair", "--geometry", "35,1,16,256", "odd.img"},
         "d88conv: disk 0: --repair mends D88 images, and this is a raw sector image: nothing written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // None of these runs may succeed, and odd.img is the input of all of them, so nothing
        // needs to be cleared between the cases.
        ProgramRun refused = run(c.args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(sameBytes(toBytes(c.err), refused.err));
    }
}

}  // namespace
