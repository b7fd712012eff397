/*
 * Computes the CRC by table lookup, eight bytes per step and then the rest singly, with tables
 * built at compile time.
 */
#include "archiver/crc16.h"

#include <array>

namespace tessaly::archiver {
namespace {

// Eight tables so that the hot loop consumes eight bytes per step (slicing-by-8).
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[0][i] = static_cast<std::uint16_t>(c);
  }
  // t[s][i] is the CRC of byte i followed by s zero bytes, each table derived from the one before.
  for (unsigned i = 0; i < 256; ++i) {
    for (int s = 1; s < 8; ++s) {
      const std::uint16_t prev = t[s - 1][i];
      t[s][i] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = crc;
  while (size >= 8) {
    // The 16-bit CRC overlaps only the first two bytes. Byte 0 has seven more after it, hence
    // table 7; byte 7 has none, hence table 0.
    c ^= data[0] | (data[1] << 8);
    c = kTables[7][c & 0xFF] ^ kTables[6][c >> 8] ^ kTables[5][data[2]] ^ kTables[4][data[3]] ^
        kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^ kTables[0][data[7]];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *data++) & 0xFF];
  return static_cast<std::uint16_t>(c);
}

}  // namespace tessaly::archiver
