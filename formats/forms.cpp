// The table of forms, one row each.
#include <d88/forms.h>

#include <cstring>

namespace d88 {

namespace {

const char* const kD88Extensions[] = {".d88", ".d77", ".1dd", nullptr};

}  // namespace

const Form kForms[kFormCount] = {
    {"d88", ".d88", kD88Extensions, FormTakes::kD88Disk, kFormRepairs, d88SpanWriter, d88RepairedWriter, d88RecordsWriter},
    {"raw", ".img", nullptr, FormTakes::kRegularDisk, 0, rawWriter, nullptr, nullptr},
    {"hfe", ".hfe", nullptr, FormTakes::kAnyDisk, kFormHfeTiming, hfeWriter, nullptr, nullptr},
};

const Form* formNamed(const char* name) {
    for (const Form& form : kForms)
        if (name != nullptr && std::strcmp(form.name, name) == 0) return &form;
    return nullptr;
}

std::string cutOffNote(DiskImage& image, const char* written) {
    DiskSpan span = currentSpan(image);
    if (span.inFile >= span.size) return "";
    return "cut off by the end of the file: " + std::to_string(span.inFile) + " of " + std::to_string(span.size) + written;
}

}  // namespace d88
