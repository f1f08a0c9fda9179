// The CRC of a floppy controller's marks and fields (CRC-16/CCITT: 0x1021,
// highest bit first, from 0xFFFF, no final XOR), eight bytes a step: its
// tables are Boost's CRC of each byte followed by up to seven zero bytes,
// so that the sum is Boost's, only faster than its byte a step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d88 {

constexpr std::uint16_t kCrc16Start = 0xFFFF;

// The CRC after the bytes, from crc (kCrc16Start for a field's first).
[[nodiscard]] std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t length);

}  // namespace d88
