#include "text_encoding.h"

#include <vector>

#include "win32_text.h"

namespace d88io {

namespace {

// The bytes in UTF-16 by the code page; false on any byte not of it.
bool toUtf16(UINT codePage, const std::string& bytes, std::vector<wchar_t>* wide) {
    if (bytes.empty()) return true;
    int length = static_cast<int>(bytes.size());
    int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (units <= 0) return false;
    wide->resize(static_cast<std::size_t>(units));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, wide->data(), units) == units;
}

// Code page 932 of Windows also takes the bytes 0x80, 0xA0 and 0xFD to
// 0xFF alone (as U+0080 and private characters), which Shift_JIS does not
// have and iconv refuses: refused here too, so that a name decodes alike
// on every system.
bool hasLoneExtraByte(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x80 || byte == 0xA0 || byte >= 0xFD) return true;
        if ((byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0) ++i;  // a lead byte: the next is its second
    }
    return false;
}

}  // namespace

bool decodeShiftJis(const std::string& bytes, std::string* utf8) {
    std::vector<wchar_t> wide;
    if (hasLoneExtraByte(bytes) || !toUtf16(932, bytes, &wide)) return false;
    utf8->clear();
    if (wide.empty()) return true;
    int units = static_cast<int>(wide.size());
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    utf8->resize(static_cast<std::size_t>(length));
    return WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &(*utf8)[0], length, nullptr, nullptr) == length;
}

bool isUtf8(const std::string& bytes) {
    std::vector<wchar_t> wide;
    return toUtf16(CP_UTF8, bytes, &wide);
}

// Text goes out as UTF-8 to a file or a pipe, and as characters to a console.
bool consoleTakesUtf8() { return true; }

}  // namespace d88io
