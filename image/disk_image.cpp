#include <d88/disk_image.h>
#include <d88/record_state.h>

#include <atomic>
#include <cerrno>

#include <climits>
#include <cstring>
#include <new>

#include <d88/d88_layout.h>
#include <d88/image_file.h>

namespace d88 {

namespace {

// 128 << 23 is the largest sector size that fits an int.
constexpr int kMaxSizeCode = 23;

}  // namespace

// All a DiskImage holds, in the storage its header sets aside: what lives
// here may change without changing DiskImage's size or layout.
struct DiskImage::State {
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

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
    const State::WalkRecord* findSector(int track, int c, int h, int r, int n);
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
    long long streamAt_;  // where readFileBytes left the stream, -1 after any other read
    int failureReason_;   // errno of the failed open or the first read error, 0 when none
    bool readFailed_;
    // Reads from the file finished since open, and as far as
    // changedWhileRead last looked. Atomic: d88conv writes a file (and so
    // looks) in one thread while the next disk is read in another.
    std::atomic<long long> reads_;
    mutable std::atomic<long long> readsLooked_;
    mutable std::atomic<bool> seenChanged_;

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
    bool usedSlotsLost_;  // more were used than listed, or it was never zeroed: zero it whole
    int indexedBegin_, indexedEnd_;
    bool indexValid_;
    bool walkReadFailed_;  // a read failed during the walk
};

const RecordState kRecordStates[kRecordStateCount] = {
    {0x00, 0, "good"},
    {0x10, kDeletedMark, "deleted data"},
    {0xA0, kIdCrcError, "ID CRC error"},
    {0xB0, kDataCrcError, "data CRC error"},
    {0xE0, kNoAddressMark, "no address mark"},
    {0xF0, kNoDataMark, "no data mark"},
};

const char* recordStatusWords(int status) {
    for (const RecordState& state : kRecordStates)
        if (state.status == status) return state.words;
    return nullptr;
}

unsigned recordFlagsOf(int density, int deleted, int status) {
    unsigned flags = (density & kSingleDensityByte) != 0 ? kSingleDensity : 0u;
    if (deleted != 0) flags |= kDeletedMark;
    unsigned named = kOtherStatus;
    for (const RecordState& state : kRecordStates)
        if (state.status == status) named = state.flag;
    return flags | named;
}

int statusOf(unsigned flags) {
    // The deleted mark has a byte of its own: the status says it only
    // where the controller reported nothing else.
    for (const RecordState& state : kRecordStates)
        if (state.flag != kDeletedMark && (flags & state.flag) != 0) return state.status;
    return (flags & kDeletedMark) != 0 ? 0x10 : 0x00;
}

DiskImage::DiskImage() {
    static_assert(sizeof(State) <= kStateSize, "the state fits the storage the header sets aside");
    static_assert(alignof(State) <= 16, "and is aligned in it");
    new (state_) State();
}

DiskImage::~DiskImage() { state().~State(); }

DiskImage::State& DiskImage::state() { return *std::launder(reinterpret_cast<State*>(state_)); }

const DiskImage::State& DiskImage::state() const { return *std::launder(reinterpret_cast<const State*>(state_)); }

DiskImage::State::State()
    : stream_(nullptr),
      fileSize_(0),
      modifiedSeconds_(0),
      modifiedNanoseconds_(0),
      selectedDisk_(-1),
      diskCount_(0),
      firstSector_(1),
      lastSector_(16),
      diskOffsets_(),
      diskSize_(0),
      diskOffset_(0),
      trackOffsets_(),
      mediaType_(-1),
      writeProtect_(0),
      diskName_(),
      position_(0),
      streamAt_(-1),
      failureReason_(0),
      readFailed_(false),
      reads_(0),
      readsLooked_(-1),
      seenChanged_(false),
      windowStart_(0),
      windowLength_(0),
      fillLength_(kWindowSize),
      chainBegin_(kChainMiddle),
      chainEnd_(kChainMiddle),
      chainClosed_(false),
      blockReach_(),
      walkBegin_(kChainMiddle),
      walkEnd_(kChainMiddle),
      walkKept_(false),
      // The index is zeroed when first built, not here: a reader that never
      // looks a sector up (of an HFE file, a raw image) never pays for it.
      usedSlotCount_(0),
      usedSlotsLost_(true),
      indexedBegin_(0),
      indexedEnd_(0),
      indexValid_(false),
      walkReadFailed_(false) {}

DiskImage::State::~State() {
    forgetReads();
    if (stream_ != nullptr) std::fclose(stream_);
}

bool DiskImage::open(const char* path) {
    State& s = state();
    s.forgetReads();
    if (s.stream_ != nullptr) std::fclose(s.stream_);
    s.stream_ = nullptr;
    s.diskCount_ = 0;
    s.selectedDisk_ = -1;
    s.mediaType_ = -1;
    s.failureReason_ = 0;
    s.readFailed_ = false;
    s.fileSize_ = 0;
    s.streamAt_ = -1;
    s.reads_ = 0;
    s.readsLooked_ = -1;
    s.seenChanged_ = false;
    if (path == nullptr) return true;

    // Nothing of an earlier image may be read through this one.
    s.resetCurrentDisk();
    FileStamp stamp;
    s.stream_ = openRegularFile(path, &stamp, &s.failureReason_);
    if (s.stream_ == nullptr) return false;
    s.fileSize_ = stamp.size;
    s.modifiedSeconds_ = stamp.modifiedSeconds;
    s.modifiedNanoseconds_ = stamp.modifiedNanoseconds;
    auto refuse = [&s](int reason) {
        std::fclose(s.stream_);
        s.stream_ = nullptr;
        s.failureReason_ = reason;
        s.readFailed_ = false;
        return false;
    };
    // The window does the buffering; a stdio buffer would only copy twice.
    std::setvbuf(s.stream_, nullptr, _IONBF, 0);
    if (!seekTo(s.stream_, 0)) return refuse(errno);

    std::uint8_t header[kDiskHeaderSize];
    long long position = 0;
    while (s.diskCount_ < kMaxDisks) {
        s.diskOffsets_[s.diskCount_] = static_cast<std::int32_t>(position);
        if (!s.readHeaderAt(position, header)) {
            // A directory opens like a file but every read fails: not an image.
            if (s.diskCount_ == 0 && s.readFailed_) return refuse(s.failureReason_);
            break;
        }
        position += readLe32(header + kDiskSizeOffset);
        ++s.diskCount_;
        // A size that leads outside the file positions ends the scan.
        if (position < 0 || position > INT32_MAX) break;
    }
    return true;
}

int DiskImage::diskCount() const { return state().diskCount_; }

void DiskImage::State::noteReadFailure(int reason) {
    walkReadFailed_ = true;
    if (!readFailed_) {
        readFailed_ = true;
        failureReason_ = reason;
    }
    std::clearerr(stream_);
}

long long DiskImage::State::diskEnd() const { return static_cast<long long>(diskOffset_) + diskSize_; }

void DiskImage::State::resetCurrentDisk() {
    diskOffset_ = -1;
    selectedDisk_ = -1;
    mediaType_ = -1;
    writeProtect_ = 0;
    diskSize_ = 0;
    diskName_[0] = '\0';
}

bool DiskImage::selectDisk(int index) {
    State& s = state();
    if (s.stream_ == nullptr) return false;
    s.resetCurrentDisk();
    if (index < 0 || index >= s.diskCount_) return false;

    // Each disk is read afresh.
    s.forgetReads();
    std::uint8_t header[kDiskHeaderSize];
    // The file may have shrunk since the scan.
    if (!s.readHeaderAt(s.diskOffsets_[index], header)) return false;

    for (int t = 0; t < kTrackCount; ++t) s.trackOffsets_[t] = readLe32(header + kTrackTableOffset + 4 * t);
    s.mediaType_ = header[kMediaTypeOffset];
    s.writeProtect_ = header[kWriteProtectOffset];
    s.diskSize_ = readLe32(header + kDiskSizeOffset);
    int length = 0;
    while (length < kNameLength && header[kNameOffset + length] != 0) ++length;
    std::memcpy(s.diskName_, header + kNameOffset, static_cast<std::size_t>(length));
    std::memset(s.diskName_ + length, 0, static_cast<std::size_t>(kNameLength + 1 - length));
    s.diskOffset_ = s.diskOffsets_[index];
    s.selectedDisk_ = index;
    return true;
}

void DiskImage::setSectorRange(int first, int last) {
    State& s = state();
    s.firstSector_ = first;
    s.lastSector_ = last;
}

// Disk headers are read straight from the stream, outside the window.
bool DiskImage::State::readHeaderAt(long long position, std::uint8_t* header) {
    if (position < 0 || position + kDiskHeaderSize > fileSize_) return false;
    streamAt_ = -1;
    if (!seekTo(stream_, position)) {
        noteReadFailure(errno);
        return false;
    }
    bool whole = std::fread(header, 1, kDiskHeaderSize, stream_) == static_cast<std::size_t>(kDiskHeaderSize);
    ++reads_;
    if (whole) return true;
    if (std::ferror(stream_)) noteReadFailure(errno);
    return false;
}

void DiskImage::State::forgetReads() {
    windowLength_ = 0;
    forgetWalk();
}

// Makes the window hold the needed bytes from position_ on, or as many of
// them as the file has. The caller keeps them inside the current disk.
bool DiskImage::State::fillWindow(int needed) {
    if (position_ >= windowStart_ && position_ + needed <= windowStart_ + windowLength_) return true;
    // Where records hold much data, a walk reads little more than each
    // header, so that what it skips is never copied.
    int most = needed > fillLength_ ? needed : fillLength_;
    // A read before the window (a track that starts just before the one
    // walked last) takes the stretch that ends with the wanted bytes, so
    // that stepping back further finds its bytes there too.
    long long start = position_;
    if (windowLength_ > 0 && position_ < windowStart_) {
        start = position_ + needed - most;
        if (start < diskOffset_) start = diskOffset_;
    }
    windowLength_ = 0;
    streamAt_ = -1;
    if (!seekTo(stream_, start)) {
        noteReadFailure(errno);
        return false;
    }
    // Up to the end of the current disk: nothing beyond it is the disk's
    // own; and up to the end the file had at open.
    long long length = diskEnd() - start;
    if (length > most) length = most;
    if (length > fileSize_ - start) length = fileSize_ - start;
    if (length < 0) length = 0;
    windowStart_ = start;
    windowLength_ = static_cast<int>(std::fread(window_, 1, static_cast<std::size_t>(length), stream_));
    ++reads_;
    if (windowLength_ < length && std::ferror(stream_)) noteReadFailure(errno);
    return true;
}

// The count bytes from position_ on, inside the window, and steps past
// them; nullptr when the disk or the file ends before.
const std::uint8_t* DiskImage::State::takeBytes(int count) {
    // What the window holds lies inside the disk: it is never filled past the
    // disk's end, and a new disk empties it. So only a refill needs the check.
    bool held = position_ >= windowStart_ && position_ + count <= windowStart_ + windowLength_;
    if (!held && (diskEnd() - position_ < count || !fillWindow(count) || windowStart_ + windowLength_ - position_ < count))
        return nullptr;
    const std::uint8_t* bytes = window_ + (position_ - windowStart_);
    position_ += count;
    return bytes;
}

// Copies up to count bytes from position_ on; gives how many the disk and
// the file had.
int DiskImage::State::readBytes(std::uint8_t* destination, int count) {
    long long inDisk = diskEnd() - position_;
    if (inDisk < count) count = inDisk > 0 ? static_cast<int>(inDisk) : 0;
    if (count == 0 || !fillWindow(count)) return 0;
    long long available = windowStart_ + windowLength_ - position_;
    int got = available < count ? static_cast<int>(available) : count;
    std::memcpy(destination, window_ + (position_ - windowStart_), static_cast<std::size_t>(got));
    position_ += got;
    return got;
}

void DiskImage::State::forgetWalk() {
    clearIndex();
    chainBegin_ = chainEnd_ = walkBegin_ = walkEnd_ = kChainMiddle;
    chainClosed_ = false;
    walkKept_ = false;
}

// Reads the record header at this offset of the current disk; false when
// no header fits there (the end of the disk or of the file).
inline bool DiskImage::State::parseRecordAt(long long offset, WalkRecord* record) {
    position_ = diskOffset_ + offset;
    // Most headers are in the window already.
    const std::uint8_t* header;
    if (position_ >= windowStart_ && position_ + kSectorHeaderSize <= windowStart_ + windowLength_) {
        header = window_ + (position_ - windowStart_);
        position_ += kSectorHeaderSize;
    } else if ((header = takeBytes(kSectorHeaderSize)) == nullptr) {
        return false;
    }
    record->id = idOf(header[kRecordC], header[kRecordH], header[kRecordR], header[kRecordN]);
    record->count = static_cast<std::uint16_t>(readLe16(header + kRecordCountOffset));
    record->length = static_cast<std::uint16_t>(readLe16(header + kRecordLengthOffset));
    record->offset = static_cast<std::uint32_t>(offset);
    record->density = header[kRecordDensity];
    record->deleted = header[kRecordDeleted];
    record->status = header[kRecordStatus];
    // Where records hold much data, the next header is read with little around it.
    fillLength_ = record->length > kSparseData ? kSparseFill : kWindowSize;
    return true;
}

// Where the record after this one starts, from the disk's start.
static long long nextOffset(std::uint32_t offset, std::uint16_t length) {
    return static_cast<long long>(offset) + kSectorHeaderSize + length;
}

// The reach of one record of the chain.
static int reachOf(int index, std::uint16_t count) { return index - count + 1; }

// Sets the highest reach of the blocks that hold chain_[from, to), from
// the records of the chain in them.
void DiskImage::State::refreshReach(int from, int to) {
    if (from >= to) return;
    for (int block = from >> kBlockBits; block <= (to - 1) >> kBlockBits; ++block) {
        int begin = block << kBlockBits, end = (block + 1) << kBlockBits;
        if (begin < chainBegin_) begin = chainBegin_;
        if (end > chainEnd_) end = chainEnd_;
        std::int32_t highest = INT32_MIN;
        for (int i = begin; i < end; ++i)
            if (reachOf(i, chain_[i].count) > highest) highest = reachOf(i, chain_[i].count);
        blockReach_[block] = highest;
    }
}

// The chain index of the record that ends the walk from walkBegin_ among
// chain_[from, chainEnd_), or chainEnd_ when none of them does.
int DiskImage::State::findWalkEnd(int from) const {
    for (int index = from; index < chainEnd_;) {
        int block = index >> kBlockBits;
        int end = (block + 1) << kBlockBits;
        if (blockReach_[block] < walkBegin_) {
            index = end;
            continue;
        }
        if (end > chainEnd_) end = chainEnd_;
        for (; index < end; ++index)
            if (reachOf(index, chain_[index].count) >= walkBegin_) return index;
    }
    return chainEnd_;
}

// The chain index of the record at this offset, or -1.
int DiskImage::State::findInChain(long long offset) const {
    int low = chainBegin_, high = chainEnd_;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (chain_[middle].offset < offset) low = middle + 1;
        else high = middle;
    }
    return low < chainEnd_ && chain_[low].offset == offset ? low : -1;
}

