// A per-process scratch directory for the fuzz targets, on a memory file
// system where there is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace d88fuzz {

// The scratch directory, made on first use.
const std::string& scratchDirectory();
// Writes the bytes as the file path; aborts when it cannot.
void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace d88fuzz
