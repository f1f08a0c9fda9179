/*
 * Gives the fuzz targets one temporary directory per process and writes their inputs there. The
 * first call of scratchDirectory creates it and registers its removal at exit, and later calls
 * return the same path.
 */
#include "scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace d88fuzz {

namespace {

std::string* made = nullptr;

// A run that ends normally leaves nothing behind; one that crashes keeps its files.
void removeScratch() {
    std::error_code ignored;
    if (made != nullptr) std::filesystem::remove_all(*made, ignored);
}

}  // namespace

const std::string& scratchDirectory() {
    static std::string path = [] {
        struct stat info;
        std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/d88x-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    // Registered after path is constructed, so at exit removeScratch runs before path is destroyed
    // and made still points to a live string.
    if (made == nullptr) {
        made = &path;
        std::atexit(removeScratch);
    }
    return path;
}

void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // An empty input skips fwrite, and fclose is checked because buffered bytes may fail only
    // then.
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

}  // namespace d88fuzz
