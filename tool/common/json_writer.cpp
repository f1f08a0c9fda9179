/*
 * Builds JSON strings, hex and numbers, and sends what it prints through the console functions, so
 * that failed writes to standard output are remembered there. Strings are put together whole in
 * memory before they are printed.
 */
#include "json_writer.h"

#include <charconv>
#include <cstdio>

#include "console.h"
#include "text_encoding.h"

namespace d88io {

std::string jsonStringOf(const std::string& bytes) {
    bool utf8 = isUtf8(bytes);
    std::string out = "\"";
    char escaped[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
        } else if (utf8 && byte >= 0x80) {
            // Written as its code point where a terminal would act on it.
            HiddenCharacter hidden = hiddenCharacterAt(bytes, i);
            if (hidden.length == 0) {
                out += static_cast<char>(byte);
                continue;
            }
            std::snprintf(escaped, sizeof escaped, "\\u%04x", hidden.codePoint);
            out += escaped;
            // The loop adds the last 1 itself: a character of 3 bytes moves i on by 2 here.
            i += hidden.length - 1;
        } else {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
    }
    return out + "\"";
}

void printJsonString(std::FILE* out, const std::string& bytes) {
    std::string text = jsonStringOf(bytes);
    printBytes(out, text.data(), text.size());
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
    // to_chars writes no ending 0, so the length comes from its end pointer: -15 gives 3. A long
    // long needs at most 20 characters.
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

}  // namespace d88io
