// Any bytes as a catalogue of known dumps, in whichever of the three
// formats they look like: the parse ends, and every entry it keeps has a
// size, at least one checksum of the right length in lower-case hex, and
// a status.
#include <cstdint>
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
    for (const d88info::CatalogueEntry& e : catalogue.list()) {
        if (e.size < 0 || e.status.empty() || (e.crc32.empty() && e.md5.empty() && e.sha1.empty())) std::abort();
        if (!isHex(e.crc32, 8) || !isHex(e.md5, 32) || !isHex(e.sha1, 40)) std::abort();
    }
    return 0;
}
