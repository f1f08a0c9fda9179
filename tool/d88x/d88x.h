// One run of the tool over an image: the command line and the disk loop
// (the recognition of Disk A is in disk_a_plan.h).
#pragma once

namespace d88x {

// The whole tool: gives the exit status. Safe to call more than once.
int runD88x(int argc, char** argv);

}  // namespace d88x
