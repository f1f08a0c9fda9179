// Any bytes as an image, through d88conv in a scratch working directory,
// the form, its options and the disks chosen by the input's first byte:
// the run ends; --to d88 writes exactly the disks a second reader finds,
// each its span of the image as far as the file holds it; --to raw only
// raw images, none larger than the image (every sector it holds is a
// record's data); --to hfe only HFE files, each as long as its own header
// and track list say, and none longer than 255 cylinders of the longest
// revolution: a format of tracks of fixed length, so bounded per disk,
// not by the bytes of the disk; --to d88 --repair only D88 files that a
// second repair leaves as they are, none larger than a copy of the image's
// bytes for each track.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d88conv.h"
#include "disk_survey.h"
#include "repair_plan.h"
#include "scratch.h"
#include <d88/formats.h>
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace {

d88::DiskImage checkReader;
d88rules::DiskSurvey survey;
int home = -1;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// An HFE file as long as its header and track list say, within the bound.
void checkHfe(const std::string& path, long long size) {
    constexpr long long kMost = d88::kMaxHfeHeadBytes + static_cast<long long>(d88::kMaxHfeCylinders) * d88::kMaxHfeCylinderBytes;
    if (size < 2 * d88::kHfeBlockSize || size > kMost) fail("an HFE file of a size no disk gives");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) fail("an HFE file not read back");
    std::fclose(f);
    if (std::memcmp(bytes.data(), "HXCPICFE", 8) != 0) fail("an HFE file without its signature");
    int cylinders = bytes[d88::kHfeCylindersOffset];
    long long end = 0;
    for (int c = 0; c < cylinders; ++c) {
        std::size_t at = d88::kHfeBlockSize + 4 * static_cast<std::size_t>(c);
        if (at + 4 > bytes.size()) fail("an HFE track list past the end");
        long long block = bytes[at] | (bytes[at + 1] << 8), length = bytes[at + 2] | (bytes[at + 3] << 8);
        long long last = block * d88::kHfeBlockSize + (length + d88::kHfeBlockSize - 1) / d88::kHfeBlockSize * d88::kHfeBlockSize;
        if (last > end) end = last;
    }
    if (end != size) fail("an HFE file not as long as its track list says");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mkdir((d88fuzz::scratchDirectory() + "/convert").c_str(), 0700);
    home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0) std::abort();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string image = d88fuzz::scratchDirectory() + "/convert.d88";
    static const std::string work = d88fuzz::scratchDirectory() + "/convert";
    d88fuzz::writeInput(image, data, size);
    // Every disk, or one by number (maybe none such), as the first byte
    // says; bits 6 and 5 the form (d88, hfe, raw, hfe double-stepped), bit 4
    // hfe at 360 rpm, or d88 repaired.
    std::string disk = size > 0 && data[0] < 0x80 ? std::to_string(data[0] % 70) : "";
    int form = size > 0 ? (data[0] >> 5) & 3 : 0;
    bool raw = form == 2, hfe = form == 1 || form == 3;
    std::vector<std::string> args = {"d88conv", "--to", raw ? "raw" : hfe ? "hfe" : "d88"};
    if (!disk.empty()) args.insert(args.end(), {"--disk", disk});
    if (form == 3) args.push_back("--double-step");
    if (hfe && (data[0] & 0x10) != 0) args.insert(args.end(), {"--rpm", "360"});
    bool repair = form == 0 && size > 0 && (data[0] & 0x10) != 0;
    if (repair) args.push_back("--repair");
    args.push_back(image);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (chdir(work.c_str()) != 0) std::abort();
    static const int fuzzerErrors = dup(2);
    static const int discard = open("/dev/null", O_WRONLY);
    if (fuzzerErrors < 0 || discard < 0 || dup2(discard, 2) < 0) std::abort();
    // Its status is not looked at: refusals are as much a result as files.
    (void)d88conv::runD88conv(static_cast<int>(argv.size()) - 1, argv.data());
    if (dup2(fuzzerErrors, 2) < 0) std::abort();
    if (fchdir(home) != 0) std::abort();

    // What a second reader says must be there.
    std::vector<long long> want(d88::kMaxDisks, -1);
    bool d88 = form == 0 && d88::recognizeFile(data, size < d88::kRecognitionBytes ? size : d88::kRecognitionBytes,
                                  static_cast<long long>(size)).kind == d88::FileKind::kD88;
    if (d88 && checkReader.open(image.c_str())) {
        int count = checkReader.diskCount();
        int only = disk.empty() ? -1 : std::atoi(disk.c_str());
        if (only < count) {
            for (int i = 0; i < count; ++i) {
                d88::DiskSpan span{};
                if ((only < 0 || i == only) && d88::diskSpanOf(checkReader, i, &span)) want[i] = span.inFile;
            }
        }
        checkReader.open(nullptr);
    }
    DIR* dir = opendir(work.c_str());
    if (dir == nullptr) std::abort();
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string path = work + "/" + entry->d_name;
        struct stat info;
        int number = -1;
        if (hfe) {
            bool named = std::strcmp(entry->d_name, "convert.hfe") == 0 ||
                         (std::sscanf(entry->d_name, "convert-%d.hfe", &number) == 1 && number >= 0 && number < d88::kMaxDisks);
            if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !named) fail("an hfe output of another name");
            checkHfe(path, static_cast<long long>(info.st_size));
            unlink(path.c_str());
            continue;
        }
        if (raw) {
            bool named = std::strcmp(entry->d_name, "convert.img") == 0 ||
                         (std::sscanf(entry->d_name, "convert-%d.img", &number) == 1 && number >= 0 && number < d88::kMaxDisks);
            if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !named ||
                static_cast<std::size_t>(info.st_size) > size)
                fail("a raw output that is no raw image of the input");
            unlink(path.c_str());
            continue;
        }
        if (repair) {
            if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                std::sscanf(entry->d_name, "convert-%d.d88", &number) != 1 || number < 0 || number >= d88::kMaxDisks ||
                want[number] < 0 || static_cast<long long>(info.st_size) > d88::kDiskHeaderSize + d88::kTrackCount * static_cast<long long>(size))
                fail("a repaired output that is no disk of the input");
            want[number] = -1;
            d88rules::DiskFacts facts;
            d88rules::RepairPlan plan;
            if (!checkReader.open(path.c_str()) || checkReader.diskCount() != 1 || !survey.survey(checkReader, 0, &facts) ||
                !d88rules::planRepair(checkReader, facts, 0, &plan) || !plan.changes.empty())
                fail("a repaired disk that a second repair changes");
            checkReader.open(nullptr);
            unlink(path.c_str());
            continue;
        }
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            std::sscanf(entry->d_name, "convert-%d.d88", &number) != 1 || number < 0 || number >= d88::kMaxDisks ||
            want[number] != static_cast<long long>(info.st_size))
            fail("an output that is not a disk's span");
        want[number] = -1;
        unlink(path.c_str());
    }
    closedir(dir);
    for (long long w : want)
        if (w >= 0) fail("a disk is not written");
    return 0;
}
