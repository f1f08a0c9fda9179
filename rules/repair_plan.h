// d88conv --repair's plan for one disk: what of it changes, by the rules
// d88info judges it by (disk_survey.h), and where each record goes in the
// disk written:
//
//   | header: the disk's own, its media byte, size field and table new |
//   | track at the lowest entry: its walk's records, copies left out |
//   | the next entry's track | ... |  (nothing else: no gap, no trailer)
//
// Records keep their ID, data, density, deleted mark, status and reserved
// bytes; only their sector counts (the records written) and a cut-off last
// record's length (the data there is) may change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk_facts.h"
#include <d88/disk_image.h>
#include <d88/forms.h>

namespace d88rules {

using RepairTrack = d88::RewriteTrack;

// The rewrite the D88 repaired form writes (d88/forms.h), and what it changes.
struct RepairPlan : d88::D88Rewrite {
    // The bytes written are not the disk's own (else they are copied as they are).
    bool rewrite;
    std::vector<std::string> changes;  // one line each, in d88info's words
};

// The plan for the reader's current disk, of which disk holds the facts
// (DiskSurvey::survey with the same reader); trailing is the bytes after
// it that hold no disk, when it is the image's last. False when the disk
// written would be larger than a size field holds (tracks that share their
// records get a copy each).
[[nodiscard]] bool planRepair(d88::DiskImage& image, const DiskFacts& disk, long long trailing, RepairPlan* plan);

}  // namespace d88rules
