/*
 * Keeps the warnings as constant rows and finds a row by its code. A caller hands a WarningCode to
 * warningKind, which scans kWarningKinds and returns a reference to the matching row, from which
 * the name, scopes, flags and counting words are read. The rows are const and their texts are
 * literals, so references and pointers taken from them stay good for the whole run.
 */
#include "warning_table.h"

namespace d88rules {

// The columns follow WarningKind's fields: code, name, scopes, damage, fileState, repair, one,
// many. Scopes are bits, so kOfTrack | kOfFile is 4 | 8 = 12. A row beyond kWarningKindCount does
// not compile; a row too few leaves a zeroed one at the end, whose name is null.
const WarningKind kWarningKinds[kWarningKindCount] = {
    {WarningCode::kTrailingBytes, "trailing_bytes", kOfImage, false, false, true, nullptr, nullptr},
    {WarningCode::kTruncated, "truncated", kOfImage, true, false, true, nullptr, nullptr},
    {WarningCode::kMoreDisks, "more_disks", kOfImage, false, false, false, nullptr, nullptr},
    {WarningCode::kSizeZero, "size_zero", kOfImage, false, false, false, nullptr, nullptr},
    {WarningCode::kSizeNegative, "size_negative", kOfImage, false, false, false, nullptr, nullptr},
    {WarningCode::kBadDump, "bad_dump", kOfImage | kOfDisk, true, false, false, nullptr, nullptr},
    {WarningCode::kUnknownDump, "unknown_dump", kOfImage, false, false, false, nullptr, nullptr},
    {WarningCode::kNotD88, "not_d88", kOfImage, false, false, false, nullptr, nullptr},
    {WarningCode::kMediaMismatch, "media_mismatch", kOfDisk, false, false, true, nullptr, nullptr},
    {WarningCode::kMediaUnknown, "media_unknown", kOfDisk, false, false, true, nullptr, nullptr},
    {WarningCode::kTrackInHeader, "track_in_header", kOfDisk, false, false, true, nullptr, nullptr},
    {WarningCode::kTrackPastEnd, "track_past_end", kOfDisk, false, false, true, nullptr, nullptr},
    {WarningCode::kDirectoryMissing, "directory_missing", kOfDisk, true, false, false, nullptr, nullptr},
    {WarningCode::kUnformatted, "unformatted", kOfTrack, false, false, false, nullptr, nullptr},
    {WarningCode::kTrackCutOff, "track_cut_off", kOfTrack, true, false, true, nullptr, nullptr},
    {WarningCode::kTrackOverlap, "track_overlap", kOfTrack, false, false, true, nullptr, nullptr},
    {WarningCode::kCrcError, "crc_error", kOfTrack | kOfFile, true, false, false, nullptr, nullptr},
    {WarningCode::kFdcError, "fdc_error", kOfTrack | kOfFile, true, false, false, nullptr, nullptr},
    {WarningCode::kDeletedData, "deleted_data", kOfTrack | kOfFile, true, false, false, nullptr, nullptr},
    {WarningCode::kOtherId, "other_id", kOfTrack, false, false, false, "other C/H", "other C/H"},
    {WarningCode::kDuplicateId, "duplicate_id", kOfTrack, false, false, true, "duplicate ID", "duplicate IDs"},
    {WarningCode::kLengthNotN, "length_not_n", kOfTrack, false, false, false, "length not N", "lengths not N"},
    {WarningCode::kSectorCount, "sector_count", kOfTrack, false, false, true, "sector count", "sector counts"},
    {WarningCode::kFileIncomplete, "file_incomplete", kOfFile, true, true, false, nullptr, nullptr},
    {WarningCode::kFileNotWritten, "file_not_written", kOfFile, true, true, false, nullptr, nullptr},
};

const WarningKind& warningKind(WarningCode code) {
    // Codes are compared rather than used as an index, so a row's place need not equal its enum
    // value.
    for (const WarningKind& kind : kWarningKinds)
        if (kind.code == code) return kind;
    // A code that no row carries gets the first row, trailing_bytes, so there is a row to refer to
    // for any value.
    return kWarningKinds[0];
}

}  // namespace d88rules
