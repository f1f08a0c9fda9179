// The table of forms, one row each.
#include <d88/forms.h>

#include <cstring>

namespace d88 {

namespace {

const char* const kD88Extensions[] = {".d88", ".d77", ".1dd", nullptr};

}  // namespace

const Form kForms[kFormCount] = {
    {"d88", ".d88", kD88Extensions, FormTakes::kD88Disk, kFormRepairs, d88SpanWriter, d88RepairedWriter, d88RecordsWriter,
     d88PlannedBytes},
    {"raw", ".img", nullptr, FormTakes::kRegularDisk, 0, rawWriter, nullptr, nullptr, rawPlannedBytes},
    {"hfe", ".hfe", nullptr, FormTakes::kAnyDisk, kFormHfeTiming, hfeWriter, nullptr, nullptr, hfePlannedBytes},
};

const Form* formNamed(const char* name) {
    for (const Form& form : kForms)
        if (name != nullptr && std::strcmp(form.name, name) == 0) return &form;
    return nullptr;
}

namespace {

// The data the disk's tracks list, each record counted with `each` bytes
// more: a track that lists another's records holds them again.
long long listedBytes(Disk& disk, int each) {
    long long bytes = 0;
    DiskRecord records[64];
    for (int track = 0; track < kTrackCount; ++track) {
        int count = disk.recordCount(track);
        for (int first = 0; first < count;) {
            int got = disk.listRecords(track, first, records, 64);
            if (got <= 0) break;
            for (int i = 0; i < got; ++i) bytes += records[i].length + each;
            first += got;
        }
    }
    return bytes;
}

}  // namespace

long long d88PlannedBytes(const FormInput& input, bool repaired) {
    // A disk of an image is its span as the file holds it; repaired, or
    // from a disk of another form, its header and each record's.
    if (input.image != nullptr && !repaired) return currentSpan(*input.image).inFile;
    return kDiskHeaderSize + listedBytes(*input.disk, kSectorHeaderSize);
}

long long rawPlannedBytes(const FormInput& input, bool) { return listedBytes(*input.disk, 0); }

std::string cutOffNote(DiskImage& image, const char* written) {
    DiskSpan span = currentSpan(image);
    if (span.inFile >= span.size) return "";
    return "cut off by the end of the file: " + std::to_string(span.inFile) + " of " + std::to_string(span.size) + written;
}

}  // namespace d88
