#include "reader.h"

#include <cerrno>

#include <climits>
#include <cstring>

#include "d88_layout.h"
#include "image_file.h"

namespace d88 {

namespace {

// 128 << 23 is the largest sector size that fits an int.
constexpr int kMaxSizeCode = 23;

}  // namespace

const char* recordStatusWords(int status) {
    switch (status) {
        case 0x00: return "good";
        case 0x10: return "deleted data";
        case 0xA0: return "ID CRC error";
        case 0xB0: return "data CRC error";
        case 0xE0: return "no address mark";
        case 0xF0: return "no data mark";
        default: return nullptr;
    }
}

Reader::Reader()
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
      failureReason_(0),
      readFailed_(false),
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
      walkIndex_(),
      usedSlotCount_(0),
      usedSlotsLost_(false),
      indexedBegin_(0),
      indexedEnd_(0),
      indexValid_(false),
      walkReadFailed_(false) {}

Reader::~Reader() {
    forgetReads();
    if (stream_ != nullptr) std::fclose(stream_);
}

bool Reader::open(const char* path) {
    forgetReads();
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    diskCount_ = 0;
    selectedDisk_ = -1;
    mediaType_ = -1;
    failureReason_ = 0;
    readFailed_ = false;
    fileSize_ = 0;
    if (path == nullptr) return true;

    // Nothing of an earlier image may be read through this one.
    resetCurrentDisk();
    FileStamp stamp;
    stream_ = openRegularFile(path, &stamp, &failureReason_);
    if (stream_ == nullptr) return false;
    fileSize_ = stamp.size;
    modifiedSeconds_ = stamp.modifiedSeconds;
    modifiedNanoseconds_ = stamp.modifiedNanoseconds;
    auto refuse = [this](int reason) {
        std::fclose(stream_);
        stream_ = nullptr;
        failureReason_ = reason;
        readFailed_ = false;
        return false;
    };
    // The window does the buffering; a stdio buffer would only copy twice.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    if (!seekTo(stream_, 0)) return refuse(errno);

    std::uint8_t header[kDiskHeaderSize];
    long long position = 0;
    while (diskCount_ < kMaxDisks) {
        diskOffsets_[diskCount_] = static_cast<std::int32_t>(position);
        if (!readHeaderAt(position, header)) {
            // A directory opens like a file but every read fails: not an image.
            if (diskCount_ == 0 && readFailed_) return refuse(failureReason_);
            break;
        }
        position += readLe32(header + kDiskSizeOffset);
        ++diskCount_;
        // A size that leads outside the file positions ends the scan.
        if (position < 0 || position > INT32_MAX) break;
    }
    return true;
}

int Reader::diskCount() const { return diskCount_; }

void Reader::noteReadFailure(int reason) {
    walkReadFailed_ = true;
    if (!readFailed_) {
        readFailed_ = true;
        failureReason_ = reason;
    }
    std::clearerr(stream_);
}

long long Reader::diskEnd() const { return static_cast<long long>(diskOffset_) + diskSize_; }

void Reader::resetCurrentDisk() {
    diskOffset_ = -1;
    selectedDisk_ = -1;
    mediaType_ = -1;
    writeProtect_ = 0;
    diskSize_ = 0;
    diskName_[0] = '\0';
}

bool Reader::selectDisk(int index) {
    if (stream_ == nullptr) return false;
    resetCurrentDisk();
    if (index < 0 || index >= diskCount_) return false;

    // Each disk is read afresh.
    forgetReads();
    std::uint8_t header[kDiskHeaderSize];
    // The file may have shrunk since the scan.
    if (!readHeaderAt(diskOffsets_[index], header)) return false;

    for (int t = 0; t < kTrackCount; ++t) trackOffsets_[t] = readLe32(header + kTrackTableOffset + 4 * t);
    mediaType_ = header[kMediaTypeOffset];
    writeProtect_ = header[kWriteProtectOffset];
    diskSize_ = readLe32(header + kDiskSizeOffset);
    int length = 0;
    while (length < kNameLength && header[kNameOffset + length] != 0) ++length;
    std::memcpy(diskName_, header + kNameOffset, static_cast<std::size_t>(length));
    std::memset(diskName_ + length, 0, static_cast<std::size_t>(kNameLength + 1 - length));
    diskOffset_ = diskOffsets_[index];
    selectedDisk_ = index;
    return true;
}

void Reader::setSectorRange(int first, int last) {
    firstSector_ = first;
    lastSector_ = last;
}

// Disk headers are read straight from the stream, outside the window.
bool Reader::readHeaderAt(long long position, std::uint8_t* header) {
    if (position < 0 || position > LONG_MAX || position + kDiskHeaderSize > fileSize_) return false;
    if (!seekTo(stream_, position)) {
        noteReadFailure(errno);
        return false;
    }
    if (std::fread(header, 1, kDiskHeaderSize, stream_) == static_cast<std::size_t>(kDiskHeaderSize)) return true;
    if (std::ferror(stream_)) noteReadFailure(errno);
    return false;
}

void Reader::forgetReads() {
    windowLength_ = 0;
    forgetWalk();
}

// Makes the window hold the needed bytes from position_ on, or as many of
// them as the file has. The caller keeps them inside the current disk.
bool Reader::fillWindow(int needed) {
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
    if (start > LONG_MAX) return false;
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
    if (windowLength_ < length && std::ferror(stream_)) noteReadFailure(errno);
    return true;
}

// The count bytes from position_ on, inside the window, and steps past
// them; nullptr when the disk or the file ends before.
const std::uint8_t* Reader::takeBytes(int count) {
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
int Reader::readBytes(std::uint8_t* destination, int count) {
    long long inDisk = diskEnd() - position_;
    if (inDisk < count) count = inDisk > 0 ? static_cast<int>(inDisk) : 0;
    if (count == 0 || !fillWindow(count)) return 0;
    long long available = windowStart_ + windowLength_ - position_;
    int got = available < count ? static_cast<int>(available) : count;
    std::memcpy(destination, window_ + (position_ - windowStart_), static_cast<std::size_t>(got));
    position_ += got;
    return got;
}

void Reader::forgetWalk() {
    clearIndex();
    chainBegin_ = chainEnd_ = walkBegin_ = walkEnd_ = kChainMiddle;
    chainClosed_ = false;
    walkKept_ = false;
}

// Reads the record header at this offset of the current disk; false when
// no header fits there (the end of the disk or of the file).
inline bool Reader::parseRecordAt(long long offset, WalkRecord* record) {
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
void Reader::refreshReach(int from, int to) {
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
int Reader::findWalkEnd(int from) const {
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
int Reader::findInChain(long long offset) const {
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
void Reader::recentreChain(int from, int to) {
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
bool Reader::walkTo(int track) {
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

std::uint32_t Reader::idOf(int c, int h, int r, int n) { return packSectorId(SectorId{c, h, r, n}); }

namespace {

constexpr std::uint32_t indexHome(std::uint32_t id, int bits) { return (id * 2654435761u) >> (32 - bits); }

}  // namespace

// The index slot that holds this ID, or -1.
int Reader::indexSlot(std::uint32_t id) const {
    constexpr std::uint32_t kMask = kIndexSize - 1;
    for (std::uint32_t slot = indexHome(id, kIndexBits);; slot = (slot + 1) & kMask) {
        if (walkIndex_[slot] == 0) return -1;
        if (chain_[walkIndex_[slot] - 1].id == id) return static_cast<int>(slot);
    }
}

// Makes chain_[index] the record the index gives for its ID; when first
// is set, only if the index has none for it yet.
void Reader::indexRecord(int index, bool first) {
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
void Reader::unindexSlot(int slot) {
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

void Reader::clearIndex() {
    if (usedSlotsLost_) std::memset(walkIndex_, 0, sizeof walkIndex_);
    else
        for (int i = 0; i < usedSlotCount_; ++i) walkIndex_[usedSlots_[i]] = 0;
    usedSlotCount_ = 0;
    usedSlotsLost_ = false;
    indexValid_ = false;
}

// Makes the index that of the latest walk: the first record of each ID in
// it. A walk that starts at or before the one indexed and reaches it (a
// track that starts just before the last one) changes only its ends.
void Reader::syncIndex() {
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
int Reader::findInWalk(std::uint32_t id) {
    syncIndex();
    int slot = indexSlot(id);
    return slot < 0 ? -1 : walkIndex_[slot] - 1;
}

// The record readSector reads for this ID: the first one of the walk that
// carries it, unless that is the record of count 0 that ends the walk.
const Reader::WalkRecord* Reader::findSector(int track, int c, int h, int r, int n) {
    if (!walkTo(track)) return nullptr;
    // An ID part outside a byte matches no record.
    if ((c | h | r | n) & ~0xFF) return nullptr;
    int index = findInWalk(idOf(c, h, r, n));
    if (index < 0 || chain_[index].count == 0) return nullptr;
    return &chain_[index];
}

RecordHeader Reader::headerOf(const WalkRecord& record) const {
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

int Reader::readSector(int track, int c, int h, int r, int n, std::uint8_t* destination, int maxLength) {
    if (destination == nullptr || maxLength <= 0) return 0;
    const WalkRecord* record = findSector(track, c, h, r, n);
    if (record == nullptr) return 0;
    position_ = diskOffset_ + static_cast<long long>(record->offset) + kSectorHeaderSize;
    int wanted = record->length < maxLength ? record->length : maxLength;
    return readBytes(destination, wanted);
}

bool Reader::findRecordHeader(int track, int c, int h, int r, int n, RecordHeader* header) {
    if (header == nullptr) return false;
    const WalkRecord* record = findSector(track, c, h, r, n);
    if (record == nullptr) return false;
    *header = headerOf(*record);
    return true;
}

int Reader::readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length) {
    return readSectors(track, c, h, r, n, destination, length, nullptr, nullptr);
}

int Reader::readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length,
                           RunVisitor visitor, void* context) {
    if (destination == nullptr || length <= 0) return 0;
    if (n < 0 || n > kMaxSizeCode) return 0;
    int sum = 0;
    int chunk = 128 << n;
    while (sum < length) {
        if (length - sum < chunk) chunk = length - sum;
        RunSector sector{SectorPlace{track, SectorId{c, h, r, n}}, false, {}, chunk, 0};
        const WalkRecord* record = findSector(track, c, h, r, n);
        if (record != nullptr) {
            sector.found = true;
            sector.header = headerOf(*record);
            position_ = diskOffset_ + static_cast<long long>(record->offset) + kSectorHeaderSize;
            sector.copied = readBytes(destination + sum, record->length < chunk ? record->length : chunk);
        }
        if (visitor != nullptr) visitor(context, sector);
        if (sector.copied < chunk) return sum;
        sum += chunk;
        // A sector was found, so R, C and track are small: no overflow here.
        nextSector(&track, &c, &h, &r);
    }
    return sum;
}

void Reader::nextSector(int* track, int* c, int* h, int* r) const {
    // Saturating, so that no ID a caller passes can overflow.
    auto increment = [](int* value) {
        if (*value < INT_MAX) ++*value;
    };
    if (*r != lastSector_) {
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
    *r = firstSector_;
}

int Reader::listSectorIds(int track, std::uint8_t* destination, int capacity) {
    if (destination == nullptr || capacity <= 0) return 0;
    return 4 * walkTrack(track, capacity / 4, destination);
}

int Reader::listRecordHeaders(int track, RecordHeader* destination, int capacity) {
    return listRecordHeaders(track, 0, destination, capacity);
}

int Reader::listRecordHeaders(int track, int first, RecordHeader* destination, int capacity) {
    if (destination == nullptr || capacity <= 0 || first < 0) return 0;
    if (!walkTo(track) || first >= walkEnd_ - walkBegin_) return 0;
    int listed = walkEnd_ - walkBegin_ - first < capacity ? walkEnd_ - walkBegin_ - first : capacity;
    for (int i = 0; i < listed; ++i) destination[i] = headerOf(chain_[walkBegin_ + first + i]);
    return listed;
}

int Reader::recordCount(int track) { return walkTo(track) ? walkEnd_ - walkBegin_ : 0; }

int Reader::readRecordData(int track, int index, std::uint8_t* destination, int maxLength) {
    if (destination == nullptr || maxLength <= 0 || index < 0) return 0;
    if (!walkTo(track) || index >= walkEnd_ - walkBegin_) return 0;
    const WalkRecord& record = chain_[walkBegin_ + index];
    position_ = diskOffset_ + static_cast<long long>(record.offset) + kSectorHeaderSize;
    return readBytes(destination, record.length < maxLength ? record.length : maxLength);
}

// Lists up to maxRecords records of the track as 4-byte IDs; gives the
// number of records listed.
int Reader::walkTrack(int track, int maxRecords, std::uint8_t* ids) {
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

const char* Reader::diskName() const { return diskName_; }

int Reader::mediaType() const { return mediaType_; }

int Reader::writeProtect() const { return writeProtect_; }

std::int32_t Reader::trackTableEntry(int track) const {
    if (selectedDisk_ < 0 || track < 0 || track >= kTrackCount) return 0;
    return trackOffsets_[track];
}

int Reader::selectedDisk() const { return selectedDisk_; }

int Reader::diskOffset() const { return diskOffset_; }

int Reader::diskSize() const { return diskSize_; }

bool Reader::readFailed() const { return readFailed_; }

int Reader::failureReason() const { return failureReason_; }

long long Reader::fileSize() const { return fileSize_; }

bool Reader::changedSinceOpen() const {
    if (stream_ == nullptr) return false;
    FileStamp now;
    if (!stampOf(stream_, &now)) return true;
    return now.size != fileSize_ || now.modifiedSeconds != modifiedSeconds_ ||
           now.modifiedNanoseconds != modifiedNanoseconds_;
}

}  // namespace d88
