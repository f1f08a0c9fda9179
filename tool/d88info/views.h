// d88info's three ways of printing an inspection, each to its stream.
#pragma once

#include <cstdio>
#include <memory>

#include "image_facts.h"

namespace d88info {

// The listing people read, every line within 80 columns but the path's;
// verbose adds every record.
std::unique_ptr<View> textView(std::FILE* out, bool verbose);
// One JSON object per image, one a line.
std::unique_ptr<View> jsonView(std::FILE* out);
// Only the warnings, one a line.
std::unique_ptr<View> checkView(std::FILE* out);

}  // namespace d88info
