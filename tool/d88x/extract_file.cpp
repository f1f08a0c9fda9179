#include "extract_file.h"

#include <cerrno>
#include <cstring>

#include "console.h"
#include "replace_file.h"

namespace d88x {

d88::DiskImage diskImage;
d88::D88Disk currentDisk(diskImage);
std::uint8_t transferBuffer[diska::kTransferSize];

namespace {

bool failed = false;

// One line on standard error, after what standard output holds so far.
void reportError(const char* format, const char* name, const char* reason) {
    d88io::flushStandardOutput();
    d88io::print(stderr, format, name, reason);
    failed = true;
}

// What a file's run tells: where it broke off, and its damaged sectors.
struct RunNotes {
    diska::RunBreak stop;
    diska::RunDamage damage;
};

void noteSector(void* context, const d88::RunSector& sector) {
    auto* notes = static_cast<RunNotes*>(context);
    diska::noteRunBreak(&notes->stop, sector);
    diska::noteRunDamage(&notes->damage, sector);
}

}  // namespace

bool outputFailed() { return failed; }

void clearOutputFailure() { failed = false; }

// A file that lacks data: said on standard error, after what standard
// output holds so far; the run goes on and its status is not changed.
void reportShortfall(const char* name, const char* state, const char* words) {
    d88io::flushStandardOutput();
    d88io::print(stderr, "d88x: %s: %s: %s\n", name, state, words);
}

bool extractFile(const diska::PlannedFile& file) {
    RunNotes notes{};
    diska::RunBreak& stop = notes.stop;
    int runBytes = diska::readPlannedFile(currentDisk, file, transferBuffer, diska::kTransferSize, noteSector, &notes);
    const char* name = file.name;
    char words[diska::kBreakWordsSize];
    if (!diska::isWritten(runBytes)) {
        // A slot that names no sector is empty, not damaged.
        if (!diska::isEmptySlot(file) && stop.broken) {
            diska::describeBreak(words, stop);
            reportShortfall(name, "not written", words);
        }
        return false;
    }

    d88io::print(stdout, "cutting ... %s\n", name);
    if (const char* reason = d88io::reasonNotToReplace(name)) {
        reportError("d88x: cannot create %s: %s\n", name, reason);
        return false;
    }
    d88io::ReplaceOutcome outcome = d88io::replaceFile(name, transferBuffer + file.offset, file.length, &diskImage);
    if (outcome.failedAt == d88io::ReplaceOutcome::kChanged) {
        // It may mix two versions of the image: the earlier file stays.
        reportShortfall(name, "not written", "the image changed while it was read");
        failed = true;
        return false;
    }
    if (outcome.failedAt == d88io::ReplaceOutcome::kDone) {
        if (stop.broken) {
            diska::describeZeros(words, file, runBytes, stop);
            reportShortfall(name, "incomplete", words);
        }
        if (notes.damage.count > 0) {
            char damage[diska::kDamageWordsSize];
            diska::describeDamage(damage, notes.damage);
            reportShortfall(name, "holds damaged sectors", damage);
        }
        return true;
    }
    reportError(outcome.failedAt == d88io::ReplaceOutcome::kWrite ? "d88x: cannot write %s: %s\n" : "d88x: cannot create %s: %s\n",
                name, std::strerror(outcome.reason));
    return false;
}

}  // namespace d88x
