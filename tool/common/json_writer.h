// What writing JSON takes, in one place: strings with their escapes, hex,
// numbers and the commas between the members of an object or an array.
// d88info and d88fs write their objects with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace d88io {

// A JSON string: UTF-8 as it is, but for control characters, the quote
// and the backslash; bytes that are not UTF-8 one by one as \u00NN.
void printJsonString(std::FILE* out, const std::string& bytes);
std::string jsonStringOf(const std::string& bytes);
void printJsonHex(std::FILE* out, const std::uint8_t* bytes, std::size_t length);
void printJsonHex(std::FILE* out, const std::string& bytes);
inline const char* jsonBoolean(bool value) { return value ? "true" : "false"; }
// NAME (the key with its quotes and colon, and the comma before it) and
// the number, added to a piece put together by hand.
void addJsonNumber(std::string& piece, const char* name, long long value);

// The comma before each element but the first.
class JsonSeparator {
public:
    const char* next() {
        const char* comma = first_ ? "" : ",";
        first_ = false;
        return comma;
    }

private:
    bool first_ = true;
};

}  // namespace d88io
