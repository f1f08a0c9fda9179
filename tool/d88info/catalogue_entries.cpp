/*
 * Packs one catalogue's entries into records laid end to end in 1 MiB blocks, and finds them again
 * by size and checksum. A set's roms are added between beginSet and endSet; finish then builds the
 * bucket table, and before that find returns nothing. size_ is both the bytes written and the
 * offset of the next record, and such offsets are what the table, find and entry pass around. A
 * set's words are written after its roms, so the roms carry a placeholder until endSet puts the
 * set's offset into them.
 */
#include "catalogue_entries.h"

#include <algorithm>
#include <cstring>

#include "digester_pieces.h"

namespace d88info {

namespace {

// An entry's kind beside its checksums; a set's kind and its words.
constexpr unsigned kNamed = 0x08, kStatus = 0x10, kSet = 0x80;
// These reuse the bits of kCrc32, kMd5, kSha1 and kNamed, so a kind byte must be tested for kSet
// before its other bits mean anything.
constexpr unsigned kName = 0x01, kDescription = 0x02, kYear = 0x04, kPublisher = 0x08;

constexpr std::size_t kKindAt = 0, kSizeAt = 1, kSetAt = 9, kSumsAt = 13;
static_assert(kSizeAt == kKindAt + 1 && kSetAt == kSizeAt + 8 && kSumsAt == kSetAt + 4, "an entry's fixed fields");

// An entry in no set, or in one whose record is not written yet.
constexpr std::uint32_t kNoSet = 0xFFFFFFFFu, kPendingSet = 0xFFFFFFFEu;

// The checksums in the order a record holds them.
struct SumKind {
    unsigned flag;
    std::size_t bytes;
};
// The arrays in add, find and entry that are indexed together with this one list CRC32, MD5 and
// SHA-1 in the same order.
constexpr SumKind kSums[] = {{kCrc32, 4}, {kMd5, 16}, {kSha1, 20}};

// Entries in a bucket of the table, about.
constexpr long long kPerBucket = 8;

// Must agree with appendLength, as add and endSet check the room by it before they write: 127
// takes one byte, 128 two, 16384 three.
std::size_t lengthBytes(std::size_t length) { return length < 0x80 ? 1 : length < 0x4000 ? 2 : 3; }

std::size_t sumBytes(unsigned kind) {
    std::size_t bytes = 0;
    for (const SumKind& s : kSums)
        if (kind & s.flag) bytes += s.bytes;
    return bytes;
}

// Where a record's checksum of that flag lies, past those before it.
std::size_t sumOffset(unsigned kind, unsigned flag) {
    // The flag must be one the kind has. With CRC32 and SHA-1 given, SHA-1 lies at 13 + 4 = 17.
    std::size_t at = kSumsAt;
    for (const SumKind& s : kSums) {
        if (s.flag == flag) break;
        if (kind & s.flag) at += s.bytes;
    }
    return at;
}

// The checksum an entry is filed under: CRC32, else SHA-1, else MD5.
unsigned primaryOf(unsigned kind) { return kind & kCrc32 ? kCrc32 : kind & kSha1 ? kSha1 : kMd5; }

// A field of a record's fixed part, low byte first.
std::uint64_t littleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    // From the highest byte down, so that the bytes 34 12 give 0x1234.
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

std::string hexText(const std::uint8_t* bytes, std::size_t length) {
    // Room for the 40 digits of a SHA-1, the longest checksum, and one byte over.
    char text[41];
    hexInto(bytes, length, text);
    return std::string(text, 2 * length);
}

}  // namespace

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 turns an ASCII capital into its small letter, so one subtraction serves
    // both cases.
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return (c | 0x20) - 'a' + 10;
    return -1;
}

