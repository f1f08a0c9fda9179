// d88fs: the files of the disks' own file systems in D88 images.
#pragma once

namespace d88fs {

// The whole program: gives the exit status. Safe to call more than once.
int runD88fs(int argc, char** argv);

}  // namespace d88fs
