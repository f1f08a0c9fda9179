// Any bytes as an image, through d88conv, its outputs taken in memory (no
// file is written), the form, its options and the disks chosen by the
// input's first byte: the run ends; --to d88 writes exactly the disks a
// second reader finds, once each (a disk the scan finds again is not
// written again), each its span of the image as far as the file holds it;
// --to raw only raw images, none larger than the image (every sector it
// holds is a record's data); --to hfe only HFE files, each as long as its
// own header and track list say, and none longer than 255 cylinders of the
// longest revolution: a format of tracks of fixed length, so bounded per
// disk, not by the bytes of the disk; --to d88 --repair only D88 files that
// a second repair leaves as they are, none larger than a copy of the
// image's bytes for each track. HFE files and repairs, whose every disk
// may cost far more than its bytes, are written of one disk a run, so that
// an input's work stays in proportion to it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "d88conv.h"
#include "disk_survey.h"
#include "repair_plan.h"
#include "replace_file.h"
#include "scratch.h"
#include <d88/formats.h>
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace {

d88::DiskImage checkReader;
d88rules::DiskSurvey survey;

// What a run would have written, by name: a writer thread may give some.
std::mutex outputsHeld;
std::map<std::string, std::vector<std::uint8_t>> outputs;

void take(void*, const char* name, const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard<std::mutex> lock(outputsHeld);
    outputs[name].assign(bytes, bytes + length);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// An HFE file as long as its header and track list say, within the bound.
void checkHfe(const std::vector<std::uint8_t>& bytes) {
    constexpr long long kMost = d88::kMaxHfeHeadBytes + static_cast<long long>(d88::kMaxHfeCylinders) * d88::kMaxHfeCylinderBytes;
    long long size = static_cast<long long>(bytes.size());
    if (size < 2 * d88::kHfeBlockSize || size > kMost) fail("an HFE file of a size no disk gives");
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

// The disk number of an output named PREFIX-N.EXTENSION, or -1.
int diskOf(const std::string& name, const char* pattern) {
    int number = -1;
    char rest = 0;
    if (std::sscanf(name.c_str(), pattern, &number, &rest) != 1 || number < 0 || number >= d88::kMaxDisks) return -1;
    return number;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    d88io::takeOutputsInstead(take, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string image = d88fuzz::scratchDirectory() + "/convert.d88";
    static const std::string repaired = d88fuzz::scratchDirectory() + "/repaired.d88";
    d88fuzz::writeInput(image, data, size);
    // Bits 6 and 5 of the first byte the form (d88, hfe, raw, hfe
    // double-stepped), bit 4 hfe at 360 rpm, or d88 repaired; bit 7 clear,
    // one disk by number (maybe none such); an HFE file or a repair always
    // one, by bits 0-2.
    std::uint8_t first = size > 0 ? data[0] : 0;
    int form = (first >> 5) & 3;
    bool raw = form == 2, hfe = form == 1 || form == 3, repair = form == 0 && (first & 0x10) != 0;
    std::string disk = hfe || repair ? std::to_string(first & 7) : size > 0 && first < 0x80 ? std::to_string(first % 70) : "";
    std::vector<std::string> args = {"d88conv", "--to", raw ? "raw" : hfe ? "hfe" : "d88"};
    if (!disk.empty()) args.insert(args.end(), {"--disk", disk});
    if (form == 3) args.push_back("--double-step");
    if (hfe && (first & 0x10) != 0) args.insert(args.end(), {"--rpm", "360"});
    if (repair) args.push_back("--repair");
    args.push_back(image);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    outputs.clear();
    static const int fuzzerErrors = dup(2);
    static const int discard = open("/dev/null", O_WRONLY);
    if (fuzzerErrors < 0 || discard < 0 || dup2(discard, 2) < 0) std::abort();
    // Its status is not looked at: refusals are as much a result as files.
    (void)d88conv::runD88conv(static_cast<int>(argv.size()) - 1, argv.data());
    if (dup2(fuzzerErrors, 2) < 0) std::abort();

    // What a second reader says must be there: each disk at a header not
    // met before, whose size field gives a disk (or any, for a repair).
    std::vector<long long> want(d88::kMaxDisks, -1);
    bool d88 = form == 0 && d88::recognizeFile(data, size < d88::kRecognitionBytes ? size : d88::kRecognitionBytes,
                                                 static_cast<long long>(size)).kind == d88::FileKind::kD88;
    if (d88 && checkReader.open(image.c_str())) {
        int count = checkReader.diskCount();
        int only = disk.empty() ? -1 : std::atoi(disk.c_str());
        std::vector<long long> seen;
        for (int i = 0; i < count && only < count; ++i) {
            if (!checkReader.selectDisk(i)) continue;
            long long offset = checkReader.diskOffset();
            bool again = false;
            for (long long at : seen) again = again || at == offset;
            if ((only >= 0 && i != only) || again) continue;
            seen.push_back(offset);
            d88::DiskSpan span{};
            if (d88::diskSpanOf(checkReader, i, &span)) want[i] = span.inFile;
            else if (repair) want[i] = 0;
        }
        checkReader.open(nullptr);
    }
    for (const auto& [name, bytes] : outputs) {
        auto length = static_cast<long long>(bytes.size());
        std::string base = name.substr(name.rfind('/') + 1);
        if (hfe) {
            if (base != "convert.hfe" && diskOf(base, "convert-%d.hfe%c") < 0) fail("an hfe output of another name");
            checkHfe(bytes);
            continue;
        }
        if (raw) {
            if ((base != "convert.img" && diskOf(base, "convert-%d.img%c") < 0) || bytes.size() > size)
                fail("a raw output that is no raw image of the input");
            continue;
        }
        int number = diskOf(base, "convert-%d.d88%c");
        if (number < 0 || want[number] < 0) fail("an output that is no disk of the input");
        if (repair) {
            if (length > d88::kDiskHeaderSize + d88::kTrackCount * static_cast<long long>(size))
                fail("a repaired disk larger than a copy of the image for each track");
            d88fuzz::writeInput(repaired, bytes.data(), bytes.size());
            d88rules::DiskFacts facts;
            d88rules::RepairPlan plan;
            if (!checkReader.open(repaired.c_str()) || checkReader.diskCount() != 1 || !survey.survey(checkReader, 0, &facts) ||
                !d88rules::planRepair(checkReader, facts, 0, &plan) || !plan.changes.empty())
                fail("a repaired disk that a second repair changes");
            checkReader.open(nullptr);
        } else if (want[number] != length) {
            fail("an output that is not a disk's span");
        }
        want[number] = -1;
    }
    for (long long w : want)
        if (w >= 0) fail("a disk is not written");
    return 0;
}
