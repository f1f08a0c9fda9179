// One run of the tool over an image: the command line, the disk loop and
// the recognition of Disk A.
#pragma once

namespace d88x {

// The whole tool: gives the exit status. Safe to call more than once.
int runD88x(int argc, char** argv);

}  // namespace d88x
