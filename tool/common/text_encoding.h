// Text from outside as people read it: disk names in Shift_JIS, paths in
// UTF-8, and whether the console takes UTF-8. iconv does the decoding.
#pragma once

#include <cstddef>
#include <string>

namespace d88io {

// The bytes as Shift_JIS (code page 932, half-width kana included), in
// UTF-8; false when they are not Shift_JIS.
bool decodeShiftJis(const std::string& bytes, std::string* utf8);
// True when the bytes are well-formed UTF-8.
bool isUtf8(const std::string& bytes);
// True when the character set of the locale (LC_CTYPE, which a program's
// main takes from the environment) is UTF-8.
bool consoleTakesUtf8();
// True for the lead byte of a C1 control (U+0080 to U+009F) in UTF-8,
// given the byte after it.
inline bool isC1Control(unsigned char lead, unsigned char next) { return lead == 0xC2 && next >= 0x80 && next < 0xA0; }

// A character of UTF-8 that no view shows as it is, even where it may show
// UTF-8: a C1 control, or a bidirectional formatting character (U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069), which would turn a terminal's line
// around. Its length in bytes and its code point; length 0 for any other.
struct HiddenCharacter {
    std::size_t length;
    unsigned codePoint;
};
inline HiddenCharacter hiddenCharacterAt(const std::string& bytes, std::size_t i) {
    auto at = [&bytes](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
    if (isC1Control(static_cast<unsigned char>(at(i)), static_cast<unsigned char>(at(i + 1)))) return {2, at(i + 1)};
    if (at(i) != 0xE2) return {0, 0};
    unsigned second = at(i + 1), third = at(i + 2);
    bool marks = second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE));
    bool isolates = second == 0x81 && third >= 0xA6 && third <= 0xA9;
    if (!marks && !isolates) return {0, 0};
    return {3, 0x2000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu)};
}

}  // namespace d88io
