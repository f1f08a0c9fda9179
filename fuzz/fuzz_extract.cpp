// Any bytes as an image, through the whole d88x run in a scratch working
// directory; afterwards only the tool's own file names may exist there,
// each of the length its place allows.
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
#include "fixed_files.h"
#include "music_directory.h"
#include "scratch.h"

namespace {

// The length a file of this name must have, or -1 for a name the tool never writes.
long allowedLength(const char* name, long actual) {
    for (const d88x::FixedFile& file : d88x::kFixedFiles)
        if (std::strcmp(name, file.name) == 0) return file.length;
    for (int i = 0; i < d88x::kMusicFileCount; ++i) {
        char music[d88x::kMusicNameSize];
        d88x::musicFileName(music, i);
        // 1 to 15 units of 256 bytes.
        if (std::strcmp(name, music) == 0) return actual % 256 == 0 && actual >= 256 && actual <= 15 * 256 ? actual : -1;
    }
    return -1;
}

void checkAndClearOutput(const std::string& work) {
    DIR* dir = opendir(work.c_str());
    if (dir == nullptr) std::abort();
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string path = work + "/" + entry->d_name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) std::abort();
        long length = static_cast<long>(info.st_size);
        if (allowedLength(entry->d_name, length) != length) {
            std::fprintf(stderr, "unexpected output file %s of %ld bytes\n", entry->d_name, length);
            std::abort();
        }
        unlink(path.c_str());
    }
    closedir(dir);
}

// The fuzzer's own directory, to return to after each run: it writes the
// corpus and crash files by relative paths.
int home = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mkdir((d88fuzz::scratchDirectory() + "/work").c_str(), 0700);
    home = open(".", O_RDONLY | O_DIRECTORY);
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
    // Every output file can be written here, so the run must succeed.
    if (d88x::runD88x(2, argv) != 0) std::abort();
    if (fchdir(home) != 0) std::abort();
    checkAndClearOutput(work);
    return 0;
}