bool bytesOfHex(const char* hex, std::size_t bytes, std::uint8_t* out) {
    for (std::size_t i = 0; i < bytes; ++i) {
        // The second digit is not looked at when the first is bad, so text that ends early is not
        // read past its terminator. On false, out may already hold the bytes before the bad digit.
        int high = hexDigit(hex[2 * i]), low = high < 0 ? -1 : hexDigit(hex[2 * i + 1]);
        if (low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

void EntryStore::append(const void* bytes, std::size_t length) {
    const std::uint8_t* from = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        std::size_t within = static_cast<std::size_t>(size_ % kBlockBytes);
        // A block is added only once a byte needs it. With 10 bytes left in a block, 13 bytes go
        // in as 10 there and 3 at the start of a new one.
        if (within == 0 && size_ / kBlockBytes == blocks_.size()) blocks_.emplace_back(new std::uint8_t[kBlockBytes]);
        std::size_t piece = std::min(length, kBlockBytes - within);
        std::memcpy(blocks_.back().get() + within, from, piece);
        from += piece;
        length -= piece;
        size_ += piece;
    }
}

// Seven bits at a time, low first: 300 is written as AC 02.
void EntryStore::appendLength(std::size_t length) {
    for (; length >= 0x80; length >>= 7) {
        std::uint8_t low = static_cast<std::uint8_t>(0x80 | (length & 0x7F));
        append(&low, 1);
    }
    std::uint8_t last = static_cast<std::uint8_t>(length);
    append(&last, 1);
}

std::uint8_t EntryStore::byteAt(std::uint64_t at) const { return blocks_[at / kBlockBytes][at % kBlockBytes]; }

void EntryStore::copyOut(std::uint64_t at, void* out, std::size_t length) const {
    std::uint8_t* to = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        std::size_t within = static_cast<std::size_t>(at % kBlockBytes);
        std::size_t piece = std::min(length, kBlockBytes - within);
        std::memcpy(to, blocks_[at / kBlockBytes].get() + within, piece);
        to += piece;
        at += piece;
        length -= piece;
    }
}

// Byte by byte, since even a four-byte field may lie across two blocks.
void EntryStore::copyIn(std::uint64_t at, const void* bytes, std::size_t length) {
    const std::uint8_t* from = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < length; ++i) blocks_[(at + i) / kBlockBytes][(at + i) % kBlockBytes] = from[i];
}

// Leaves the offset on the first byte after the length, where the string begins. AC 02 reads back
// as 44 + (2 << 7) = 300.
std::uint32_t EntryStore::lengthAt(std::uint64_t* at) const {
    std::uint32_t length = 0;
    for (int shift = 0;; shift += 7) {
        std::uint8_t b = byteAt((*at)++);
        length |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return length;
    }
}

// Records hold no length of their own, so it is worked out from the kind: an entry with a CRC32
// and a five-letter name takes 13 + 4 + 1 + 5 = 23 bytes. A new field must be counted here too, or
// each walk over the records goes astray.
std::uint64_t EntryStore::next(std::uint64_t at) const {
    unsigned kind = byteAt(at);
    std::uint64_t words = at + 1;
    int strings = 0;
    if (kind & kSet) {
        for (unsigned word : {kName, kDescription, kYear, kPublisher}) strings += (kind & word) != 0;
    } else {
        words = at + kSumsAt + sumBytes(kind);
        strings = ((kind & kNamed) != 0) + ((kind & kStatus) != 0);
    }
    for (int i = 0; i < strings; ++i) {
        std::uint32_t length = lengthAt(&words);
        words += length;
    }
    return words;
}

bool EntryStore::add(const RomFields& rom) {
    // The mask keeps stray bits in sums from passing for kNamed, kStatus or kSet.
    unsigned kind = rom.sums & (kCrc32 | kMd5 | kSha1);
    bool status = !rom.status.empty() && rom.status != "good";
    if (!rom.name.empty()) kind |= kNamed;
    if (status) kind |= kStatus;
    // The size is known before a byte is written, so a refusal leaves the store as it was. Five
    // bytes an entry and 8 more cover the table: 100 entries need 400 for their places and 4 * 13
    // = 52 for the bucket heads, within 508.
    std::uint64_t bytes = kSumsAt + sumBytes(kind) + (rom.name.empty() ? 0 : lengthBytes(rom.name.size()) + rom.name.size()) +
                          (status ? lengthBytes(rom.status.size()) + rom.status.size() : 0);
    // Each entry's place in the table is counted with it.
    if (static_cast<long long>(size_ + bytes) + 5 * (count_ + 1) + 8 > room_) return false;
    std::uint8_t fixed[kSumsAt];
    fixed[kKindAt] = static_cast<std::uint8_t>(kind);
    for (int i = 0; i < 8; ++i) fixed[kSizeAt + i] = static_cast<std::uint8_t>(static_cast<unsigned long long>(rom.size) >> (8 * i));
    // Neither marker can be a real offset, because the constructor keeps the room at least 16
    // bytes below 4 GiB.
    std::uint32_t set = inSet_ ? kPendingSet : kNoSet;
    for (int i = 0; i < 4; ++i) fixed[kSetAt + i] = static_cast<std::uint8_t>(set >> (8 * i));
    append(fixed, sizeof fixed);
    const std::uint8_t* sums[] = {rom.crc32, rom.md5, rom.sha1};
    for (int i = 0; i < 3; ++i)
        if (kind & kSums[i].flag) append(sums[i], kSums[i].bytes);
    if (kind & kNamed) appendLength(rom.name.size()), append(rom.name.data(), rom.name.size());
    if (status) appendLength(rom.status.size()), append(rom.status.data(), rom.status.size());
    ++count_;
    pending_ = pending_ || inSet_;
    return true;
}

