// Any bytes as an image, through the whole d88x run in a scratch working
// directory; afterwards exactly the files a second reader's plans say d88x
// writes must exist there, each of its planned length.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d88x.h"
#include "disk_a.h"
#include <d88/d88_disk.h>
#include "extract_file.h"
#include "scratch.h"

namespace {

d88::DiskImage checkReader;
std::uint8_t checkBuffer[diska::kTransferSize];
diska::DiskAPlan plan;

// The length each planned file must have at the end, -1 where none is
// written: every Disk A in turn writes over the one before.
void plannedLengths(const std::string& image, long lengths[diska::kPlannedFileCount]) {
    for (int k = 0; k < diska::kPlannedFileCount; ++k) lengths[k] = -1;
    if (!checkReader.open(image.c_str())) return;
    for (int disk = 0; disk < checkReader.diskCount(); ++disk) {
        checkReader.selectDisk(disk);
        d88::D88Disk current(checkReader);
        if (!diska::identifyDiskA(current, checkBuffer)) continue;
        diska::planDiskA(current, &plan);
        for (int k = 0; k < diska::kPlannedFileCount; ++k)
            if (diska::isWritten(diska::readPlannedFile(current, plan.files[k], checkBuffer, sizeof checkBuffer)))
                lengths[k] = plan.files[k].length;
    }
    checkReader.open(nullptr);
}

// The file names are the same in every plan.
int plannedIndex(const char* name) {
    for (int k = 0; k < diska::kPlannedFileCount; ++k)
        if (std::strcmp(name, plan.files[k].name) == 0) return k;
    return -1;
}

void checkAndClearOutput(const std::string& work, const long lengths[diska::kPlannedFileCount]) {
    DIR* dir = opendir(work.c_str());
    if (dir == nullptr) std::abort();
    int found = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string path = work + "/" + entry->d_name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) std::abort();
        long length = static_cast<long>(info.st_size);
        int k = plannedIndex(entry->d_name);
        if (k < 0 || lengths[k] != length) {
            std::fprintf(stderr, "unexpected output file %s of %ld bytes\n", entry->d_name, length);
            std::abort();
        }
        ++found;
        unlink(path.c_str());
    }
    closedir(dir);
    for (int k = 0; k < diska::kPlannedFileCount; ++k)
        if (lengths[k] >= 0) --found;
    if (found != 0) {
        std::fprintf(stderr, "a planned file is missing\n");
        std::abort();
    }
}

// The fuzzer's own directory, to return to after each run: it writes the
// corpus and crash files by relative paths.
int home = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mkdir((d88fuzz::scratchDirectory() + "/work").c_str(), 0700);
    home = open(".", O_RDONLY | O_DIRECTORY);
    // Names for runs with no Disk A.
    const std::uint8_t emptyDirectory[diska::kDirectorySize] = {};
    diska::planFromDirectory(emptyDirectory, &plan);
    if (home < 0) std::abort();
    // The progress texts are not looked at; keep the fuzzer's own output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string image = d88fuzz::scratchDirectory() + "/extract.d88";
    static const std::string work = d88fuzz::scratchDirectory() + "/work";
    d88fuzz::writeInput(image, data, size);
    char program[] = "d88x";
    char* argv[] = {program, const_cast<char*>(image.c_str()), nullptr};
    if (chdir(work.c_str()) != 0) std::abort();
    // The lines that name incomplete files are not looked at either; this
    // target's own findings still reach the fuzzer's standard error.
    static const int fuzzerErrors = dup(2);
    static const int discard = open("/dev/null", O_WRONLY);
    if (fuzzerErrors < 0 || discard < 0 || dup2(discard, 2) < 0) std::abort();
    // Every output file can be written here, so the run must succeed.
    int status = d88x::runD88x(2, argv);
    if (dup2(fuzzerErrors, 2) < 0) std::abort();
    if (status != 0) std::abort();
    if (fchdir(home) != 0) std::abort();
    long lengths[diska::kPlannedFileCount];
    plannedLengths(image, lengths);
    checkAndClearOutput(work, lengths);
    return 0;
}
