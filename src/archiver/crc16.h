#pragma once
// CRC-16 as LZH archives use it for member data and level-2 headers: polynomial 0x8005,
// bit-reversed (0xA001), initial value 0, no final inversion.
#include <cstddef>
#include <cstdint>

namespace tessaly::archiver {

// Returns the CRC of `size` bytes at `data` continued from `crc` (start with 0).
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace tessaly::archiver