void EntryStore::beginSet() {
    inSet_ = true;
    pending_ = false;
    setFirst_ = size_;
}

bool EntryStore::endSet(const SetFields& set) {
    // Taken before the flags are cleared, which happens even when the set's record is then
    // refused.
    bool held = inSet_ && pending_;
    inSet_ = pending_ = false;
    if (!held) return true;
    const std::string* words[] = {&set.name, &set.description, &set.year, &set.publisher};
    const unsigned flags[] = {kName, kDescription, kYear, kPublisher};
    unsigned kind = kSet;
    std::uint64_t bytes = 1;
    for (int i = 0; i < 4; ++i) {
        if (words[i]->empty()) continue;
        kind |= flags[i];
        bytes += lengthBytes(words[i]->size()) + words[i]->size();
    }
    if (static_cast<long long>(size_ + bytes) + 5 * count_ + 8 > room_) return false;
    // The offset the roms will be given. Even a set with no words gets its one kind byte, so they
    // have a record to point to.
    std::uint64_t record = size_;
    std::uint8_t first = static_cast<std::uint8_t>(kind);
    append(&first, 1);
    for (const std::string* word : words)
        if (!word->empty()) appendLength(word->size()), append(word->data(), word->size());
    // The set's roms, written before its words were known, are given them.
    std::uint8_t where[4];
    for (int i = 0; i < 4; ++i) where[i] = static_cast<std::uint8_t>(record >> (8 * i));
    // Overwriting four bytes in place changes no record's length, so next still steps correctly
    // from rom to rom and stops at the set's record.
    for (std::uint64_t at = setFirst_; at < record; at = next(at)) {
        std::uint8_t was[4];
        copyOut(at + kSetAt, was, 4);
        if ((byteAt(at) & kSet) == 0 && littleEndian(was, 4) == kPendingSet) copyIn(at + kSetAt, where, 4);
    }
    return true;
}

// Only for an entry's record: a set's has no fixed fields after its kind. The bytes are copied out
// first as they may cross a block's edge.
EntryStore::Head EntryStore::headAt(std::uint32_t record) const {
    std::uint8_t fixed[kSumsAt];
    copyOut(record, fixed, kSumsAt);
    return {fixed[kKindAt], static_cast<long long>(littleEndian(fixed + kSizeAt, 8)),
            static_cast<std::uint32_t>(littleEndian(fixed + kSetAt, 4))};
}

std::uint32_t EntryStore::bucketOf(long long size, unsigned kind, const std::uint8_t* sum) const {
    // The checksum's bytes are as good as random already: its first four,
    // with the size and the kind, pick the bucket.
    std::uint64_t bits = 0;
    std::memcpy(&bits, sum, 4);
    std::uint64_t h = (static_cast<std::uint64_t>(size) * 0x9E3779B97F4A7C15ull) ^ (bits * 0xC2B2AE3D27D4EB4Full) ^ kind;
    h ^= h >> 31;
    // One head more than there are buckets, so heads_ must have its final size before anything is
    // hashed.
    return static_cast<std::uint32_t>(h % (heads_.size() - 1));
}

// Hashes the stored checksum just as find hashes the digest's, so both reach the same bucket. An
// entry with MD5 and SHA-1 is filed under SHA-1, read at 13 + 16 = 29.
std::uint32_t EntryStore::bucketOf(std::uint32_t record) const {
    Head head = headAt(record);
    unsigned key = primaryOf(head.kind);
    std::uint8_t sum[4];
    copyOut(record + sumOffset(head.kind, key), sum, 4);
    return bucketOf(head.size, key, sum);
}

