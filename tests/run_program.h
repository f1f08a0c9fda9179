// Runs a built program in a working directory and captures what it says.
#pragma once

#include <string>
#include <vector>

#include "image_builder.h"

namespace d88test {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + the signal that ended it
    Bytes out;        // standard output (both streams when merged)
    Bytes err;        // standard error
};

struct RunOptions {
    bool mergeOutput = false;     // standard error into the standard output file
    long long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
};

// argv is the whole argument vector, argv[0] included; it may be empty.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& argv, const std::string& workDir,
                      const RunOptions& options = {});

// The names in a directory, sorted.
std::vector<std::string> listDirectory(const std::string& path);

}  // namespace d88test
