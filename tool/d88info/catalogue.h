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
};

struct Catalogue {
    std::string file;  // as given on the command line
    int position;      // among those given
    std::vector<CatalogueEntry> entries;
};

// Reads and parses the catalogue; on failure gives the reason and the line
// it was found at (0 when the file could not be read at all).
[[nodiscard]] bool loadCatalogue(const std::string& file, Catalogue* catalogue, std::string* reason, int* line);

// The same, from the catalogue's bytes.
[[nodiscard]] bool parseCatalogue(const std::string& bytes, Catalogue* catalogue, std::string* reason, int* line);

// A catalogue entry that a file or a disk is.
struct CatalogueMatch {
    const Catalogue* dat;
    const CatalogueEntry* entry;
};

// True for a status that says the dump is not a good one.
bool isBadDump(const std::string& status);

// Every loaded catalogue, looked up by size.
class CatalogueIndex {
public:
    void add(Catalogue catalogue);
    bool empty() const { return catalogues_.empty(); }
    int count() const { return static_cast<int>(catalogues_.size()); }
    // The entries of that size whose every checksum (at least one) is the
    // digest's, in the catalogues' order.
    std::vector<CatalogueMatch> find(long long size, const Digest& digest) const;

private:
    std::vector<std::unique_ptr<Catalogue>> catalogues_;
    std::unordered_multimap<long long, CatalogueMatch> bySize_;
};

}  // namespace d88info
