// Any bytes as a catalogue of known dumps, in whichever of the three
// formats they look like: the parse ends, and every entry it keeps has a
// size, at least one checksum of the right length in lower-case hex, and
// a status, and is found again by its size and checksums.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue.h"

namespace {

bool isHex(const std::string& text, std::size_t digits) {
    if (text.empty()) return true;
    if (text.size() != digits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    d88info::Catalogue catalogue;
    std::string reason;
    int line = 0;
    if (!d88info::parseCatalogue(bytes, &catalogue, &reason, &line)) {
        if (reason.empty() || line < 0) std::abort();
        return 0;
    }
    int looked = 0;
    for (const d88info::CatalogueEntry& e : catalogue.list()) {
        if (e.size < 0 || e.status.empty() || (e.crc32.empty() && e.md5.empty() && e.sha1.empty())) std::abort();
        if (!isHex(e.crc32, 8) || !isHex(e.md5, 32) || !isHex(e.sha1, 40)) std::abort();
        if (++looked > 64) continue;
        d88info::Digest digest{};
        std::snprintf(digest.crc32, sizeof digest.crc32, "%s", e.crc32.empty() ? "00000000" : e.crc32.c_str());
        std::snprintf(digest.md5, sizeof digest.md5, "%s", e.md5.empty() ? std::string(32, '0').c_str() : e.md5.c_str());
        std::snprintf(digest.sha1, sizeof digest.sha1, "%s", e.sha1.empty() ? std::string(40, '0').c_str() : e.sha1.c_str());
        bool found = false;
        for (std::uint32_t record : catalogue.entries->find(e.size, digest)) {
            d88info::CatalogueEntry again = catalogue.entries->entry(record);
            found = found || (again.rom == e.rom && again.set == e.set && again.crc32 == e.crc32 && again.md5 == e.md5 &&
                              again.sha1 == e.sha1 && again.status == e.status);
        }
        if (!found) std::abort();
    }
    return 0;
}
