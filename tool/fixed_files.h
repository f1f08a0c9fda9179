// The three files that sit at fixed places on Disk A.
#pragma once

namespace d88x {

struct FixedFile {
    const char* name;
    int track, c, h, r, n;
    int offset, length;
};

constexpr int kFixedFileCount = 3;
extern const FixedFile kFixedFiles[kFixedFileCount];

// Cuts every fixed file out of the current disk, in table order.
void extractFixedFiles();

}  // namespace d88x
