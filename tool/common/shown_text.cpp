#include "shown_text.h"

#include "console.h"
#include "platform.h"
#include "text_encoding.h"

namespace d88io {

namespace {

// The length of the character at bytes[i] when it is one that is escaped
// even in readable UTF-8 (C1 controls, bidirectional formatting), else 0.
std::size_t escapedCharacter(const std::string& bytes, std::size_t i) {
    auto at = [&bytes](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
    if (isC1Control(at(i), at(i + 1))) return 2;
    if (at(i) != 0xE2) return 0;
    unsigned second = at(i + 1), third = at(i + 2);
    bool marks = second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE));
    bool isolates = second == 0x81 && third >= 0xA6 && third <= 0xA9;
    return marks || isolates ? 3 : 0;
}

void appendEscaped(std::string* out, unsigned char byte) {
    char shown[5];
    out->append(shown, static_cast<std::size_t>(d88io::escapeByte(byte, shown)));
}

std::string shown(const std::string& bytes, bool path) {
    bool readable = consoleTakesUtf8() && isUtf8(bytes);
    bool separator = path && d88io::backslashSeparatesFolders();
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\' && separator) {
            out += '\\';
        } else if (readable && byte >= 0x80) {
            std::size_t length = escapedCharacter(bytes, i);
            if (length == 0) {
                out += static_cast<char>(byte);
                continue;
            }
            for (std::size_t k = 0; k < length; ++k) appendEscaped(&out, static_cast<unsigned char>(bytes[i + k]));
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