// Keeps chain_[from, to) alone, moved to start at the middle, so that a
// walk's worth of room lies before and after it.
void DiskImage::State::recentreChain(int from, int to) {
    int shift = kChainMiddle - from;
    indexValid_ = false;
    std::memmove(chain_ + kChainMiddle, chain_ + from, static_cast<std::size_t>(to - from) * sizeof(WalkRecord));
    if (to < chainEnd_) chainClosed_ = false;
    chainBegin_ = kChainMiddle;
    chainEnd_ = to + shift;
    walkBegin_ += shift;
    walkEnd_ += shift;
    refreshReach(chainBegin_, chainEnd_);
}

// Makes the latest walk that of the track; false when the track is absent
// or cannot be looked at. The walk takes the records from the track's
// first on, and ends after the record whose place in it reaches its own
// count - 1 (">=" rather than "==", so that counts that differ from record
// to record cannot let it run on through the file; a count of 0 ends it
// after its record; a count is at most 65,535, so is the walk), or where a
// header no longer fits in the disk or the file.
bool DiskImage::State::walkTo(int track) {
    if (stream_ == nullptr) return false;
    if (track < 0 || track >= kTrackCount) return false;
    std::int32_t offset = trackOffsets_[track];
    // 0 marks an absent track; a negative one cannot lie inside the disk.
    if (offset <= 0 || offset > diskSize_) return false;
    if (walkKept_ && walkBegin_ < walkEnd_ && chain_[walkBegin_].offset == static_cast<std::uint32_t>(offset))
        return true;
    // A walk that a read error cut short is no outcome: the next one reads again.
    if (!walkKept_) forgetWalk();
    walkReadFailed_ = false;

    int index = findInChain(offset);
    int walked = 0;  // records of the walk so far
    if (chainEnd_ == chainBegin_) {
        // The first walk of a disk is read straight onto the chain.
        chainBegin_ = chainEnd_ = walkBegin_ = index = kChainMiddle;
        chainClosed_ = false;
    } else if (index < 0) {
        // Records not seen yet, until the walk ends or reaches the chain.
        int join = -1;
        bool cut = false;
        for (long long next = offset;;) {
            WalkRecord& record = fresh_[walked];
            if (!parseRecordAt(next, &record)) {
                cut = true;
                break;
            }
            if (walked++ >= record.count - 1) break;
            next = nextOffset(record.offset, record.length);
            if ((join = findInChain(next)) >= 0) break;
        }
        if (join < 0) {
            // A stretch of its own: it becomes the chain.
            indexValid_ = false;
            std::memcpy(chain_ + kChainMiddle, fresh_, static_cast<std::size_t>(walked) * sizeof(WalkRecord));
            chainBegin_ = walkBegin_ = kChainMiddle;
            chainEnd_ = walkEnd_ = kChainMiddle + walked;
            chainClosed_ = cut;
            refreshReach(chainBegin_, chainEnd_);
            fillLength_ = kWindowSize;
            walkKept_ = !walkReadFailed_;
            return true;
        }
        // The records before the join are another way into the chain: they go.
        walkBegin_ = walkEnd_ = join;
        int dropped = chainBegin_;
        if (dropped < join) indexValid_ = false;
        if (join - walked < 0) recentreChain(join, chainEnd_ - join > kMaxWalk ? join + kMaxWalk : chainEnd_);
        else chainBegin_ = join;
        chainBegin_ -= walked;
        std::memcpy(chain_ + chainBegin_, fresh_, static_cast<std::size_t>(walked) * sizeof(WalkRecord));
        refreshReach(chainBegin_ < dropped ? chainBegin_ : dropped, walkBegin_);
        index = walkBegin_;
        walkBegin_ = chainBegin_;
    } else {
        walkBegin_ = index;
    }
    // Records already read, and past the chain's end new ones onto it.
    int end = findWalkEnd(index);
    if (end < chainEnd_) {
        walkEnd_ = end + 1;
    } else {
        // New records onto the chain's end, after its last one (or at the
        // track's start on an empty chain), until one ends the walk.
        walkEnd_ = chainEnd_;
        while (!chainClosed_) {
            if (chainEnd_ == kChainCapacity) recentreChain(walkBegin_, chainEnd_);
            long long next = chainEnd_ > chainBegin_
                                 ? nextOffset(chain_[chainEnd_ - 1].offset, chain_[chainEnd_ - 1].length)
                                 : static_cast<long long>(offset);
            WalkRecord& record = chain_[chainEnd_];
            if (!parseRecordAt(next, &record)) {
                chainClosed_ = true;
                break;
            }
            int added = chainEnd_++;
            walkEnd_ = chainEnd_;
            // The block's highest reach so far is that of the chain's records in it, if any.
            std::int32_t reach = reachOf(added, record.count);
            std::int32_t& highest = blockReach_[added >> kBlockBits];
            if ((added & ((1 << kBlockBits) - 1)) == 0 || added == chainBegin_ || reach > highest) highest = reach;
            if (reach >= walkBegin_) break;
        }
    }
    fillLength_ = kWindowSize;
    walkKept_ = !walkReadFailed_;
    return true;
}

