#include "text_encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace d88io {

namespace {

// Converts the bytes whole; false on any byte that is not of the code.
bool convert(const char* to, const char* from, const std::string& bytes, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> buffer(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 &&
              iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (ok && out != nullptr) out->assign(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
    return ok;
}

}  // namespace

bool decodeShiftJis(const std::string& bytes, std::string* utf8) {
    // Code page 932 where the library knows it by that name, Shift_JIS otherwise.
    return convert("UTF-8", "CP932", bytes, utf8) || convert("UTF-8", "SHIFT_JIS", bytes, utf8);
}

bool isUtf8(const std::string& bytes) { return convert("UTF-32LE", "UTF-8", bytes, nullptr); }

bool consoleTakesUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace d88io
