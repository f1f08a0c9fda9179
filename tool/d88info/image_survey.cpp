/*
 * Turns one image file into facts and hands them to the views as they are found. inspect() opens
 * the file, notes where each disk lies, makes sure it is a D88 image, takes the checksums, looks
 * them up in the catalogues and only then calls imageStart; after that each disk is surveyed and
 * shown in turn, and imageEnd closes. For a Disk A, each planned file is also read through a
 * callback that gathers its faults and its break. The image and the buffers in Memory are shared
 * by all these steps, so whatever a report needs is copied out before the next disk or file.
 */
#include "image_survey.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include <d88/d88_disk.h>
#include <d88/file_systems.h>
#include <d88/formats.h>
#include "platform.h"
#include "shown_text.h"
#include "text_encoding.h"

namespace d88info {

using d88io::shownText;
using d88io::shownPath;
using d88io::decodeShiftJis;

using d88::RecordHeader;

namespace {

// Only 1 is singular: 0 takes the "s" too.
const char* plural(long long n) { return n == 1 ? "" : "s"; }

}  // namespace

// What one inspection keeps between its steps.
struct Inspector::Memory {
    d88rules::DiskSurvey survey;
    std::uint8_t sector[diska::kIdentificationReadLength];
    // One buffer for every file in turn: the next read reuses it, so a file's digest has to be
    // taken before that.
    std::vector<std::uint8_t> transfer = std::vector<std::uint8_t>(diska::kTransferSize);
    diska::DiskAPlan plan;
};

// The image and the working memory are made once and reused by each inspect() call, so an
// Inspector handles one image at a time.
Inspector::Inspector() : image_(new d88::DiskImage), memory_(new Memory) {}
Inspector::~Inspector() = default;

namespace {

// bad_dump for each match a catalogue marks as no good dump.
void addBadDumps(const std::vector<CatalogueMatch>& matches, int catalogues, std::vector<Warning>* warnings) {
    // A dump listed more than once gives one warning for each marked entry.
    for (const CatalogueMatch& m : matches) {
        if (!isBadDump(m.entry.status)) continue;
        std::string description = entryDescription(m.entry);
        std::string words = shownText(entryName(m.entry)) + (description.empty() ? "" : ": " + shownText(description));
        // The catalogue is named only when there are several to tell apart.
        if (catalogues > 1) words += " in " + shownPath(m.dat->file);
        // Put together whole: a catalogue's words may be longer than warning() holds.
        warnings->push_back(Warning{WarningCode::kBadDump, words + " is marked " + shownText(m.entry.status)});
    }
}

// The image's own warnings: disk sizes and what lies after the last disk.
// Spans of disks not readable (a header past the file) are none.
std::vector<Warning> imageWarnings(const std::vector<d88::DiskSpan>& spans, const std::vector<bool>& readable,
                                   long long fileSize) {
    std::vector<Warning> out;
    int disks = static_cast<int>(spans.size());
    // Set once a size field is zero or negative: the disks then no longer follow one another, and
    // the last one's end says nothing about the file's.
    bool irregular = false;
    for (int i = 0; i < disks; ++i) {
        if (!readable[i]) continue;
        // After a zero size the later disks are the same one again, so only the first is warned
        // of.
        if (spans[i].size == 0 && !irregular) {
            out.push_back(warning(WarningCode::kSizeZero, "disk %d has a size field of 0: every later disk is the same one", i));
            irregular = true;
        } else if (spans[i].size < 0) {
            out.push_back(warning(WarningCode::kSizeNegative, "disk %d has a negative size field (%lld): the scan steps back",
                                  i, spans[i].size));
            irregular = true;
        }
    }
    // What follows works from the last disk alone, so it needs regular sizes and a last header
    // that could be read.
    if (irregular || (disks > 0 && !readable[disks - 1])) return out;
    // With a last disk at 1000 of size 500, end is 1500: a file of 1400 bytes lacks 100, and one
    // of 1600 has 100 left over. An empty file without disks gives no warning.
    long long end = disks == 0 ? 0 : spans[disks - 1].offset + spans[disks - 1].size;
    if (disks == 0 && fileSize > 0) {
        out.push_back(warning(WarningCode::kTrailingBytes, "%lld byte%s that hold%s no disk", fileSize, plural(fileSize),
                              fileSize == 1 ? "s" : ""));
    } else if (end > fileSize) {
        out.push_back(warning(WarningCode::kTruncated, "the last disk runs past the end of the file: %lld byte%s missing",
                              end - fileSize, end - fileSize == 1 ? " is" : "s are"));
        out.back().mended = true;
    } else if (disks == d88::kMaxDisks && fileSize - end >= d88::kDiskHeaderSize) {
        // Has to be tested before the plain trailing bytes, which would match as well. A rest
        // shorter than a disk header cannot be another disk and falls through to them.
        out.push_back(warning(WarningCode::kMoreDisks, "more than %d disks: only the first %d are read", d88::kMaxDisks,
                              d88::kMaxDisks));
    } else if (end < fileSize) {
        out.push_back(warning(WarningCode::kTrailingBytes, "%lld byte%s after the last disk", fileSize - end, plural(fileSize - end)));
        out.back().mended = true;
    }
    return out;
}

// What d88x's own run tells of each sector it takes.
struct RunRecord {
    FileFacts* file;
    // Both arrays are indexed like kFaults; firstFault[k] means something only when faults[k] is
    // above 0.
    int faults[kFaultKinds];
    d88::SectorId firstFault[kFaultKinds];  // the first sector of each kind
};

// readPlannedFile calls this for the sectors of a run; context must be the RunRecord that
// fileFacts passes along with it.
void noteSector(void* context, const d88::RunSector& sector) {
    auto* run = static_cast<RunRecord*>(context);
    FileFacts& f = *run->file;
    // A sector that was not found has no header to judge, so it counts no fault, but noteRunBreak
    // below still hears of it.
    if (sector.found) {
        bool kinds[kFaultKinds];
        d88rules::faultsOf(sector.header, kinds);
        for (int k = 0; k < kFaultKinds; ++k) {
            if (!kinds[k]) continue;
            // The count is compared before it goes up, so only the first sector of a kind is
            // remembered.
            if (run->faults[k]++ == 0) run->firstFault[k] = sector.place.id;
        }
    }
    // A sector copied only in part is left out of the run.
    if (sector.copied == sector.asked) f.run.push_back(sector.place);
    diska::noteRunBreak(&f.stop, sector);
}

FileFacts fileFacts(d88::Disk& disk, Inspector::Memory& m, const diska::PlannedFile& plan) {
    // Zeroed, so an empty slot returns as not written, with no digest text and no warnings.
    FileFacts f{};
    f.plan = plan;
    // An empty slot yields nothing: d88x's read of it finds no sector.
    f.empty = diska::isEmptySlot(plan);
    if (f.empty) return f;
    // Points at the local f, so it is good only during the read below.
    RunRecord run{&f, {}, {}};
    int runBytes = diska::readPlannedFile(disk, plan, m.transfer.data(), static_cast<int>(m.transfer.size()),
                                         noteSector, &run);
    f.written = diska::isWritten(runBytes);
    // Cleared before zerosFrom, which works from the same stop.
    if (!f.written) f.stop.kept = 0;
    f.zerosFrom = diska::zerosFrom(plan, runBytes, f.stop);
    // Covers the plan's whole length, not just the runBytes that were read, because the file is
    // written at that length.
    if (f.written)
        f.digest = digestOf(m.transfer.data() + plan.offset, static_cast<std::size_t>(plan.length));
    if (f.stop.broken) {
        char words[diska::kBreakWordsSize];
        if (f.written) {
            diska::describeZeros(words, plan, runBytes, f.stop);
            f.warnings.push_back(Warning{WarningCode::kFileIncomplete, words});
        } else {
            diska::describeBreak(words, f.stop);
            f.warnings.push_back(Warning{WarningCode::kFileNotWritten, std::string("nothing to write: ") + words});
        }
    }
    // One warning for each kind of fault, however many sectors have it: three sectors give a
    // single "3 ... from" with the place of the first. A file that is not written gets these too.
    for (int k = 0; k < kFaultKinds; ++k)
        if (run.faults[k] > 0)
            f.warnings.push_back(warning(kFaults[k].code, "%d %s from C %02x H %02x R %02x", run.faults[k],
                                         run.faults[k] == 1 ? kFaults[k].one : kFaults[k].many, run.firstFault[k].c,
                                         run.firstFault[k].h, run.firstFault[k].r));
    return f;
}

void inspectDisk(d88::DiskImage& image, long long fileSize, Inspector::Memory& m, DiskReport* d) {
    int index = d->index;
    // Has to come first: the reads below are given the image but no disk number.
    d->readable = m.survey.start(image, index, d);
    // The rest of the report stays zeroed, and a zero verdict equals kDiskA, so readable must be
    // looked at before the verdict.
    if (!d->readable) return;
    d->nameDecoded = decodeShiftJis(d->name, &d->nameUtf8);

    d88::D88Disk disk(image);
    bool diskA = diska::identifyDiskA(disk, m.sector);
    RecordHeader identification;
    const d88::SectorId& id = diska::kIdentification.id;
    // Matters only when the disk is no Disk A: it tells a sector that is there but differs from
    // one that is missing.
    bool found = image.findRecordHeader(diska::kIdentification.track, id.c, id.h, id.r, id.n, &identification);
    d->verdict = diskA ? DiskAVerdict::kDiskA
                       : found ? DiskAVerdict::kIdentificationDiffers : DiskAVerdict::kNoIdentificationSector;
    // The sector buffer serves every disk, so the report keeps its own copy.
    std::memcpy(d->identification, m.sector, sizeof d->identification);
    m.survey.walk(image, fileSize, d);

    // The disk's own file system, where it is sure or holds files: an
    // empty directory that merely reads as one names none.
    d88fs::Found own = d88fs::findFileSystem(disk, nullptr, "");
    // The volume is asked for its list only when a family was found.
    int listed = own.family != nullptr ? static_cast<int>(own.volume->list(false).size()) : 0;
    // A sure match with no files is still named, and so is an unsure one that lists three; an
    // unsure one that lists none is dropped.
    if (own.family != nullptr && (own.detection.sure == d88fs::Sureness::kSure || listed > 0)) {
        FileSystemFacts& fs = d->fileSystem;
        fs.family = own.family->name;
        fs.variant = own.detection.variant;
        fs.why = own.detection.why;
        fs.sure = own.detection.sure == d88fs::Sureness::kSure;
        fs.files = listed;
    }

    // For any other disk, directoryFound stays false and files stays empty.
    if (!diskA) return;
    diska::planDiskA(disk, &m.plan);
    d->directoryFound = m.plan.directoryFound;
    // A missing directory does not end the work: the planned files are still gone through below.
    if (!d->directoryFound)
        d->directoryWarnings.push_back(warning(WarningCode::kDirectoryMissing,
                                               "no music directory at C %02x H %02x R %02x: every entry reads as empty",
                                               diska::kDirectory.id.c, diska::kDirectory.id.h, diska::kDirectory.id.r));
    for (const diska::PlannedFile& file : m.plan.files) d->files.push_back(fileFacts(disk, m, file));
}

}  // namespace

// Only the pointer is kept, so the index must outlive the inspections; nullptr means no
// catalogues.
void Inspector::useCatalogues(const CatalogueIndex* catalogues, bool warnUnknown) {
    catalogues_ = catalogues;
    warnUnknown_ = warnUnknown;
}

Inspector::Outcome Inspector::inspect(const char* path, View* const* views, int viewCount) {
    d88::DiskImage& image = *image_;
    // Used only before imageStart, so a view gets either imageFailed alone or the full sequence,
    // never a mix.
    auto failed = [&](int reason) {
        for (int v = 0; v < viewCount; ++v) views[v]->imageFailed(path, reason);
        return Outcome{0, reason, false, false};
    };
    if (!image.open(path)) return failed(image.failureReason());
    int disks = image.diskCount();
    // Where each disk lies, as its header says, for the checksums and the image's warnings.
    std::vector<d88::DiskSpan> spans(static_cast<std::size_t>(disks));
    std::vector<bool> readable(static_cast<std::size_t>(disks));
    std::vector<ByteRange> ranges(static_cast<std::size_t>(disks));
    for (int i = 0; i < disks; ++i) {
        // The disk has to be selected first, since currentSpan is given no number.
        readable[i] = image.selectDisk(i);
        spans[i] = d88::currentSpan(image);
        // A negative size becomes an empty range for the checksums, while spans keeps the real
        // value for imageWarnings.
        ranges[i] = {spans[i].offset, std::max(0LL, spans[i].size)};
    }
    // The checksums of the file and of each disk's bytes, in one pass over
    // the file's bytes.
    ImageFacts facts;
    facts.path = path;
    facts.diskCount = disks;
    std::vector<Digest> diskDigests(static_cast<std::size_t>(disks));
    facts.size = 0;
    d88::Recognition recognition{};
    // Without the file's own bytes nothing below would be right.
    auto unread = [&] {
        // Taken before the image is let go. EIO stands in when no reason is known, because a
        // failure of 0 would count as success in reportOutcome.
        int reason = image.failureReason() != 0 ? image.failureReason() : EIO;
        image.open(nullptr);
        return failed(reason);
    };
    if (!d88::recognizeImage(image, &recognition)) return unread();
    // Decided before the checksums, so a file of another kind is never digested; its views get
    // notD88 and nothing else.
    if (recognition.kind != d88::FileKind::kD88) {
        facts.kind = recognition.kind;
        facts.size = image.fileSize();
        image.open(nullptr);
        char words[d88::kRecognitionWordsSize];
        d88::describeRecognition(recognition, words);
        facts.notD88 = words;
        for (int v = 0; v < viewCount; ++v) views[v]->notD88(facts);
        return Outcome{0, 0, false, true};
    }
    facts.kind = d88::FileKind::kD88;
    // As far as the file reached at open, as the reader reads it.
    if (!digestImage(image, ranges.data(), disks, &facts.digest, diskDigests.data(), &facts.size)) return unread();
    // Needs facts.size, which digestImage has just filled in.
    facts.warnings = imageWarnings(spans, readable, facts.size);
    std::vector<std::vector<CatalogueMatch>> diskMatches(static_cast<std::size_t>(disks));
    facts.catalogues = catalogues_ != nullptr ? catalogues_->count() : 0;
    facts.unknownDump = false;
    if (facts.catalogues > 0) {
        facts.catalogue = catalogues_->find(facts.size, facts.digest);
        addBadDumps(facts.catalogue, facts.catalogues, &facts.warnings);
        // One match is enough: an image of three disks with a single one listed is no unknown
        // dump.
        bool known = !facts.catalogue.empty();
        for (int i = 0; i < disks; ++i) {
            // A disk whose size field reaches past the file is not its bytes alone.
            if (spans[i].size > 0 && spans[i].offset + spans[i].size <= facts.size)
                diskMatches[i] = catalogues_->find(spans[i].size, diskDigests[i]);
            known = known || !diskMatches[i].empty();
        }
        // Set whether or not a warning is wanted; warnUnknown_ decides only about the warning.
        facts.unknownDump = !known;
        if (!known && warnUnknown_)
            facts.warnings.push_back(warning(WarningCode::kUnknownDump, "no entry for the file or any of its disks"));
    }
    // warningCount sees only a disk's lists, so the image's own warnings are counted here. None
    // may be added later, as imageStart shows them next.
    int warnings = static_cast<int>(facts.warnings.size());
    for (int v = 0; v < viewCount; ++v) views[v]->imageStart(facts);

    for (int i = 0; i < disks; ++i) {
        DiskReport disk{};
        // inspectDisk takes the disk's number from the report, so it is set before the call.
        disk.index = i;
        disk.digest = diskDigests[i];
        // Moved out because each disk's matches are needed just once; from here on they are read
        // from the report.
        disk.catalogue = std::move(diskMatches[i]);
        // A disk that is the whole file was warned of with the file.
        if (spans[i].offset != 0 || spans[i].size != facts.size)
            addBadDumps(disk.catalogue, facts.catalogues, &disk.catalogueWarnings);
        inspectDisk(image, facts.size, *memory_, &disk);
        // Counted after inspectDisk, when all of the disk's lists are filled.
        warnings += warningCount(disk);
        for (int v = 0; v < viewCount; ++v) views[v]->disk(facts, disk);
    }
    // A read error among the disks comes to light after views have already shown some, so it goes
    // out with imageEnd instead of imageFailed.
    int reason = image.readFailed() ? image.failureReason() : 0;
    // Has to be asked while the image is still open.
    bool changed = image.changedSinceOpen();
    for (int v = 0; v < viewCount; ++v) views[v]->imageEnd(facts, reason, changed);
    image.open(nullptr);
    return Outcome{warnings, reason, changed, false};
}

}  // namespace d88info