std::uint32_t DiskImage::State::idOf(int c, int h, int r, int n) { return packSectorId(SectorId{c, h, r, n}); }

namespace {

constexpr std::uint32_t indexHome(std::uint32_t id, int bits) { return (id * 2654435761u) >> (32 - bits); }

}  // namespace

// The index slot that holds this ID, or -1.
int DiskImage::State::indexSlot(std::uint32_t id) const {
    constexpr std::uint32_t kMask = kIndexSize - 1;
    for (std::uint32_t slot = indexHome(id, kIndexBits);; slot = (slot + 1) & kMask) {
        if (walkIndex_[slot] == 0) return -1;
        if (chain_[walkIndex_[slot] - 1].id == id) return static_cast<int>(slot);
    }
}

// Makes chain_[index] the record the index gives for its ID; when first
// is set, only if the index has none for it yet.
void DiskImage::State::indexRecord(int index, bool first) {
    constexpr std::uint32_t kMask = kIndexSize - 1;
    std::uint32_t id = chain_[index].id;
    std::uint32_t slot = indexHome(id, kIndexBits);
    while (walkIndex_[slot] != 0 && chain_[walkIndex_[slot] - 1].id != id) slot = (slot + 1) & kMask;
    if (walkIndex_[slot] != 0 && first) return;
    if (walkIndex_[slot] == 0) {
        if (usedSlotCount_ < kMaxWalk) usedSlots_[usedSlotCount_++] = static_cast<std::int32_t>(slot);
        else usedSlotsLost_ = true;
    }
    walkIndex_[slot] = index + 1;
}

