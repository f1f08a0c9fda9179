/*
 * Counts one disk's warnings through forEachWarning, without the image's own.
 */
#include "image_facts.h"

namespace d88info {

int warningCount(const DiskReport& disk) {
    int count = 0;
    forEachWarning(disk, [&count](const Warning&) { ++count; });
    return count;
}

}  // namespace d88info
