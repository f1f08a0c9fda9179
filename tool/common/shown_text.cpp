/*
 * Turns bytes from outside into printable text in one pass that keeps each byte or escapes it;
 * paths and other text share that pass, while escapedText asks nothing of the locale.
 */
#include "shown_text.h"

#include "console.h"
#include "platform.h"
#include "text_encoding.h"

namespace d88io {

namespace {

void appendEscaped(std::string* out, unsigned char byte) {
    char shown[5];
    out->append(shown, static_cast<std::size_t>(d88io::escapeByte(byte, shown)));
}

std::string shown(const std::string& bytes, bool path) {
    // Judged once for the whole string, so one malformed byte gets even its good non-ASCII
    // characters escaped.
    bool readable = consoleTakesUtf8() && isUtf8(bytes);
    bool separator = path && d88io::backslashSeparatesFolders();
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\' && separator) {
            out += '\\';
        } else if (readable && byte >= 0x80) {
            // Also reached at continuation bytes, but these are 0x80 to 0xBF, never the leads 0xC2
            // or 0xE2, so no match starts inside a character.
            std::size_t length = hiddenCharacterAt(bytes, i).length;
            if (length == 0) {
                out += static_cast<char>(byte);
                continue;
            }
            for (std::size_t k = 0; k < length; ++k) appendEscaped(&out, static_cast<unsigned char>(bytes[i + k]));
            // The loop adds the last one: U+202E (E2 80 AE) at i = 5 leaves i at 7, and 8 is read
            // next.
            i += length - 1;
        } else {
            appendEscaped(&out, byte);
        }
    }
    return out;
}

}  // namespace

std::string escapedText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char byte : bytes) appendEscaped(&out, byte);
    return out;
}

std::string shownText(const std::string& bytes) { return shown(bytes, false); }

std::string shownPath(const std::string& bytes) { return shown(bytes, true); }

}  // namespace d88io
