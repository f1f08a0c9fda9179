// Catalogues of known dumps (datafiles), and which of their entries a file
// or a disk is. Three formats, told apart by their content: Logiqx XML
// datafiles (datafile / game or machine / rom), software lists (XML:
// softwarelist / software / part / dataarea / rom) and ClrMamePro text
// datafiles (game ( name "..." rom ( name "..." size N crc ... ) )).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "catalogue_entries.h"
#include "checksum.h"
#include "file_system.h"
#include "xml_reader.h"

namespace d88info {

struct Catalogue {
    std::string file;  // as given on the command line
    int position;      // among those given
    // Shared by each name a file is given by: a file is held once.
    std::shared_ptr<const EntryStore> entries;
    // Every entry, in the catalogue's order.
    std::vector<CatalogueEntry> list() const { return entries ? entries->all() : std::vector<CatalogueEntry>(); }
};

// All the catalogues given hold at most this, in their entries and the
// tables that find them; one that would pass it is refused.
constexpr long long kMaxCatalogueBytes = 1LL << 30;
// Said of it.
constexpr const char* kCataloguesTooLarge = "too large: the catalogues given would take more than 1 GiB";

// Parses the catalogue's bytes as they are read, holding no more than
// room bytes of it; on failure gives the reason and the line it was found
// at (0 when the file could not be read at all).
[[nodiscard]] bool parseCatalogue(ByteSource& bytes, Catalogue* catalogue, long long room, std::string* reason, int* line);
// The same, from bytes at hand.
[[nodiscard]] bool parseCatalogue(const std::string& bytes, Catalogue* catalogue, std::string* reason, int* line,
                                  long long room = kMaxCatalogueBytes);

// A catalogue entry that a file or a disk is.
struct CatalogueMatch {
    const Catalogue* dat;
    CatalogueEntry entry;
};

// "SET / ROM", as the lines name an entry.
std::string entryName(const CatalogueEntry& entry);
// What a person knows the set by: "DESCRIPTION (YEAR, PUBLISHER)", as far
// as the catalogue gives them; empty when it gives nothing beyond the set's name.
std::string entryDescription(const CatalogueEntry& entry);

// True for a status that says the dump is not a good one.
bool isBadDump(const std::string& status);

// Every catalogue given, looked up by size and checksum, so that a lookup
// costs about the same whatever the catalogues hold.
class CatalogueIndex {
public:
    // Reads the file, a regular file, as the next catalogue (a file given
    // before is not read again); false with the reason and its line (0
    // when there is none) where it cannot be read or held.
    [[nodiscard]] bool load(const std::string& file, std::string* reason, int* line);
    // Forgets the catalogue loaded last.
    void dropLast();
    bool empty() const { return catalogues_.empty(); }
    int count() const { return static_cast<int>(catalogues_.size()); }
    const Catalogue& last() const { return *catalogues_.back(); }
    // The entries of that size whose every checksum (at least one) is the
    // digest's, in the catalogues' order; an entry a catalogue lists more
    // than once, once.
    std::vector<CatalogueMatch> find(long long size, const Digest& digest) const;

private:
    struct Loaded {
        d88io::FileId id;
        std::shared_ptr<const EntryStore> entries;
    };
    std::vector<std::unique_ptr<Catalogue>> catalogues_;
    std::vector<Loaded> files_;  // each file read, once
    long long held_ = 0;
};

}  // namespace d88info
