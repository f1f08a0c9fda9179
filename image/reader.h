// The reader behind DiskImage: its operations, as the public header gives
// them, and all its state (the read window and the memory of the records
// it has walked). DiskImage holds one in storage of a fixed size, so that
// what lives here may change without changing DiskImage's size or layout.
#pragma once

#include <cstdint>
#include <cstdio>

#include <d88/disk_image.h>

namespace d88 {

class Reader {
public:
    // The operations DiskImage documents, each the same.
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool open(const char* path);
    int diskCount() const;
    bool selectDisk(int index);
    void setSectorRange(int first, int last);

    int readSector(int track, int c, int h, int r, int n, std::uint8_t* destination, int maxLength);
    int readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length);
    int readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length, RunVisitor visitor,
                    void* context);
    int listSectorIds(int track, std::uint8_t* destination, int capacity);
    int listRecordHeaders(int track, RecordHeader* destination, int capacity);
    int listRecordHeaders(int track, int first, RecordHeader* destination, int capacity);
    int recordCount(int track);
    int readRecordData(int track, int index, std::uint8_t* destination, int maxLength);
    bool findRecordHeader(int track, int c, int h, int r, int n, RecordHeader* header);
    void nextSector(int* track, int* c, int* h, int* r) const;

    const char* diskName() const;
    int mediaType() const;
    int writeProtect() const;
    std::int32_t trackTableEntry(int track) const;
    int selectedDisk() const;
    int diskOffset() const;
    int diskSize() const;
    bool readFailed() const;
    int failureReason() const;
    long long fileSize() const;
    bool changedSinceOpen() const;

private:
    // One record header as a walk reaches it.
    struct WalkRecord {
        std::uint32_t id;      // C, H, R, N from the high byte down
        std::uint16_t count, length;
        std::uint32_t offset;  // of its header, from the disk's start
        std::uint8_t density, deleted, status;
    };

    void resetCurrentDisk();
    void noteReadFailure(int reason);
    long long diskEnd() const;
    bool readHeaderAt(long long position, std::uint8_t* header);
    bool walkTo(int track);
    bool parseRecordAt(long long offset, WalkRecord* record);
    int findInChain(long long offset) const;
    void recentreChain(int from, int to);
    void refreshReach(int from, int to);
    int findWalkEnd(int from) const;
    void forgetWalk();
    static std::uint32_t idOf(int c, int h, int r, int n);
    int findInWalk(std::uint32_t id);
    int indexSlot(std::uint32_t id) const;
    void indexRecord(int index, bool first);
    void unindexSlot(int slot);
    void clearIndex();
    void syncIndex();
    const WalkRecord* findSector(int track, int c, int h, int r, int n);
    RecordHeader headerOf(const WalkRecord& record) const;
    int walkTrack(int track, int maxRecords, std::uint8_t* ids);
    // The walks read through a window over the stream, so that stepping
    // from record to record costs no system call.
    int readBytes(std::uint8_t* destination, int count);
    const std::uint8_t* takeBytes(int count);
    bool fillWindow(int needed);
    void forgetReads();

    std::FILE* stream_;
    long long fileSize_;  // at open: no read goes past it
    long long modifiedSeconds_;
    long modifiedNanoseconds_;
    std::int32_t selectedDisk_;  // index of the current disk, -1 when none
    std::int32_t diskCount_;
    std::int32_t firstSector_;
    std::int32_t lastSector_;
    std::int32_t diskOffsets_[kMaxDisks];
    std::int32_t diskSize_;
    std::int32_t diskOffset_;
    std::int32_t trackOffsets_[kTrackCount];
    std::int32_t mediaType_;
    std::int32_t writeProtect_;
    char diskName_[kNameLength + 1];
    long long position_;  // where the next read through the window starts, in the file
    int failureReason_;   // errno of the failed open or the first read error, 0 when none
    bool readFailed_;

    // 2 MiB takes in a whole track of 65,535 empty records and most whole disks.
    static constexpr int kWindowSize = 2 * 1024 * 1024;
    // After a record of more data than this, a walk reads only kSparseFill
    // bytes for the next header.
    static constexpr int kSparseData = 16 * 1024;
    static constexpr int kSparseFill = 4096;
    std::uint8_t window_[kWindowSize];  // the file bytes from windowStart_ on
    long long windowStart_;
    int windowLength_;
    int fillLength_;  // what a refill reads

    // Records walked so far: chain_[chainBegin_, chainEnd_) are consecutive
    // records of the current disk, each the one after the one before, so
    // their offsets rise. A walk over a track is a stretch of them,
    // chain_[walkBegin_, walkEnd_), with an index of the first record of
    // each ID in the stretch it was last made for (open addressing, chain
    // index + 1, 0 empty).
    static constexpr int kMaxWalk = 65535;  // a count holds no more
    static constexpr int kChainMiddle = kMaxWalk + 1;
    static constexpr int kChainCapacity = 3 * kChainMiddle;  // room for a walk before and after the middle
    static constexpr int kIndexBits = 17;
    static constexpr int kIndexSize = 1 << kIndexBits;
    WalkRecord chain_[kChainCapacity];
    WalkRecord fresh_[kMaxWalk];  // records of a walk not yet joined to the chain
    int chainBegin_, chainEnd_;
    bool chainClosed_;  // no header fits after the chain's last record
    // A walk from chain index b ends at the first record i >= b whose
    // reach, i - count + 1, is b or more. The highest reach of each block
    // of records lets a walk over known records skip whole blocks.
    static constexpr int kBlockBits = 8;
    std::int32_t blockReach_[kChainCapacity >> kBlockBits];
    int walkBegin_, walkEnd_;
    bool walkKept_;  // the chain and walk may be used again
    std::int32_t walkIndex_[kIndexSize];
    std::int32_t usedSlots_[kMaxWalk];  // the index slots to clear for the next walk
    int usedSlotCount_;
    bool usedSlotsLost_;  // more were used than listed: clear them all
    int indexedBegin_, indexedEnd_;
    bool indexValid_;
    bool walkReadFailed_;  // a read failed during the walk
};


}  // namespace d88
