// d88conv: the disks of a D88 image written as files of their own.
#pragma once

namespace d88conv {

// The whole program: gives the exit status. Safe to call more than once.
int runD88conv(int argc, char** argv);

}  // namespace d88conv
