// Text from outside as people read it: disk names in Shift_JIS, paths in
// UTF-8, and whether the console takes UTF-8. iconv does the decoding.
#pragma once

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

}  // namespace d88io
