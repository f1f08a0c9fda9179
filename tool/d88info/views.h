// d88info's three ways of printing an inspection, to standard output.
#pragma once

#include <memory>

#include "inspect.h"

namespace d88info {

// The listing people read, every line within 80 columns but the path's;
// verbose adds every record.
std::unique_ptr<View> textView(bool verbose);
// One JSON object per image, one a line.
std::unique_ptr<View> jsonView();
// Only the warnings, one a line.
std::unique_ptr<View> checkView();

}  // namespace d88info