// Empties a slot, moving later ones of its probe run back so that every
// ID stays reachable from its home slot.
void DiskImage::State::unindexSlot(int slot) {
    constexpr int kMask = kIndexSize - 1;
    int hole = slot;
    walkIndex_[hole] = 0;
    for (int next = (hole + 1) & kMask; walkIndex_[next] != 0; next = (next + 1) & kMask) {
        int home = static_cast<int>(indexHome(chain_[walkIndex_[next] - 1].id, kIndexBits));
        // The entry may fill the hole when its home is not inside (hole, next].
        bool homeBetween = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (homeBetween) continue;
        walkIndex_[hole] = walkIndex_[next];
        walkIndex_[next] = 0;
        hole = next;
    }
}

// An index whose used slots were not all listed stays so, and is zeroed
// whole when syncIndex next builds it: nothing reads it before.
void DiskImage::State::clearIndex() {
    if (!usedSlotsLost_)
        for (int i = 0; i < usedSlotCount_; ++i) walkIndex_[usedSlots_[i]] = 0;
    usedSlotCount_ = 0;
    indexValid_ = false;
}

// Makes the index that of the latest walk: the first record of each ID in
// it. A walk that starts at or before the one indexed and reaches it (a
// track that starts just before the last one) changes only its ends.
void DiskImage::State::syncIndex() {
    if (indexValid_ && indexedBegin_ == walkBegin_ && indexedEnd_ == walkEnd_) return;
    long long change = static_cast<long long>(indexedBegin_ - walkBegin_) +
                       (walkEnd_ > indexedEnd_ ? walkEnd_ - indexedEnd_ : indexedEnd_ - walkEnd_);
    if (indexValid_ && walkBegin_ <= indexedBegin_ && walkEnd_ >= indexedBegin_ && change < walkEnd_ - walkBegin_) {
        for (int i = walkEnd_; i < indexedEnd_; ++i) {
            int slot = indexSlot(chain_[i].id);
            if (slot >= 0 && walkIndex_[slot] - 1 == i) unindexSlot(slot);
        }
        for (int i = indexedEnd_; i < walkEnd_; ++i) indexRecord(i, true);
        for (int i = indexedBegin_ - 1; i >= walkBegin_; --i) indexRecord(i, false);
    } else {
        // indexRecord(i, true) written out: a whole walk is indexed on this
        // path, and the call costs some 15% of a run over long tracks.
        clearIndex();
        if (usedSlotsLost_) {
            std::memset(walkIndex_, 0, sizeof walkIndex_);
            usedSlotsLost_ = false;
        }
        constexpr std::uint32_t kMask = kIndexSize - 1;
        for (int i = walkBegin_; i < walkEnd_; ++i) {
            std::uint32_t id = chain_[i].id;
            std::uint32_t slot = indexHome(id, kIndexBits);
            while (walkIndex_[slot] != 0 && chain_[walkIndex_[slot] - 1].id != id) slot = (slot + 1) & kMask;
            if (walkIndex_[slot] != 0) continue;  // a later record of the same ID is never found
            walkIndex_[slot] = i + 1;
            // A walk has at most kMaxWalk IDs: the list of used slots holds them.
            usedSlots_[usedSlotCount_++] = static_cast<std::int32_t>(slot);
        }
    }
    indexedBegin_ = walkBegin_;
    indexedEnd_ = walkEnd_;
    indexValid_ = true;
}

