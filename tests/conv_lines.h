// d88conv's line for each file it writes ends in the file's size,
// "disk 1 -> set-1.d88 (35504 bytes)": held to the file's real size, then
// taken off, so that a test's expected text names the files alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "image_builder.h"

namespace d88test {

inline Bytes sizesChecked(const Bytes& out, const std::string& dir) {
    static const std::regex line(R"(^(.*\bdisk \d+ -> (.+)) \((\d+) bytes?\)$)");
    std::string text(out.begin(), out.end()), kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string one = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::smatch m;
        if (std::regex_match(one, m, line)) {
            std::filesystem::path file = m[2].str();
            if (file.is_relative()) file = std::filesystem::path(dir) / file;
            std::error_code error;
            auto size = std::filesystem::file_size(file, error);
            EXPECT_FALSE(error) << one << ": " << error.message();
            if (!error) {
                EXPECT_EQ(std::to_string(size), m[3].str()) << one;
            }
            one = m[1].str();
        }
        kept += one;
        if (end == std::string::npos) break;
        kept += '\n';
        at = end + 1;
    }
    return Bytes(kept.begin(), kept.end());
}

}  // namespace d88test
