/*
 * Gives the tests scratch directories, whole-file reads and a byte comparison that explains its
 * failures. A TempDir owns its directory from constructor to destructor. Failures to create a
 * directory or open a file do not throw here: they show as an empty path or as empty bytes.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace d88test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "d88x-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. On failure
    // path_ stays empty, which tells the destructor to remove nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes readFile(const std::string& path) {
    Bytes out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + got);
    std::fclose(file);
    return out;
}

bool writeImageFile(const std::string& path, const Bytes& bytes) {
    const char* keep = std::getenv("D88X_KEEP_IMAGES");
    if (keep != nullptr && keep[0] != '\0') {
        std::size_t key = std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
        char name[32];
        std::snprintf(name, sizeof name, "/%016zx.d88", key);
        // The result of this extra copy is dropped: only the write to path decides what the caller
        // gets.
        writeFile(keep + std::string(name), bytes);
    }
    return writeFile(path, bytes);
}

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

namespace {

void dumpAround(std::ostringstream& out, const char* label, const Bytes& bytes, std::size_t from) {
    char cell[8];
    out << label << " (" << bytes.size() << " bytes):";
    for (std::size_t i = from; i < bytes.size() && i < from + 24; ++i) {
        std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
        out << cell;
    }
    out << "\n";
}

}  // namespace

::testing::AssertionResult sameBytes(const Bytes& want, const Bytes& got) {
    if (want == got) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    // Shows up to eight equal bytes first: a difference at 20 dumps offsets 12 to 35. Below 8 the
    // unsigned subtraction would wrap, so the dump starts at 0.
    std::size_t from = at < 8 ? 0 : at - 8;
    std::ostringstream out;
    out << "bytes differ at offset " << at << " (dump from offset " << from << ")\n";
    dumpAround(out, "want", want, from);
    dumpAround(out, "got ", got, from);
    return ::testing::AssertionFailure() << out.str();
}

}  // namespace d88test