// The chain index of the first record of the latest walk with this ID, or -1.
int DiskImage::State::findInWalk(std::uint32_t id) {
    syncIndex();
    int slot = indexSlot(id);
    return slot < 0 ? -1 : walkIndex_[slot] - 1;
}

// The record readSector reads for this ID: the first one of the walk that
// carries it, unless that is the record of count 0 that ends the walk.
const DiskImage::State::WalkRecord* DiskImage::State::findSector(int track, int c, int h, int r, int n) {
    if (!walkTo(track)) return nullptr;
    // An ID part outside a byte matches no record.
    if ((c | h | r | n) & ~0xFF) return nullptr;
    int index = findInWalk(idOf(c, h, r, n));
    if (index < 0 || chain_[index].count == 0) return nullptr;
    return &chain_[index];
}

RecordHeader DiskImage::State::headerOf(const WalkRecord& record) const {
    return RecordHeader{static_cast<std::uint8_t>(record.id >> 24),
                        static_cast<std::uint8_t>(record.id >> 16),
                        static_cast<std::uint8_t>(record.id >> 8),
                        static_cast<std::uint8_t>(record.id),
                        record.count,
                        record.length,
                        record.density,
                        record.deleted,
                        record.status,
                        diskOffset_ + static_cast<long long>(record.offset)};
}

