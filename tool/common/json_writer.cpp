#include "json_writer.h"

#include <charconv>

#include "console.h"
#include "text_encoding.h"

namespace d88io {

void printJsonString(std::FILE* out, const std::string& bytes) {
    bool utf8 = isUtf8(bytes);
    print(out, "\"");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        auto next = static_cast<unsigned char>(i + 1 < bytes.size() ? bytes[i + 1] : 0);
        if (byte == '"' || byte == '\\') {
            print(out, "\\%c", byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            print(out, "%c", byte);
        } else if (utf8 && isC1Control(byte, next)) {
            print(out, "\\u%04x", next);
            ++i;
        } else if (utf8 && byte >= 0x80) {
            print(out, "%c", byte);
        } else {
            print(out, "\\u%04x", byte);
        }
    }
    print(out, "\"");
}

void printJsonHex(std::FILE* out, const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) print(out, "%02x", bytes[i]);
}

void printJsonHex(std::FILE* out, const std::string& bytes) {
    printJsonHex(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void addJsonNumber(std::string& out, const char* name, long long value) {
    char digits[24];
    out += name;
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

}  // namespace d88io
