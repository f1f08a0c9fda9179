// Runs a built program in a working directory and captures what it says.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "image_builder.h"

namespace d88test {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + the signal that ended it
    Bytes out;        // standard output (both streams when merged)
    Bytes err;        // standard error
    long peakKib = 0;  // the most memory it held at once (its resident set), in KiB
};

struct RunOptions {
    bool mergeOutput = false;          // standard error into the standard output file
    long long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes
    bool ignoreFileSizeSignal = true;  // SIGXFSZ ignored under that limit, rather than at its default
    std::string outputPath;            // standard output to this file (/dev/full, say), not captured
    bool outputToClosedPipe = false;   // standard output a pipe whose reader is gone
    bool ignoreBrokenPipe = false;     // SIGPIPE ignored, rather than at its default
    std::vector<int> closed;           // descriptors closed when the program starts
    const Bytes* pipedInput = nullptr; // standard input a pipe that carries these bytes
    bool unprivileged = false;         // when the tests run as root: as nobody, so that permissions hold
    int timeoutSeconds = 30;           // then the program is ended by SIGALRM
    std::string locale = "C";          // LC_ALL, whatever the tests' own environment says
    bool underTerminal = false;        // standard output and error a terminal (script's), both into out
    std::function<void()> inChild;     // in the new process, just before the program starts
    std::function<void(pid_t)> whileRunning;  // in the test, while the program runs (given its process ID)
};

// argv is the whole argument vector, argv[0] included; it may be empty.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& argv, const std::string& workDir,
                      const RunOptions& options = {});

// Runs argv (argv[0] the program) under strace, with every read from the
// image's nth on (through any descriptor open on it) failing with EIO;
// image is an absolute path. The nth is
// found in a trace of a plain run elsewhere: the loader and the runtime
// read other files first. No strace: status -1; no nth read of the image in
// the trace: status -2.
ProgramRun runWithReadErrors(const std::vector<std::string>& argv,
                             const std::string& workDir, const std::string& image, int nth);

// Runs argv under strace with the image's nth read delayed by the time
// given (the options' whileRunning can change the image meanwhile), or
// with the first write to a file whose name starts with file (as the
// program opens it, relative or not) so delayed. Status -1 without
// strace, -2 when there is no such read or write.
ProgramRun runWithSlowImageRead(const std::vector<std::string>& argv, const std::string& workDir,
                                const std::string& image, int nth, int microseconds, const RunOptions& options);
ProgramRun runWithSlowWrite(const std::vector<std::string>& argv, const std::string& workDir, const std::string& file,
                            int microseconds, const RunOptions& options);
// The process running program (found through links) in the directory
// dir, -1 when there is none.
pid_t programIn(const std::string& program, const std::string& dir);
// The names in a directory, sorted.
std::vector<std::string> listDirectory(const std::string& path);

}  // namespace d88test