int DiskImage::readSector(int track, int c, int h, int r, int n, std::uint8_t* destination, int maxLength) {
    State& s = state();
    if (destination == nullptr || maxLength <= 0) return 0;
    const State::WalkRecord* record = s.findSector(track, c, h, r, n);
    if (record == nullptr) return 0;
    s.position_ = s.diskOffset_ + static_cast<long long>(record->offset) + kSectorHeaderSize;
    int wanted = record->length < maxLength ? record->length : maxLength;
    return s.readBytes(destination, wanted);
}

bool DiskImage::findRecordHeader(int track, int c, int h, int r, int n, RecordHeader* header) {
    State& s = state();
    if (header == nullptr) return false;
    const State::WalkRecord* record = s.findSector(track, c, h, r, n);
    if (record == nullptr) return false;
    *header = s.headerOf(*record);
    return true;
}

int DiskImage::readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length) {
    return readSectors(track, c, h, r, n, destination, length, nullptr, nullptr);
}

int DiskImage::readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length,
                           RunVisitor visitor, void* context) {
    State& s = state();
    if (destination == nullptr || length <= 0) return 0;
    if (n < 0 || n > kMaxSizeCode) return 0;
    int sum = 0;
    int chunk = 128 << n;
    while (sum < length) {
        if (length - sum < chunk) chunk = length - sum;
        RunSector sector{SectorPlace{track, SectorId{c, h, r, n}}, false, {}, chunk, 0};
        const State::WalkRecord* record = s.findSector(track, c, h, r, n);
        if (record != nullptr) {
            sector.found = true;
            sector.header = s.headerOf(*record);
            s.position_ = s.diskOffset_ + static_cast<long long>(record->offset) + kSectorHeaderSize;
            sector.copied = s.readBytes(destination + sum, record->length < chunk ? record->length : chunk);
        }
        if (visitor != nullptr) visitor(context, sector);
        if (sector.copied < chunk) return sum;
        sum += chunk;
        // A sector was found, so R, C and track are small: no overflow here.
        nextSector(&track, &c, &h, &r);
    }
    return sum;
}

