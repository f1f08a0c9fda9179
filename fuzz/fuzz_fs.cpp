// Any bytes as an image, each disk read by every file system: detection,
// the listing with deleted entries, the label, the free bytes, and every
// file read. No family may list more entries than its disk's bytes can
// hold, nor read a file past its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <d88/d88_disk.h>
#include <d88/disk_image.h>
#include <d88/file_systems.h>

#include "scratch.h"

namespace {

d88::DiskImage reader;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = d88fuzz::scratchDirectory() + "/image.d88";
    d88fuzz::writeInput(path, data, size);
    if (!reader.open(path.c_str())) return 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> faults;
    for (int disk = 0; disk < reader.diskCount(); ++disk) {
        if (!reader.selectDisk(disk)) continue;
        d88::D88Disk current(reader);
        for (const d88fs::FileSystem* fs : d88fs::kFileSystems) {
            d88fs::Detection detection;
            std::unique_ptr<d88fs::Volume> volume = fs->open(current, "", &detection);
            if (volume == nullptr) continue;
            std::vector<d88fs::FileEntry> files = volume->list(true);
            // Every entry is 16 bytes or more of a sector the file holds.
            if (files.size() > size / 16 + 1) fail("more entries than the image holds");
            (void)volume->label();
            (void)volume->freeBytes();
            for (const d88fs::FileEntry& f : files) {
                faults.clear();
                volume->read(f, &bytes, &faults);
                if (static_cast<long long>(bytes.size()) > f.size) fail("a file read past its size");
            }
        }
        (void)d88fs::findFileSystem(current, nullptr, "");
    }
    reader.open(nullptr);
    return 0;
}
