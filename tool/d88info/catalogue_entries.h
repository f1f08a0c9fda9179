// One catalogue's entries, held compactly, so that a catalogue takes in
// memory not much more than its entries' own bytes: each entry a record
// of its fields, one after another in blocks of memory, and a table of
// the entries by size and checksum.
//
//   an entry's record                       a set's record
//   +0   kind: kCrc32 kMd5 kSha1            +0  kSet, with kName kDescription
//        kNamed kStatus, for those given         kYear kPublisher for those given
//   +1   size: 8 bytes, low first           +1  each given: its length, its bytes
//   +9   its set's record: 4 bytes,
//        low first (kNoSet: none)
//   +13  CRC32 (4), MD5 (16), SHA-1 (20) bytes, those given
//        the rom's name, where named: its length, its bytes
//        the status, where given: its length, its bytes
//
// A length is 1 to 3 bytes of 7 bits each, low first, the top bit set on
// all but the last. A record may run from one block into the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "digester.h"

namespace d88info {

// An entry as the views read it: checksums as lower-case hex, empty when
// the catalogue gives none.
struct CatalogueEntry {
    std::string set;     // the game's or software's name
    std::string rom;     // the rom's name
    std::string status;  // as the catalogue gives it; "good" when it gives none
    long long size;
    std::string crc32, md5, sha1;
    // What a person knows the set by, as far as the catalogue says: empty when it does not.
    std::string description, year, publisher;
};

// The checksums a rom gives, as the record's kind marks them.
constexpr unsigned kCrc32 = 0x01, kMd5 = 0x02, kSha1 = 0x04;

// A rom as the catalogue gives it, while it is read.
struct RomFields {
    long long size = 0;
    unsigned sums = 0;  // kCrc32, kMd5 and kSha1, those given
    std::uint8_t crc32[4] = {}, md5[16] = {}, sha1[20] = {};
    std::string name;
    std::string status;  // empty where the catalogue gives none, or "good"
};

// What a set says of itself, for the roms it holds.
struct SetFields {
    std::string name, description, year, publisher;
};

// A hex digit's value (either case); -1 for any other character.
int hexDigit(char c);
// bytes bytes from twice as many hex digits (either case); false at any
// other character.
[[nodiscard]] bool bytesOfHex(const char* hex, std::size_t bytes, std::uint8_t* out);

// No field of an entry is longer than this; a longer one is refused.
constexpr std::size_t kMaxFieldBytes = 65536;

class EntryStore {
public:
    // room: the bytes the store may take, its table's with its records'.
    // Offsets in the table are 32 bits: no store is larger.
    explicit EntryStore(long long room) : room_(room < (1LL << 32) - 16 ? room : (1LL << 32) - 16) {}
    EntryStore(const EntryStore&) = delete;
    EntryStore& operator=(const EntryStore&) = delete;

    // While the catalogue is read, in its order. False, and nothing kept,
    // where the rom would take the store past its room; std::bad_alloc
    // where memory runs out.
    [[nodiscard]] bool add(const RomFields& rom);
    // The roms added from here on are the set's, whose words come at its end.
    void beginSet();
    // A set that holds no rom is not kept.
    [[nodiscard]] bool endSet(const SetFields& set);
    // After the last rom: the table made, the memory trimmed to what is held.
    void finish();

    long long count() const { return count_; }
    long long bytesHeld() const;
    // The records of the entries of that size whose every checksum (at
    // least one) is the digest's, in the catalogue's order.
    std::vector<std::uint32_t> find(long long size, const Digest& digest) const;
    CatalogueEntry entry(std::uint32_t record) const;
    // Every entry, in the catalogue's order.
    std::vector<CatalogueEntry> all() const;

private:
    // The records' bytes, in blocks that never move.
    static constexpr std::size_t kBlockBytes = 1 << 20;
    void append(const void* bytes, std::size_t length);
    void appendLength(std::size_t length);
    std::uint8_t byteAt(std::uint64_t at) const;
    void copyOut(std::uint64_t at, void* out, std::size_t length) const;
    void copyIn(std::uint64_t at, const void* bytes, std::size_t length);
    std::uint32_t lengthAt(std::uint64_t* at) const;
    // Where the record after the one at the offset begins.
    std::uint64_t next(std::uint64_t at) const;
    // An entry's fixed fields: its kind, size and set's record.
    struct Head {
        unsigned kind;
        long long size;
        std::uint32_t set;
    };
    Head headAt(std::uint32_t record) const;
    std::uint32_t bucketOf(long long size, unsigned kind, const std::uint8_t* sum) const;
    std::uint32_t bucketOf(std::uint32_t record) const;

    long long room_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::uint64_t size_ = 0;
    long long count_ = 0;
    std::uint64_t setFirst_ = 0;  // the first record of the open set
    bool inSet_ = false;
    bool pending_ = false;        // the open set holds a rom
    // The entries by bucket (of size and first checksum): heads_[b] is the
    // first of bucket b in table_, heads_[b + 1] past its last.
    std::vector<std::uint32_t> heads_, table_;
};

}  // namespace d88info