void DiskImage::nextSector(int* track, int* c, int* h, int* r) const {
    const State& s = state();
    // Saturating, so that no ID a caller passes can overflow.
    auto increment = [](int* value) {
        if (*value < INT_MAX) ++*value;
    };
    if (*r != s.lastSector_) {
        increment(r);
        return;
    }
    increment(track);
    if (*h == 0) {
        *h = 1;
    } else {
        *h = 0;
        increment(c);
    }
    *r = s.firstSector_;
}

int DiskImage::listSectorIds(int track, std::uint8_t* destination, int capacity) {
    State& s = state();
    if (destination == nullptr || capacity <= 0) return 0;
    return 4 * s.walkTrack(track, capacity / 4, destination);
}

int DiskImage::listRecordHeaders(int track, RecordHeader* destination, int capacity) {
    return listRecordHeaders(track, 0, destination, capacity);
}

int DiskImage::listRecordHeaders(int track, int first, RecordHeader* destination, int capacity) {
    State& s = state();
    if (destination == nullptr || capacity <= 0 || first < 0) return 0;
    if (!s.walkTo(track) || first >= s.walkEnd_ - s.walkBegin_) return 0;
    int listed = s.walkEnd_ - s.walkBegin_ - first < capacity ? s.walkEnd_ - s.walkBegin_ - first : capacity;
    for (int i = 0; i < listed; ++i) destination[i] = s.headerOf(s.chain_[s.walkBegin_ + first + i]);
    return listed;
}

