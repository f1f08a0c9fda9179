#include <d88/disk_image.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace d88 {

namespace {

// Disk header, kDiskHeaderSize bytes at the start of every disk:
//
//   0x00  name, 16 bytes, NUL-padded
//   0x10  (10 bytes not used: the name's terminator, then a reserve)
//   0x1A  write protect, 1 byte: 0x10 protected
//   0x1B  media type, 1 byte
//   0x1C  disk size, 4 bytes: distance to the next disk's header
//   0x20  track table, kTrackCount x 4 bytes: offset of each track's first
//         record from the start of this header, 0 = track absent
constexpr int kNameOffset = 0x00;
constexpr int kWriteProtectOffset = 0x1A;
constexpr int kMediaTypeOffset = 0x1B;
constexpr int kDiskSizeOffset = 0x1C;
constexpr int kTrackTableOffset = 0x20;
static_assert(kNameOffset + kNameLength + 10 == kWriteProtectOffset, "name and reserve end at the write-protect byte");
static_assert(kWriteProtectOffset + 1 == kMediaTypeOffset && kMediaTypeOffset + 1 == kDiskSizeOffset,
              "one byte each");
static_assert(kDiskSizeOffset + 4 == kTrackTableOffset, "the table follows the size");
static_assert(kTrackTableOffset + 4 * kTrackCount == kDiskHeaderSize, "the table ends the header");

// Sector record: a kSectorHeaderSize-byte header, then its data.
//
//   0  C    1  H    2  R    3  N (size code)
//   4  sector count, 2 bytes: records on this track
//   6  density, 1 byte       7  deleted-data mark, 1 byte
//   8  controller status, 1 byte
//   9  (5 bytes not used)
//   14 data length, 2 bytes: data bytes after this header
constexpr int kRecordC = 0;
constexpr int kRecordH = 1;
constexpr int kRecordR = 2;
constexpr int kRecordN = 3;
constexpr int kRecordCountOffset = 4;
constexpr int kRecordDensity = 6;
constexpr int kRecordDeleted = 7;
constexpr int kRecordStatus = 8;
constexpr int kRecordLengthOffset = 14;
static_assert(kRecordN + 1 == kRecordCountOffset && kRecordCountOffset + 2 == kRecordDensity, "ID, then the count");
static_assert(kRecordDensity + 1 == kRecordDeleted && kRecordDeleted + 1 == kRecordStatus, "one byte each");
static_assert(kRecordStatus + 1 + 5 == kRecordLengthOffset, "five bytes not used");
static_assert(kRecordLengthOffset + 2 == kSectorHeaderSize, "the length ends the header");

// 128 << 23 is the largest sector size that fits an int.
constexpr int kMaxSizeCode = 23;

std::int32_t readLe16(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0] | (p[1] << 8));
}

std::int32_t readLe32(const std::uint8_t* p) {
    std::int64_t value = static_cast<std::int64_t>(p[0]) | (static_cast<std::int64_t>(p[1]) << 8) |
                         (static_cast<std::int64_t>(p[2]) << 16) | (static_cast<std::int64_t>(p[3]) << 24);
    if (value > INT32_MAX) value -= 0x100000000LL;
    return static_cast<std::int32_t>(value);
}

}  // namespace

DiskImage::DiskImage()
    : stream_(nullptr),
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
      walkIndex_(),
      usedSlotCount_(0),
      walkStart_(-1),
      walkLength_(0),
      walkIndexed_(false),
      walkReadFailed_(false) {}

DiskImage::~DiskImage() {
    forgetReads();
    if (stream_ != nullptr) std::fclose(stream_);
}

