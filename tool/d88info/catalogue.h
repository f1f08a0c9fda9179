// Catalogues of known dumps (datafiles), and which of their entries a file
// or a disk is. Three formats, told apart by their content: Logiqx XML
// datafiles (datafile / game or machine / rom), software lists (XML:
// softwarelist / software / part / dataarea / rom) and ClrMamePro text
// datafiles (game ( name "..." rom ( name "..." size N crc ... ) )).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "checksum.h"

namespace d88info {

// One rom of a catalogue: checksums as lower-case hex, empty when it gives none.
struct CatalogueEntry {
    std::string set;     // the game's or software's name
    std::string rom;     // the rom's name
    std::string status;  // as the catalogue gives it; "good" when it gives none
    long long size;
    std::string crc32, md5, sha1;
    // What a person knows the set by, as far as the catalogue says: empty when it does not.
    std::string description, year, publisher;
};

struct Catalogue {
    std::string file;  // as given on the command line
    int position;      // among those given
    std::vector<CatalogueEntry> entries;
};

// Catalogues larger than this are refused rather than read: the largest
// published ones are some 160 MB.
constexpr long long kMaxCatalogueBytes = 1LL << 30;

// Reads and parses the catalogue, which must be a regular file of at most
// kMaxCatalogueBytes; on failure gives the reason and the line it was
// found at (0 when the file could not be read at all).
[[nodiscard]] bool loadCatalogue(const std::string& file, Catalogue* catalogue, std::string* reason, int* line);

// The same, from the catalogue's bytes.
[[nodiscard]] bool parseCatalogue(const std::string& bytes, Catalogue* catalogue, std::string* reason, int* line);

// A catalogue entry that a file or a disk is.
struct CatalogueMatch {
    const Catalogue* dat;
    const CatalogueEntry* entry;
};

// "SET / ROM", as the lines name an entry.
std::string entryName(const CatalogueEntry& entry);
// What a person knows the set by: "DESCRIPTION (YEAR, PUBLISHER)", as far
// as the catalogue gives them; empty when it gives nothing beyond the set's name.
std::string entryDescription(const CatalogueEntry& entry);

// True for a status that says the dump is not a good one.
bool isBadDump(const std::string& status);

// Every loaded catalogue, looked up by size and checksum, so that a
// lookup costs the same whatever the catalogues hold.
class CatalogueIndex {
public:
    [[nodiscard]] bool add(Catalogue catalogue);  // false when memory runs out
    bool empty() const { return catalogues_.empty(); }
    int count() const { return static_cast<int>(catalogues_.size()); }
    // The entries of that size whose every checksum (at least one) is the
    // digest's, in the catalogues' order; an entry a catalogue lists more
    // than once, once.
    std::vector<CatalogueMatch> find(long long size, const Digest& digest) const;

private:
    // An entry is filed under its size and one of its checksums: CRC32
    // when it gives one, else SHA-1, else MD5.
    struct Key {
        long long size;
        std::string sum;  // "c", "s" or "m", then the hex
        bool operator==(const Key& other) const { return size == other.size && sum == other.sum; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    std::vector<std::unique_ptr<Catalogue>> catalogues_;
    std::unordered_multimap<Key, CatalogueMatch, KeyHash> index_;
};

}  // namespace d88info
