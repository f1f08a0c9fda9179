/*
 * Builds the wording of warnings and shared-record notes, and holds the table by which a record's
 * flags become fault kinds; both variadic builders format through vformatted.
 */
#include "disk_facts.h"

#include <cstdarg>
#include <cstdio>

namespace d88rules {

std::string vformatted(const char* format, std::va_list args) {
    // Longer text is cut to 255 characters and the terminating null.
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformatted(format, args);
    va_end(args);
    return text;
}

Warning warning(WarningCode code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformatted(format, args);
    va_end(args);
    // mended stays false here; a caller that can mend sets it afterwards.
    return Warning{code, text};
}

// Per-record fault arrays are indexed by row, so deleted data must stay at kDeletedFault, 0. Rows
// may share a code: a track can get two kCrcError warnings.
const FaultKind kFaults[kFaultKinds] = {
    {WarningCode::kDeletedData, d88::kDeletedMark, "record with a deleted-data mark", "records with a deleted-data mark"},
    {WarningCode::kCrcError, d88::kIdCrcError, "ID CRC error", "ID CRC errors"},
    {WarningCode::kCrcError, d88::kDataCrcError, "data CRC error", "data CRC errors"},
    {WarningCode::kFdcError, d88::kNoAddressMark, "record with no address mark", "records with no address mark"},
    {WarningCode::kFdcError, d88::kNoDataMark, "record with no data mark", "records with no data mark"},
    {WarningCode::kFdcError, d88::kOtherStatus, "record with another controller status", "records with another controller status"},
};

std::string sharedRecordsWords(int at, const SharedRecords& s) {
    if (s.count == 1) return formatted("record %d as track %d's %d", at + 1, s.track, s.first + 1);
    // Places are 0-based but shown from 1, so at + count is the last: at 4, count 3 gives 5-7.
    return formatted("records %d-%d as track %d's %d-%d", at + 1, at + s.count, s.track, s.first + 1, s.first + s.count);
}

}  // namespace d88rules