void EntryStore::finish() {
    // The last block trimmed to the records it holds: records are never
    // added after this.
    std::size_t used = static_cast<std::size_t>(size_ % kBlockBytes);
    // Zero means the last block is exactly full, or that there is none.
    if (used != 0) {
        std::unique_ptr<std::uint8_t[]> trimmed(new std::uint8_t[used]);
        std::memcpy(trimmed.get(), blocks_.back().get(), used);
        blocks_.back() = std::move(trimmed);
    }
    // The table by counting: each bucket's entries, then their places.
    heads_.assign(static_cast<std::size_t>(std::max(1LL, count_ / kPerBucket)) + 1, 0);
    table_.assign(static_cast<std::size_t>(count_), 0);
    // Counts go one slot up, so the running sum below makes each head its bucket's start: counts
    // of 2, 0 and 3 become 0, 2, 2, 5.
    for (std::uint64_t at = 0; at < size_; at = next(at))
        if ((byteAt(at) & kSet) == 0) ++heads_[bucketOf(static_cast<std::uint32_t>(at)) + 1];
    for (std::size_t b = 1; b < heads_.size(); ++b) heads_[b] += heads_[b - 1];
    // Placing an entry moves its bucket's head on, so the heads end as 2, 2, 5, 5. Walking in
    // offset order keeps each bucket in the catalogue's order.
    for (std::uint64_t at = 0; at < size_; at = next(at))
        if ((byteAt(at) & kSet) == 0) table_[heads_[bucketOf(static_cast<std::uint32_t>(at))]++] = static_cast<std::uint32_t>(at);
    // Moves the heads back up one slot, giving 0, 2, 2, 5 again; it must run from the top, or each
    // value would be overwritten before it is moved.
    for (std::size_t b = heads_.size() - 1; b > 0; --b) heads_[b] = heads_[b - 1];
    heads_[0] = 0;
}

long long EntryStore::bytesHeld() const {
    return static_cast<long long>(size_ + 4 * (heads_.size() + table_.size()));
}

std::vector<std::uint32_t> EntryStore::find(long long size, const Digest& digest) const {
    std::vector<std::uint32_t> found;
    std::uint8_t sums[3][20] = {};
    if (heads_.size() < 2 || !bytesOfHex(digest.crc32, 4, sums[0]) || !bytesOfHex(digest.md5, 16, sums[1]) ||
        !bytesOfHex(digest.sha1, 20, sums[2]))
        return found;
    // An entry may be filed under any of the three checksums, so each one's bucket is searched.
    for (int k = 0; k < 3; ++k) {
        std::uint32_t b = bucketOf(size, kSums[k].flag, sums[k]);
        for (std::uint32_t i = heads_[b]; i < heads_[b + 1]; ++i) {
            std::uint32_t record = table_[i];
            Head head = headAt(record);
            // Other sizes and kinds can share the bucket.
            if (head.size != size || primaryOf(head.kind) != kSums[k].flag) continue;
            bool same = true;
            // Checksums the entry lacks are passed over, but one that differs rules it out: an
            // equal CRC32 with another SHA-1 is no match.
            for (int j = 0; j < 3 && same; ++j) {
                if ((head.kind & kSums[j].flag) == 0) continue;
                std::uint8_t given[20];
                copyOut(record + sumOffset(head.kind, kSums[j].flag), given, kSums[j].bytes);
                same = std::memcmp(given, sums[j], kSums[j].bytes) == 0;
            }
            if (same) found.push_back(record);
        }
    }
    // Each entry is filed under one checksum, so found once.
    std::sort(found.begin(), found.end());
    return found;
}

CatalogueEntry EntryStore::entry(std::uint32_t record) const {
    CatalogueEntry e{};
    Head head = headAt(record);
    unsigned kind = head.kind;
    std::uint32_t set = head.set;
    e.size = head.size;
    std::string* hex[] = {&e.crc32, &e.md5, &e.sha1};
    for (int j = 0; j < 3; ++j) {
        if ((kind & kSums[j].flag) == 0) continue;
        std::uint8_t sum[20];
        copyOut(record + sumOffset(kind, kSums[j].flag), sum, kSums[j].bytes);
        *hex[j] = hexText(sum, kSums[j].bytes);
    }
    // Moves the offset past the string, so strings must be read in the order add and endSet wrote
    // them.
    auto string = [this](std::uint64_t* from, std::string* out) {
        std::uint32_t length = lengthAt(from);
        out->resize(length);
        if (length > 0) copyOut(*from, &(*out)[0], length);
        *from += length;
    };
    std::uint64_t words = record + kSumsAt + sumBytes(kind);
    if (kind & kNamed) string(&words, &e.rom);
    if (kind & kStatus) string(&words, &e.status);
    else e.status = "good";
    // A rom still marked pending, its set's record never written, is given no set words.
    if (set != kNoSet && set != kPendingSet) {
        unsigned given = byteAt(set);
        std::uint64_t from = set + 1;
        std::string* fields[] = {&e.set, &e.description, &e.year, &e.publisher};
        const unsigned flags[] = {kName, kDescription, kYear, kPublisher};
        for (int j = 0; j < 4; ++j)
            if (given & flags[j]) string(&from, fields[j]);
    }
    return e;
}

std::vector<CatalogueEntry> EntryStore::all() const {
    std::vector<CatalogueEntry> entries;
    for (std::uint64_t at = 0; at < size_; at = next(at))
        if ((byteAt(at) & kSet) == 0) entries.push_back(entry(static_cast<std::uint32_t>(at)));
    return entries;
}

}  // namespace d88info
