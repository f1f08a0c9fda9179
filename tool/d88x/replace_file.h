// Replacing a file in the current directory without ever losing the one
// that was there.
#pragma once

#include <cstdint>

namespace d88x {

// What replaceFile did: done, or the step that failed and the system's reason.
struct ReplaceOutcome {
    enum Step { kDone, kCreate, kWrite } failedAt;
    int reason;  // errno of the failure, 0 when done
};

// Writes the bytes to a new file under a temporary name in the current
// directory (".d88x-NAME-" and a random part, created exclusively so that
// it opens nothing that exists, tried afresh when the name is taken), and
// renames it over the name only once it is written and closed. So a link
// in the way is replaced, never followed, and whatever held the name stays
// exactly as it was when anything fails; no temporary file is left. The
// new file's permissions are those of any new file (0666 less the umask).
ReplaceOutcome replaceFile(const char* name, const std::uint8_t* bytes, int length);

// Makes an interruption (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C,
// Ctrl+Break, a closed console) remove the temporary file being written
// before it ends the process as it would have; one already ignored stays
// ignored. A file size limit becomes a write failure like any other.
void removeTemporaryOnInterruption();

}  // namespace d88x
