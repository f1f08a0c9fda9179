#include "d88x.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "disk_a.h"
#include "extract_file.h"
#include "platform.h"
#include "replace_file.h"

namespace d88x {

namespace {

// Shift_JIS: "cannot open the file." and "recognized DISK A."
const char kOpenFailedText[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
    "\x82\xF1\x2E\x0A";
const char kRecognizedText[] =
    "\x44\x49\x53\x4B\x20\x41\x82\xF0\x94\x46\x8E\xAF\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x2E\x0A";

diska::DiskAPlan plan;

}  // namespace

int runD88x(int argc, char** argv) {
    clearOutputFailure();
    d88io::clearStandardOutputFailure();
    if (argc != 2) {
        const char* program = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "d88x";
        d88io::flushStandardOutput();
        // Among d88x's Shift_JIS texts a console shows the name in its own code page.
        static char shown[1024];
        d88io::print(stderr, "Usage: %s [d88file]\n", d88io::textForStream(stderr, program, shown, sizeof shown));
        return 1;
    }
    const char* path = argv[1];
    if (!diskImage.open(path)) {
        d88io::flushStandardOutput();
        d88io::print(stderr, "%s", kOpenFailedText);
        return 1;
    }
    d88io::protectImage(path);
    int disks = diskImage.diskCount();
    for (int i = 0; i < disks; ++i) {
        diskImage.selectDisk(i);
        if (!diska::identifyDiskA(currentDisk, transferBuffer)) continue;
        d88io::print(stdout, "%s", kRecognizedText);
        diska::planDiskA(currentDisk, &plan);
        for (const diska::PlannedFile& file : plan.files) {
            // No line break: the file's "cutting" text ends the line when it is cut.
            if (file.music)
                d88io::print(stdout, "C:%02x H:%02x R:%02x (%04x)  ", file.first.id.c, file.first.id.h, file.first.id.r,
                             file.length);
            extractFile(file);
        }
    }
    int status = outputFailed() ? 1 : 0;
    if (!d88io::finishStandardOutput("d88x")) status = 1;
    // Files cut from an image that could not be read in full may lack data.
    if (diskImage.readFailed()) {
        d88io::print(stderr, "d88x: cannot read ");
        d88io::printEscaped(stderr, path);
        d88io::print(stderr, ": %s\n", d88io::reasonText(diskImage.failureReason()));
        status = 1;
    }
    // And files cut from an image that changed may mix two of its versions.
    if (diskImage.changedSinceOpen()) {
        d88io::print(stderr, "d88x: ");
        d88io::printEscaped(stderr, path);
        d88io::print(stderr, " changed while it was read\n");
        status = 1;
    }
    return status;
}

}  // namespace d88x