bool DiskImage::open(const char* path) {
    forgetReads();
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    diskCount_ = 0;
    selectedDisk_ = -1;
    mediaType_ = -1;
    failureReason_ = 0;
    readFailed_ = false;
    if (path == nullptr) return true;

    // Nothing of an earlier image may be read through this one.
    resetCurrentDisk();
    stream_ = std::fopen(path, "rb");
    if (stream_ == nullptr) {
        failureReason_ = errno;
        return false;
    }
    auto refuse = [this](int reason) {
        std::fclose(stream_);
        stream_ = nullptr;
        failureReason_ = reason;
        readFailed_ = false;
        return false;
    };
    // The window does the buffering; a stdio buffer would only copy twice.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    // Every walk seeks: a pipe, FIFO or terminal would read as an image of
    // no disks.
    if (std::fseek(stream_, 0, SEEK_SET) != 0) return refuse(errno);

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

int DiskImage::diskCount() const { return diskCount_; }

void DiskImage::noteReadFailure(int reason) {
    walkReadFailed_ = true;
    if (!readFailed_) {
        readFailed_ = true;
        failureReason_ = reason;
    }
    std::clearerr(stream_);
}

long long DiskImage::diskEnd() const { return static_cast<long long>(diskOffset_) + diskSize_; }

void DiskImage::resetCurrentDisk() {
    diskOffset_ = -1;
    selectedDisk_ = -1;
    mediaType_ = -1;
    writeProtect_ = 0;
    diskSize_ = 0;
    diskName_[0] = '\0';
}

bool DiskImage::selectDisk(int index) {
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

void DiskImage::setSectorRange(int first, int last) {
    firstSector_ = first;
    lastSector_ = last;
}

// Disk headers are read straight from the stream, outside the window.
bool DiskImage::readHeaderAt(long long position, std::uint8_t* header) {
    if (position < 0 || position > LONG_MAX) return false;
    if (std::fseek(stream_, static_cast<long>(position), SEEK_SET) != 0) {
        noteReadFailure(errno);
        return false;
    }
    if (std::fread(header, 1, kDiskHeaderSize, stream_) == static_cast<std::size_t>(kDiskHeaderSize)) return true;
    if (std::ferror(stream_)) noteReadFailure(errno);
    return false;
}

void DiskImage::forgetReads() {
    windowLength_ = 0;
    forgetWalk();
}

// Makes the window hold the needed bytes from position_ on, or as many of
// them as the file has. The caller keeps them inside the current disk.
bool DiskImage::fillWindow(int needed) {
    if (position_ >= windowStart_ && position_ + needed <= windowStart_ + windowLength_) return true;
    windowLength_ = 0;
    if (position_ > LONG_MAX) return false;
    if (std::fseek(stream_, static_cast<long>(position_), SEEK_SET) != 0) {
        noteReadFailure(errno);
        return false;
    }
    // Up to the end of the current disk: nothing beyond it is the disk's own.
    // Where records hold much data, a walk reads little more than each
    // header, so that what it skips is never copied.
    long long length = diskEnd() - position_;
    int most = needed > fillLength_ ? needed : fillLength_;
    if (length > most) length = most;
    windowStart_ = position_;
    windowLength_ = static_cast<int>(std::fread(window_, 1, static_cast<std::size_t>(length), stream_));
    if (windowLength_ < length && std::ferror(stream_)) noteReadFailure(errno);
    return true;
}

// The count bytes from position_ on, inside the window, and steps past
// them; nullptr when the disk or the file ends before.
const std::uint8_t* DiskImage::takeBytes(int count) {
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
int DiskImage::readBytes(std::uint8_t* destination, int count) {
    long long inDisk = diskEnd() - position_;
    if (inDisk < count) count = inDisk > 0 ? static_cast<int>(inDisk) : 0;
    if (count == 0 || !fillWindow(count)) return 0;
    long long available = windowStart_ + windowLength_ - position_;
    int got = available < count ? static_cast<int>(available) : count;
    std::memcpy(destination, window_ + (position_ - windowStart_), static_cast<std::size_t>(got));
    position_ += got;
    return got;
}

void DiskImage::forgetWalk() {
    for (int i = 0; i < usedSlotCount_; ++i) walkIndex_[usedSlots_[i]] = 0;
    usedSlotCount_ = 0;
    walkIndexed_ = false;
    walkStart_ = -1;
    walkLength_ = 0;
}

// Makes the latest walk that of the track; false when the track is absent
// or cannot be looked at. Tracks that start at the same record share a walk.
bool DiskImage::walkTo(int track) {
    if (stream_ == nullptr) return false;
    if (track < 0 || track >= kTrackCount) return false;
    std::int32_t offset = trackOffsets_[track];
    // 0 marks an absent track; a negative one cannot lie inside the disk.
    if (offset <= 0 || offset > diskSize_) return false;
    long long start = static_cast<long long>(diskOffset_) + offset;
    if (start == walkStart_) return true;
    forgetWalk();
    position_ = start;
    walkReadFailed_ = false;
    for (int i = 0;; ++i) {
        long long position = position_;
        // A header cut off by the end of the disk or the file ends the track.
        const std::uint8_t* header = takeBytes(kSectorHeaderSize);
        if (header == nullptr) break;
        WalkRecord& record = walk_[walkLength_++];
        record.id = idOf(header[kRecordC], header[kRecordH], header[kRecordR], header[kRecordN]);
        record.count = static_cast<std::uint16_t>(readLe16(header + kRecordCountOffset));
        record.length = static_cast<std::uint16_t>(readLe16(header + kRecordLengthOffset));
        record.offset = static_cast<std::uint32_t>(position - diskOffset_);
        record.density = header[kRecordDensity];
        record.deleted = header[kRecordDeleted];
        record.status = header[kRecordStatus];
        position_ += record.length;
        fillLength_ = record.length > kSparseData ? kSparseFill : kWindowSize;
        // ">=" rather than "==": counts that differ from record to record
        // must not let the walk run on through the rest of the file. A count
        // of 0 ends the walk after its record. A count is at most 65,535, so
        // is the walk.
        if (i >= record.count - 1) break;
    }
    fillLength_ = kWindowSize;
    // A walk that a read error cut short is no outcome: the next one tries again.
    walkStart_ = walkReadFailed_ ? -1 : start;
    return true;
}

std::uint32_t DiskImage::idOf(int c, int h, int r, int n) {
    return (static_cast<std::uint32_t>(c) << 24) | (static_cast<std::uint32_t>(h) << 16) |
           (static_cast<std::uint32_t>(r) << 8) | static_cast<std::uint32_t>(n);
}

// The first record of the latest walk with this ID, or -1.
int DiskImage::findInWalk(std::uint32_t id) {
    constexpr std::uint32_t kMask = kIndexSize - 1;
    auto home = [](std::uint32_t key) { return (key * 2654435761u) >> (32 - kIndexBits); };
    if (!walkIndexed_) {
        for (int i = 0; i < walkLength_; ++i) {
            std::uint32_t slot = home(walk_[i].id);
            while (walkIndex_[slot] != 0 && walk_[walkIndex_[slot] - 1].id != walk_[i].id) slot = (slot + 1) & kMask;
            if (walkIndex_[slot] != 0) continue;  // a later record of the same ID is never found
            walkIndex_[slot] = i + 1;
            usedSlots_[usedSlotCount_++] = static_cast<std::int32_t>(slot);
        }
        walkIndexed_ = true;
    }
    for (std::uint32_t slot = home(id);; slot = (slot + 1) & kMask) {
        if (walkIndex_[slot] == 0) return -1;
        if (walk_[walkIndex_[slot] - 1].id == id) return walkIndex_[slot] - 1;
    }
}

// The record readSector reads for this ID: the first one of the walk that
// carries it, unless that is the record of count 0 that ends the walk.
const DiskImage::WalkRecord* DiskImage::findSector(int track, int c, int h, int r, int n) {
    if (!walkTo(track)) return nullptr;
    // An ID part outside a byte matches no record.
    if ((c | h | r | n) & ~0xFF) return nullptr;
    int index = findInWalk(idOf(c, h, r, n));
    if (index < 0 || walk_[index].count == 0) return nullptr;
    return &walk_[index];
}

RecordHeader DiskImage::headerOf(const WalkRecord& record) const {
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
    if (destination == nullptr || maxLength <= 0) return 0;
    const WalkRecord* record = findSector(track, c, h, r, n);
    if (record == nullptr) return 0;
    position_ = diskOffset_ + static_cast<long long>(record->offset) + kSectorHeaderSize;
    int wanted = record->length < maxLength ? record->length : maxLength;
    return readBytes(destination, wanted);
}

bool DiskImage::findRecordHeader(int track, int c, int h, int r, int n, RecordHeader* header) {
    if (header == nullptr) return false;
    const WalkRecord* record = findSector(track, c, h, r, n);
    if (record == nullptr) return false;
    *header = headerOf(*record);
    return true;
}

int DiskImage::readSectors(int track, int c, int h, int r, int n, std::uint8_t* destination, int length) {
    if (destination == nullptr || length <= 0) return 0;
    if (n < 0 || n > kMaxSizeCode) return 0;
    int sum = 0;
    int chunk = 128 << n;
    while (sum < length) {
        if (length - sum < chunk) chunk = length - sum;
        int got = readSector(track, c, h, r, n, destination + sum, chunk);
        if (got < chunk) return sum;
        sum += chunk;
        // A sector was found, so R, C and track are small: no overflow here.
        nextSector(&track, &c, &h, &r);
    }
    return sum;
}

void DiskImage::nextSector(int* track, int* c, int* h, int* r) const {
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

int DiskImage::listSectorIds(int track, std::uint8_t* destination, int capacity) {
    if (destination == nullptr || capacity <= 0) return 0;
    return 4 * walkTrack(track, capacity / 4, destination, nullptr);
}

int DiskImage::listRecordHeaders(int track, RecordHeader* destination, int capacity) {
    if (destination == nullptr || capacity <= 0) return 0;
    return walkTrack(track, capacity, nullptr, destination);
}

// Lists up to maxRecords records of the track, as 4-byte IDs or as whole
// headers; gives the number of records listed.
int DiskImage::walkTrack(int track, int maxRecords, std::uint8_t* ids, RecordHeader* headers) {
    if (!walkTo(track)) return 0;
    int listed = walkLength_ < maxRecords ? walkLength_ : maxRecords;
    for (int i = 0; i < listed; ++i) {
        if (ids != nullptr) {
            std::uint8_t* id = ids + 4 * i;
            id[0] = static_cast<std::uint8_t>(walk_[i].id >> 24);
            id[1] = static_cast<std::uint8_t>(walk_[i].id >> 16);
            id[2] = static_cast<std::uint8_t>(walk_[i].id >> 8);
            id[3] = static_cast<std::uint8_t>(walk_[i].id);
        } else {
            headers[i] = headerOf(walk_[i]);
        }
    }
    return listed;
}

const char* DiskImage::diskName() const { return diskName_; }

int DiskImage::mediaType() const { return mediaType_; }

int DiskImage::writeProtect() const { return writeProtect_; }

std::int32_t DiskImage::trackTableEntry(int track) const {
    if (selectedDisk_ < 0 || track < 0 || track >= kTrackCount) return 0;
    return trackOffsets_[track];
}

int DiskImage::selectedDisk() const { return selectedDisk_; }

int DiskImage::diskOffset() const { return diskOffset_; }

int DiskImage::diskSize() const { return diskSize_; }

bool DiskImage::readFailed() const { return readFailed_; }

int DiskImage::failureReason() const { return failureReason_; }

}  // namespace d88
