#include "crc16.h"

#include <boost/crc.hpp>

namespace d88 {

namespace {

// table[j][v]: the CRC, from 0, of byte v then j zero bytes. A CRC is
// linear, so eight bytes whose first two hold the register are the sum of
// each byte's entry by the bytes after it.
struct Tables {
    std::uint16_t table[8][256];
};

Tables makeTables() {
    Tables t{};
    for (int v = 0; v < 256; ++v) {
        std::uint8_t bytes[8] = {static_cast<std::uint8_t>(v)};
        for (int j = 0; j < 8; ++j) {
            boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;
            crc.process_bytes(bytes, static_cast<std::size_t>(j) + 1);
            t.table[j][v] = static_cast<std::uint16_t>(crc.checksum());
        }
    }
    return t;
}

const Tables& tables() {
    static const Tables t = makeTables();
    return t;
}

}  // namespace

std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t length) {
    const auto& t = tables().table;
    unsigned c = crc;
    for (; length >= 8; bytes += 8, length -= 8)
        c = t[7][bytes[0] ^ (c >> 8)] ^ t[6][bytes[1] ^ (c & 0xFF)] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^
            t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    for (; length > 0; ++bytes, --length) c = ((c << 8) & 0xFFFF) ^ t[0][bytes[0] ^ (c >> 8)];
    return static_cast<std::uint16_t>(c);
}

}  // namespace d88
