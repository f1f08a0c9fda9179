// d88info's one look at an image: walks it once and hands its facts to the
// views as it finds them. It knows nothing of where the views write: the
// loop over the images stops when standard output fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue.h"
#include "disk_survey.h"
#include "image_facts.h"
#include <d88/disk_image.h>
#include <d88/file_kind.h>

namespace d88info {

class Inspector {
public:
    Inspector();
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    struct Outcome {
        int warnings;  // found in the image
        int failure;   // why it could not be opened or read in full (an errno value or d88::kNotRegularFile), or 0
        bool changed;  // it changed while it was read
        bool notD88;   // it is no D88 image
    };
    // Inspects the image, handing its facts to each view.
    [[nodiscard]] Outcome inspect(const char* path, View* const* views, int viewCount);
    // Looks the file and each disk up in the catalogues from now on;
    // warnUnknown adds unknown_dump for an image none of which they have.
    void useCatalogues(const CatalogueIndex* catalogues, bool warnUnknown);

    struct Memory;

private:
    std::unique_ptr<d88::DiskImage> image_;
    std::unique_ptr<Memory> memory_;
    const CatalogueIndex* catalogues_ = nullptr;
    bool warnUnknown_ = false;
};

}  // namespace d88info
