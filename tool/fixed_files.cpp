#include "fixed_files.h"

#include "extract_file.h"

namespace d88x {

// Sectors are numbered 1 to 16 and hold 256 bytes (N 1): PROG is the 112
// sectors from C 1 H 0 R 1 on; VOICE1 is R 9 and R 10 of C 5 H 1, VOICE2 R 11.
const FixedFile kFixedFiles[kFixedFileCount] = {
    {"PROG", 2, 1, 0, 1, 1, 0, 0x7000},
    {"VOICE1", 11, 5, 1, 9, 1, 0, 0x200},
    {"VOICE2", 11, 5, 1, 11, 1, 0, 0x100},
};

void extractFixedFiles() {
    for (const FixedFile& file : kFixedFiles)
        extractFile(file.name, file.track, file.c, file.h, file.r, file.n, file.offset, file.length);
}

}  // namespace d88x