int DiskImage::recordCount(int track) {
    State& s = state();
    return s.walkTo(track) ? s.walkEnd_ - s.walkBegin_ : 0;
}

int DiskImage::readRecordData(int track, int index, std::uint8_t* destination, int maxLength) {
    State& s = state();
    if (destination == nullptr || maxLength <= 0 || index < 0) return 0;
    if (!s.walkTo(track) || index >= s.walkEnd_ - s.walkBegin_) return 0;
    const State::WalkRecord& record = s.chain_[s.walkBegin_ + index];
    s.position_ = s.diskOffset_ + static_cast<long long>(record.offset) + kSectorHeaderSize;
    return s.readBytes(destination, record.length < maxLength ? record.length : maxLength);
}

// Lists up to maxRecords records of the track as 4-byte IDs; gives the
// number of records listed.
int DiskImage::State::walkTrack(int track, int maxRecords, std::uint8_t* ids) {
    if (!walkTo(track)) return 0;
    int listed = walkEnd_ - walkBegin_ < maxRecords ? walkEnd_ - walkBegin_ : maxRecords;
    for (int i = 0; i < listed; ++i) {
        std::uint32_t id = chain_[walkBegin_ + i].id;
        std::uint8_t* out = ids + 4 * i;
        out[0] = static_cast<std::uint8_t>(id >> 24);
        out[1] = static_cast<std::uint8_t>(id >> 16);
        out[2] = static_cast<std::uint8_t>(id >> 8);
        out[3] = static_cast<std::uint8_t>(id);
    }
    return listed;
}

const char* DiskImage::diskName() const { return state().diskName_; }

int DiskImage::mediaType() const { return state().mediaType_; }

int DiskImage::writeProtect() const { return state().writeProtect_; }

std::int32_t DiskImage::trackTableEntry(int track) const {
    const State& s = state();
    if (s.selectedDisk_ < 0 || track < 0 || track >= kTrackCount) return 0;
    return s.trackOffsets_[track];
}

int DiskImage::selectedDisk() const { return state().selectedDisk_; }

int DiskImage::diskOffset() const { return state().diskOffset_; }

void DiskImage::assumeDiskSize(std::int32_t size) {
    State& s = state();
    if (s.selectedDisk_ < 0) return;
    // What was walked under the old bound is walked again under the new.
    s.forgetReads();
    s.diskSize_ = size;
}

int DiskImage::diskSize() const { return state().diskSize_; }

int DiskImage::readFileBytes(long long position, std::uint8_t* destination, int length) {
    State& s = state();
    if (s.stream_ == nullptr || destination == nullptr || length <= 0 || position < 0 || position >= s.fileSize_) return 0;
    if (length > s.fileSize_ - position) length = static_cast<int>(s.fileSize_ - position);
    // Pieces read one after another need no seek between them.
    if (position != s.streamAt_ && !seekTo(s.stream_, position)) {
        s.streamAt_ = -1;
        s.noteReadFailure(errno);
        return 0;
    }
    std::size_t got = std::fread(destination, 1, static_cast<std::size_t>(length), s.stream_);
    ++s.reads_;
    s.streamAt_ = position + static_cast<long long>(got);
    if (got < static_cast<std::size_t>(length) && std::ferror(s.stream_)) {
        s.streamAt_ = -1;
        s.noteReadFailure(errno);
    }
    return static_cast<int>(got);
}

bool DiskImage::readFailed() const { return state().readFailed_; }

int DiskImage::failureReason() const { return state().failureReason_; }

long long DiskImage::fileSize() const { return state().fileSize_; }

bool DiskImage::changedSinceOpen() const {
    const State& s = state();
    if (s.stream_ == nullptr) return false;
    FileStamp now;
    if (!stampOf(s.stream_, &now)) return true;
    return now.size != s.fileSize_ || now.modifiedSeconds != s.modifiedSeconds_ ||
           now.modifiedNanoseconds != s.modifiedNanoseconds_;
}

bool DiskImage::changedWhileRead() const {
    const State& s = state();
    if (s.seenChanged_) return true;
    // Reads finished before a look that found the file unchanged were of
    // the file as it was at open. Two looks at once may leave the older
    // count behind: the next look then looks again.
    long long reads = s.reads_;
    if (reads == s.readsLooked_) return false;
    if (changedSinceOpen()) return s.seenChanged_ = true;
    s.readsLooked_ = reads;
    return false;
}

}  // namespace d88
