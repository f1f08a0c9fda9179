// What a controller read of a record, as flags that every disk gives its
// records whatever file it comes from, and the one table that ties each
// flag to the status byte a D88 record header carries and to its words.
// Like the reader, this prints and allocates nothing.
#pragma once

namespace d88 {

enum RecordFlag : unsigned {
    kSingleDensity = 1u << 0,   // written in FM, not MFM
    kDeletedMark = 1u << 1,     // its data field has a deleted-data mark
    kIdCrcError = 1u << 2,      // read with an ID CRC error
    kDataCrcError = 1u << 3,    // read with a data CRC error
    kNoAddressMark = 1u << 4,   // read with no address mark
    kNoDataMark = 1u << 5,      // read with no data mark
    kOtherStatus = 1u << 6,     // read with a controller status none of these is
};
// Flags of what went wrong, the density aside.
constexpr unsigned kFaultFlags = kDeletedMark | kIdCrcError | kDataCrcError | kNoAddressMark | kNoDataMark | kOtherStatus;

// The bit of a D88 record header's density byte that marks an FM record.
constexpr int kSingleDensityByte = 0x40;

// A D88 status byte, the flag it stands for (0 for "good") and its words.
struct RecordState {
    int status;
    unsigned flag;
    const char* words;
};
constexpr int kRecordStateCount = 6;
// "good" (0x00), "deleted data" (0x10), "ID CRC error" (0xa0), "data CRC
// error" (0xb0), "no address mark" (0xe0), "no data mark" (0xf0).
extern const RecordState kRecordStates[kRecordStateCount];

// The flags of a D88 record header's density, deleted-mark and status
// bytes: FM where the density byte has kSingleDensityByte, a deleted mark where its byte
// is not 0 or the status is 0x10, and kOtherStatus for a status byte the
// table does not name.
unsigned recordFlagsOf(int density, int deleted, int status);
// Back: the status byte a D88 header carries for the flags: that of the
// first fault in the table's order but the deleted mark, else 0x10 for a
// deleted mark alone, else 0x00 (other statuses have no byte to go back to).
int statusOf(unsigned flags);

}  // namespace d88
